import { describe, expect, it } from 'vitest';
import type { Risk, ScanItem, ScanSubItem } from '../lib/records';
import { tickState } from '../screens/engine/tick';
import { canApply, draftEngine, draftPlan, entryKind, introTexts, kindText, moveLabel, planTicks, type PlanRow, type SheetPlan } from './plan_rows';

const sub = (id: string, bytes: number, risk: Risk = 'safe', path = `/home/dev/${id}`): ScanSubItem => ({ id, path, bytes, risk, reasons: [`why ${id}`], restore: null });

function source(groups: { id: string; name: string; items: ScanSubItem[] }[]) {
  const entries = new Map<string, ScanItem>();
  const items = new Map<string, { item: ScanSubItem; entryId: string }>();
  for (const group of groups) {
    entries.set(group.id, { id: group.id, name: group.name, items: group.items } as ScanItem);
    for (const item of group.items) items.set(item.id, { item, entryId: group.id });
  }
  return { entries, items };
}

describe('draftPlan', () => {
  const store = source([
    { id: 'p', name: 'shop', items: [sub('a', 10), sub('b', 30, 'careful'), sub('locked', 99, 'protected')] },
    { id: 'c', name: 'Homebrew', items: [sub('cmd:brew', 500, 'safe')] },
    { id: 'q', name: 'blog', items: [sub('d', 30), sub('e', 5, 'your_call')] },
  ]);

  it('keeps known selectable items: commands last, then the largest, then by id; sums and asks for the word', () => {
    const plan = draftPlan(['cmd:brew', 'a', 'gone', 'locked', 'd', 'b', 'e'], store);
    expect(plan.items.map((row) => row.id)).toEqual(['b', 'd', 'a', 'e', 'cmd:brew']);
    expect(plan.items[0]).toEqual({ id: 'b', path: '/home/dev/b', project: 'shop', bytes: 30, risk: 'careful', reasons: ['why b'], restore: null });
    expect(plan).toMatchObject({ id: -1, hash: '', blocked: [], totalBytes: 575, needsTyped: true });
  });

  it('names no project when the entry is gone, and needs no word without Careful items', () => {
    const partial = source([{ id: 'p', name: 'shop', items: [sub('a', 10)] }]);
    partial.entries.clear();
    const plan = draftPlan(['a'], partial);
    expect(plan.items[0].project).toBe('');
    expect(plan.needsTyped).toBe(false);
  });
});

describe('draftEngine', () => {
  it("carries the engine of each draft row's entry beside its fields, none for the core's rows", () => {
    const store = source([
      { id: 'p', name: 'shop', items: [sub('a', 10)] },
      { id: 'c', name: 'npm', items: [sub('b', 20)] },
    ]);
    (store.entries.get('p') as ScanItem).engine = 'projects';
    (store.entries.get('c') as ScanItem).engine = 'caches';
    const rows = draftPlan(['a', 'b'], store).items;
    expect(rows.map((row) => [row.id, draftEngine(row)])).toEqual([
      ['b', 'caches'],
      ['a', 'projects'],
    ]);
    store.entries.delete('p');
    expect(draftEngine(draftPlan(['a'], store).items[0])).toBeNull();
    expect(draftEngine({ ...rows[0] })).toBeUndefined();
  });
});

const plan = (rows: Partial<PlanRow>[], extra: Partial<SheetPlan> = {}): SheetPlan => {
  const items = rows.map((row, index) => ({ id: `i${index}`, path: `/x/${index}`, project: 'p', bytes: 0, risk: 'safe' as Risk, reasons: [], restore: null, ...row }));
  return { id: 4, hash: 'h', items, blocked: [], totalBytes: 0, needsTyped: false, ...extra };
};

describe('canApply', () => {
  const careful = plan([{ risk: 'careful', bytes: 5 }], { needsTyped: true });
  const review = (p: SheetPlan, extra = {}) => ({ kind: 'review', plan: p, draft: false, again: null, ...extra });

  it.each([
    ['clean', true],
    [' Clean ', true],
    ['CLEAN', true],
    ['\tcLeAn\u00a0\u3000', true],
    ['cleaned', false],
    ['', false],
    ['c lean', false],
    ['clean.', false],
  ])('typed %j gives %s', (typed, ok) => expect(canApply(review(careful), typed)).toBe(ok));

  it('needs a checked plan with items and no check running', () => {
    const plain = plan([{ bytes: 1 }]);
    expect(canApply(review(plain), '')).toBe(true);
    expect(canApply(review(plain, { draft: true }), '')).toBe(false);
    expect(canApply(review(plain, { again: { checked: 0, total: 0 } }), '')).toBe(false);
    expect(canApply(review(plan([])), '')).toBe(false);
    expect(canApply({ kind: 'applying', plan: plain }, '')).toBe(false);
  });
});

describe('moveLabel', () => {
  it.each([
    [[], false, 'Move to quarantine'],
    [[{ bytes: 2_500_000 }], false, 'Move 2.5 MB to quarantine'],
    [[{ bytes: 2_000_000_000 }, { id: 'cmd:a', bytes: 9 }], false, 'Move 2.0 GB, run 1 command'],
    [[{ id: 'cmd:a', bytes: 9 }, { id: 'cmd:b', bytes: 9 }], false, 'Run 2 commands'],
    [[{ bytes: 1 }], true, 'Checking…'],
  ] as [Partial<PlanRow>[], boolean, string][])('%j (checking %s) reads %s', (rows, checking, label) => expect(moveLabel(plan(rows), checking)).toBe(label));
});

describe('entryKind', () => {
  it.each([
    ['cmd:brew-cleanup', '/opt/homebrew', undefined, null, 'command'],
    ['a', '/Applications/Docker.app', true, 'apps', 'app'],
    ['a', '/Users/me/Library/Containers/com.docker.docker/Data', true, 'apps', 'docker'],
    ['a', '/Users/me/.docker', true, 'caches', 'docker'],
    ['a', '/Users/me/Library/Developer/CoreSimulator/Devices/3F2A', true, 'system', 'device'],
    ['a', '/Users/me/.android/avd/Pixel_7.avd', true, 'system', 'device'],
    ['a', '/Users/me/VirtualBox VMs/Ubuntu', true, 'system', 'vm'],
    ['a', '/Users/me/vms/disk.qcow2', false, 'files', 'vm'],
    ['a', '/Users/me/Downloads/Xcode_16.xip', false, 'files', 'installer'],
    ['a', '/Users/me/Downloads/tool.AppImage', false, 'files', 'installer'],
    ['a', '/Users/me/Library/Logs', true, 'apps', 'logs'],
    ['a', '/Users/me/app/debug.log', false, 'projects', 'logs'],
    ['a', '/Users/me/app/node_modules/', true, 'projects', 'packages'],
    ['a', 'C:\\code\\app\\node_modules\\', true, 'projects', 'packages'],
    ['a', '/Users/me/app/.venv', true, 'projects', 'packages'],
    ['a', '/Users/me/app/target', true, 'projects', 'build'],
    ['a', '/Users/me/Library/Developer/Xcode/DerivedData', true, 'system', 'build'],
    ['a', '/Users/me/.npm/_cacache', true, 'caches', 'cache'],
    ['a', '/Users/me/Library/Caches/com.spotify.client', true, 'apps', 'cache'],
    ['a', '/Users/me/.gradle/wrapper/dists', true, 'caches', 'cache'],
    ['a', '/Users/me/Movies/trip.MOV', false, 'files', 'video'],
    ['a', '/Users/me/Downloads/backup.tar', false, 'files', 'archive'],
    ['a', '/Users/me/notes', undefined, 'files', 'folder'],
    ['a', '/Users/me/.profile', undefined, 'files', 'folder'],
    ['a', '/Users/me/notes.txt', undefined, 'files', 'file'],
    ['a', '/Users/me/Documents', false, 'files', 'file'],
    ['a', '/Users/me/data.bin', true, 'files', 'folder'],
  ] as const)('%s %s is %s', (id, path, isDir, engine, kind) => expect(entryKind({ id, path, isDir }, engine)).toBe(kind));
});

describe('kindText', () => {
  it.each([
    [{ id: 'cmd:x' }, 'command', "Tool command · Can't be undone"],
    [{ id: 'a', isDir: true, inside: 1 }, 'build', 'Build output · Folder · 1 file or folder inside'],
    [{ id: 'a', isDir: true, inside: 12_345 }, 'packages', 'Packages · Folder · 12,345 files and folders inside'],
    [{ id: 'a', isDir: true, inside: 0 }, 'folder', 'Folder'],
    [{ id: 'a' }, 'folder', 'Folder'],
    [{ id: 'a' }, 'cache', 'Cache'],
    [{ id: 'a', isDir: false }, 'video', 'Video · File'],
    [{ id: 'a' }, 'file', 'File'],
  ] as const)('%j as %s reads %s', (row, kind, text) => expect(kindText(row, kind)).toBe(text));
});

describe('introTexts', () => {
  const row = (id: string, project: string, bytes: number): PlanRow => ({ id, path: `/${id}`, project, bytes, risk: 'safe', reasons: [], restore: null });

  it('has only the commands paragraph for a plan of commands', () => {
    expect(introTexts([row('cmd:a', 'Homebrew', 3_000_000), row('cmd:b', 'npm', 1_000_000)], false, '24h')).toEqual([
      "Runs 2 tool commands (Homebrew, npm) that free about 4.0 MB. A command can't be undone; what it removes is downloaded again when needed.",
    ]);
  });

  it('counts distinct places of the moves, and says when nothing is ticked', () => {
    const [draft, moves] = introTexts([row('a', 'shop', 1_000), row('b', 'shop', 1_000), row('c', 'blog', 1_000)], true, 'manual');
    expect(draft).toMatch(/^Checking each item/);
    expect(moves).toMatch(/^Moves 3 KB from 2 places into Kestu's quarantine on this disk\./);
    expect(introTexts([], false, 'manual')).toEqual(['Nothing is ticked. Tick the items to clean, or close the plan.']);
  });

  // Rows of projects "shop" and "blog"; the others lie in no project.
  const inProject = (r: PlanRow) => r.project === 'shop' || r.project === 'blog';
  it.each([
    ['two caches of one tool, in no project', [row('a', 'npm cache', 1_000), row('b', 'npm cache', 1_000)], '2 places'],
    ['one cache', [row('a', 'npm cache', 1_000)], '1 place'],
    ['two folders of one project', [row('a', 'shop', 1_000), row('b', 'shop', 1_000)], '1 place'],
    ['two projects and a cache', [row('a', 'shop', 1_000), row('b', 'blog', 1_000), row('c', 'shop', 1_000), row('d', 'pip cache', 1_000)], '3 places'],
    ['a project and a command', [row('a', 'shop', 1_000), row('cmd:b', 'Homebrew', 1_000)], '1 place'],
  ] as const)('places: %s', (_, rows, places) => {
    const moves = introTexts(rows, false, 'manual', inProject).find((text) => text.startsWith('Moves'));
    expect(moves).toMatch(new RegExp(`^Moves [\\d.]+ KB from ${places} into`));
  });

  it.each([
    ['manual', 'You can undo it any time from History, and the space is freed only when you choose Free now there.'],
    ['24h', 'You can undo it from History until the space is freed: after 24 h (the time set in Settings) or when you press Free now there.'],
    ['72h', 'You can undo it from History until the space is freed: after 72 h (the time set in Settings) or when you press Free now there.'],
    ['7d', 'You can undo it from History until the space is freed: after 7 days (the time set in Settings) or when you press Free now there.'],
    [null, 'You can undo it from History until the space is freed: after the time set in Settings or when you press Free now there.'],
  ] as const)('with free after %s promises only what auto-free keeps', (freeAfter, promise) => {
    const [moves] = introTexts([row('a', 'shop', 1_000)], false, freeAfter);
    expect(moves).toBe(`Moves 1 KB from 1 place into Kestu's quarantine on this disk. Nothing is deleted. ${promise}`);
  });
});

describe('planTicks', () => {
  it('counts each risk as tickState does over its rows, and all of them together', () => {
    const rows = [sub('a', 10), sub('b', 30, 'careful'), sub('c', 5, 'your_call'), sub('d', 7), sub('e', 2, 'careful'), sub('f', 1, 'your_call')];
    const selected = new Set(['a', 'b', 'd', 'e', 'elsewhere']);
    const ticks = planTicks(rows, selected);
    for (const risk of ['safe', 'your_call', 'careful'] as const)
      expect(ticks.risks[risk]).toEqual(tickState(rows.filter((row) => row.risk === risk), selected));
    const { ids: _, ...all } = tickState(rows, selected);
    expect(ticks.all).toEqual(all);
    expect(planTicks([], selected)).toEqual({ all: { state: false, n: 0, of: 0, bytes: 0 }, risks: {} });
  });
});
