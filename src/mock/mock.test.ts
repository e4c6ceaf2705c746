import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ScanBatch } from '../lib/records';
import { defaultSettings } from '../lib/types';
import { expectEqual } from '../testing/equal';
import { demoList } from './demo';
import { createMock } from './mock_ipc';
import { DemoRng } from './rng';

const NOW = Date.UTC(2024, 5, 12, 12, 0);

function memoryStorage() {
  const data = new Map<string, string>();
  return { getItem: (key: string) => data.get(key) ?? null, setItem: (key: string, value: string) => void data.set(key, value), data };
}

describe('demo generator', () => {
  it('is a 64-bit xorshift seeded with the golden ratio', () => {
    // The first steps of seed 1, worked out by hand in 64-bit arithmetic.
    let x = (1n * 11400714819323198485n) & ((1n << 64n) - 1n) | 1n;
    const mask = (1n << 64n) - 1n;
    const expected: number[] = [];
    for (let i = 0; i < 3; i++) {
      x ^= (x << 13n) & mask;
      x ^= x >> 7n;
      x ^= (x << 17n) & mask;
      expected.push(Number(x & ((1n << 52n) - 1n)));
    }
    const rng = new DemoRng(1);
    expect([rng.next(), rng.next(), rng.next()]).toEqual(expected);
  });

  it('draws never reach the upper bound and chances follow the percentage', () => {
    const rng = new DemoRng(7);
    const draws = Array.from({ length: 2000 }, () => rng.between(3, 6));
    expect(new Set(draws)).toEqual(new Set([3, 4, 5]));
    expect(new DemoRng(9).between(4, 4)).toBe(4);
    const hits = Array.from({ length: 2000 }, () => rng.chance(25)).filter(Boolean).length;
    expect(hits).toBeGreaterThan(400);
    expect(hits).toBeLessThan(600);
    expect(Array.from({ length: 50 }, () => rng.chance(0)).some(Boolean)).toBe(false);
  });

  it('the same seed gives the same demo list, item for item', () => {
    expectEqual(demoList(5, true, NOW), demoList(5, true, NOW));
    expect(demoList(0, false, NOW).filter((entry) => entry.engine === 'projects')).toHaveLength(36);
    expect(demoList(5, false, NOW).filter((entry) => entry.engine === 'projects')).toHaveLength(41);
  });

  it('two mocks answer index_load with the same list', async () => {
    const one = await createMock({ now: () => NOW }).client.indexLoad();
    const two = await createMock({ now: () => NOW }).client.indexLoad();
    expectEqual(one, two);
    expect(one).toMatchObject({ sample: true, updatedAtMs: NOW - 2 * 3_600_000, disk: { totalBytes: 494e9, usedBytes: 431e9 } });
  });
});

describe('simulated scan', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  async function scan(search = '', rows = 0) {
    const mock = createMock({ search, now: () => NOW });
    const batches: ScanBatch[] = [];
    const id = await mock.client.scanStart({ rows, startedBy: 'rescan' }, (batch) => batches.push(batch));
    return { mock, batches, id };
  }

  it('streams discover batches with zero sizes, then sizes, then done', async () => {
    const { batches, id } = await scan('shot');
    await vi.runAllTimersAsync();
    const phases = batches.map((batch) => batch.progress.phase);
    expect(phases[0]).toBe('discover');
    expect(phases.at(-1)).toBe('done');
    expect(phases.indexOf('size')).toBeGreaterThan(phases.lastIndexOf('discover'));
    expect(batches.every((batch) => batch.scanId === id)).toBe(true);
    expect(batches.filter((b) => b.progress.phase === 'discover').flatMap((b) => b.upserts).every((e) => e.bytes === 0)).toBe(true);
    expect(batches.at(-1)?.disk).toBeTruthy();
    const files = batches.map((batch) => batch.progress.filesScanned);
    expect(files).toEqual([...files].sort((a, b) => a - b));
  });

  it('batch sizes follow the list length', async () => {
    const { batches } = await scan('shot', 100);
    await vi.runAllTimersAsync();
    const n = demoList(100, false, NOW).length;
    expect(batches[0].upserts).toHaveLength(Math.max(4, Math.ceil(n / 12)));
    expect(batches.find((b) => b.progress.phase === 'size')?.upserts).toHaveLength(Math.max(2, Math.ceil(n / 24)));
    expect(batches[0].progress.filesScanned).toBe(9_000 + 450 * Math.ceil(n / 12));
  });

  it('stops at its next batch when cancelled', async () => {
    const { mock, batches, id } = await scan();
    await vi.advanceTimersByTimeAsync(120);
    const seen = batches.length;
    expect(seen).toBeGreaterThan(0);
    await mock.client.scanCancel(id);
    await vi.runAllTimersAsync();
    expect(batches).toHaveLength(seen);
    expect(batches.some((batch) => batch.progress.phase === 'done')).toBe(false);
  });

  it('a newer scan stops the old stream', async () => {
    const { mock, batches } = await scan();
    await vi.advanceTimersByTimeAsync(60);
    const newer: ScanBatch[] = [];
    const second = await mock.client.scanStart({ rows: 0, startedBy: 'rescan' }, (batch) => newer.push(batch));
    const oldCount = batches.length;
    await vi.runAllTimersAsync();
    expect(batches).toHaveLength(oldCount);
    expect(newer.at(-1)?.progress.phase).toBe('done');
    expect(newer.every((batch) => batch.scanId === second)).toBe(true);
  });

  it('sizes vary by scan but not with "shot"', async () => {
    const sizes = async (search: string) => {
      const mock = createMock({ search, now: () => NOW });
      const seen: ScanBatch[] = [];
      await mock.client.scanStart({ rows: 0, startedBy: 'rescan' }, (batch) => seen.push(batch));
      await mock.client.scanStart({ rows: 0, startedBy: 'rescan' }, (batch) => seen.push(batch));
      await vi.runAllTimersAsync();
      return seen.filter((b) => b.progress.phase === 'size').flatMap((b) => b.upserts).map((e) => e.bytes);
    };
    const varied = await sizes('');
    const original = demoList(0, false, NOW).map((entry) => entry.bytes);
    expect(varied).not.toEqual(original);
    varied.forEach((bytes, index) => expect(Math.abs(bytes - original[index])).toBeLessThanOrEqual(original[index] * 0.031));
    expect(await sizes('shot')).toEqual(original);
  });

  it('refuses a plan before the first scan finishes, then builds one', async () => {
    const { mock } = await scan('shot');
    const early = mock.client.planBuild(['x'], () => undefined);
    const failure = expect(early).rejects.toBe(
      'Still scanning. The list is from the last time Kestu ran until this scan finishes, so there is no plan to review yet. Try again when the scan is done.',
    );
    await vi.runAllTimersAsync();
    await failure;
    const list = await mock.client.indexLoad();
    const careful = list.entries.find((entry) => entry.risk === 'careful' || entry.items.some((i) => i.risk === 'careful'));
    const ids = [list.entries[0].items[0].id, careful?.items.find((i) => i.risk === 'careful')?.id as string, 'cmd:homebrew-cleanup'];
    const progress: number[] = [];
    const planning = mock.client.planBuild(ids, (p) => progress.push(p.checked));
    await vi.runAllTimersAsync();
    const plan = await planning;
    expect(progress).toHaveLength(5);
    expect(plan.hash).toBe(`mock-${plan.id}-${plan.items.length}`);
    expect(plan.needsTyped).toBe(true);
    expect(plan.items.find((row) => row.id === 'cmd:homebrew-cleanup')?.isDir).toBe(false);
    const applying = mock.client.planApply(plan.id, plan.hash, ' CLEAN ', () => undefined);
    await vi.runAllTimersAsync();
    await expect(applying).resolves.toMatchObject({ ran: 1, moved: plan.items.length - 1 });
  });
});

describe('settings', () => {
  const home = '/Users/demo';
  it.each([[home], [`${home}/`], ['/Users'], ['/'], ['~']])('refuses excluding %s', async (folder) => {
    const mock = createMock({ now: () => NOW });
    await expect(mock.client.settingsSet({ ...defaultSettings, exclude: [folder] })).rejects.toBe(
      'That would exclude your whole home folder. Use Custom scan instead.',
    );
  });

  it('clamps thresholds, ties the login item to the menu-bar item and stores theme and motion', async () => {
    const storage = memoryStorage();
    const mock = createMock({ now: () => NOW, storage });
    const reply = await mock.client.settingsSet({
      ...defaultSettings,
      exclude: [`${home}/Projects/big`],
      thresholds: { staleDays: 1, unusedAppDays: 14, bigFileMb: 1e9, bigFileDays: 800 },
      menuBar: false,
      theme: 'dark',
      motion: 'bogus' as never,
    });
    expect(reply.settings.thresholds).toEqual({ staleDays: 7, unusedAppDays: 30, bigFileMb: 100_000, bigFileDays: 730 });
    expect(reply.settings.launchAtLogin).toBe(false);
    expect(reply.loginItem.state).toBe('off');
    expect(storage.data.get('kestu.theme')).toBe('dark');
    expect(storage.data.get('kestu.motion')).toBe('system');
  });

  it('frees the cleans it is asked to free', async () => {
    const mock = createMock({ now: () => NOW });
    const due = await mock.client.autoFreePreview('24h');
    expect(due.map((entry) => entry.atMs)).toEqual([NOW - 30 * 3_600_000, NOW - 80 * 3_600_000]);
    expect(await mock.client.autoFreePreview('72h')).toHaveLength(1);
    expect(await mock.client.autoFreePreview('manual')).toEqual([]);
    await mock.client.settingsSet(defaultSettings, [due[0].id]);
    expect(await mock.client.autoFreePreview('24h')).toHaveLength(1);
    const history = await mock.client.historyList();
    expect(history[0].items.every((item) => item.state === 'freed')).toBe(true);
    expect(history[0].freedAutoAt).toBe(NOW);
  });
});

describe('other commands', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('undo and free of an unknown clean fail with "Not in History"', async () => {
    const mock = createMock({ now: () => NOW });
    await expect(mock.client.undo(1)).rejects.toBe('Not in History');
    await expect(mock.client.quarantineFree(1)).rejects.toBe('Not in History');
  });

  it('install needs a ready update, and none during a flagged scan', async () => {
    await expect(createMock({ now: () => NOW }).client.updateInstall()).rejects.toBe('No update is waiting.');
    await expect(createMock({ search: 'update=ready&state=scanning', now: () => NOW }).client.updateInstall()).rejects.toBe(
      'A scan is running. Kestu can restart when it is done.',
    );
    const mock = createMock({ search: 'update=ready', now: () => NOW });
    const phases: string[] = [];
    await mock.client.onUpdate((info) => phases.push(info.phase));
    const installing = mock.client.updateInstall();
    await vi.runAllTimersAsync();
    await installing;
    expect(phases).toEqual(['installing', 'idle']);
    expect(await mock.client.updateGet()).toMatchObject({ version: '0.4.0', ready: null, result: 'current' });
  });

  it('report deletion follows the switches', async () => {
    await expect(createMock({ search: 'reports=off' }).client.reportsDelete()).rejects.toBe(
      'This Mac has no report id, so there is nothing of its own to delete.',
    );
    await expect(createMock({ search: 'server=down' }).client.reportsDelete()).rejects.toBe(
      "Couldn't reach Kestu's server. Nothing was deleted and nothing was forgotten. Try again.",
    );
    await expect(createMock().client.reportsShown()).rejects.toBe(
      'No scan has finished yet in this run, so there is no report to show. Try again when the scan is done.',
    );
  });

  it('the tray action "scan" shows a rescan, then a fresh summary', async () => {
    const mock = createMock({ now: () => NOW });
    const seen: boolean[] = [];
    await mock.client.onTraySummary((summary) => seen.push(summary.scanning));
    await mock.client.trayAction('scan');
    await vi.advanceTimersByTimeAsync(2_500);
    expect(seen).toEqual([true, false]);
  });
});
