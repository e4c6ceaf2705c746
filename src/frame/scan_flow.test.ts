import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { IpcClient } from '../lib/client';
import type { IndexSnapshot, OpenRequest, RunInfo, ScanBatch } from '../lib/records';
import { createUiStore } from '../store/ui_store';
import { finding } from '../testing/items';
import { UNTIL } from '../testing/waits';
import { FLUSH_MS, FRESH_MS, createBatchQueue, createScanFlow, startChoice, staleOnFocus, type FrameClock } from './scan_flow';

const NOW = 1_000_000_000;
const MIN = 60_000;
const open: OpenRequest = { screen: 'overview', scope: null, plan: false, intro: true };
const run = (fresh: boolean, scanning = false): RunInfo => ({ fresh, scanning, filesScanned: 12, open });

describe('scan or attach at start', () => {
  it.each([
    ['no run info: scan', null, NOW - MIN, 'scan'],
    ['fresh, not scanning, four minutes old: attach', run(true), NOW - 4 * MIN, 'attach'],
    ['fresh, exactly five minutes old: attach', run(true), NOW - FRESH_MS, 'attach'],
    ['fresh but six minutes old: scan', run(true), NOW - 6 * MIN, 'scan'],
    ['fresh but the core is scanning: scan', run(true, true), NOW - MIN, 'scan'],
    ['not fresh: scan', run(false), NOW - MIN, 'scan'],
    ['no findings time: scan', run(true), null, 'scan'],
  ] as const)('%s', (_, info, updatedAt, choice) => {
    expect(startChoice(info, updatedAt, NOW)).toBe(choice);
  });

  it.each([
    ['done and six minutes old', 'done', NOW - 6 * MIN, true],
    ['done and four minutes old', 'done', NOW - 4 * MIN, false],
    ['scanning and old', 'size', NOW - 60 * MIN, false],
    ['idle and old', 'idle', NOW - 60 * MIN, false],
    ['done without a time', 'done', null, false],
  ] as const)('focus: %s', (_, phase, updatedAt, rescan) => {
    expect(staleOnFocus(phase, updatedAt, NOW)).toBe(rescan);
  });
});

function manualClock() {
  const frames = new Map<number, () => void>();
  let next = 1;
  const clock: FrameClock = {
    requestFrame: (run) => {
      frames.set(next, run);
      return next++;
    },
    cancelFrame: (handle) => void frames.delete(handle),
    setTimer: (run, ms) => setTimeout(run, ms),
    clearTimer: (handle) => clearTimeout(handle),
  };
  const paint = () => {
    const due = [...frames.values()];
    frames.clear();
    for (const run of due) run();
  };
  return { clock, paint, pendingFrames: () => frames.size };
}

const batch = (scanId: number, phase: ScanBatch['progress']['phase'] = 'size'): ScanBatch => ({
  scanId,
  upserts: [],
  removals: [],
  progress: { phase, filesScanned: 1, elapsedMs: 1 },
});

describe('batch coalescing', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('batches arriving before a frame are applied together, once, in arrival order', () => {
    const { clock, paint, pendingFrames } = manualClock();
    const applied: number[][] = [];
    const { queueBatch, waiting } = createBatchQueue((batches) => applied.push(batches.map((b) => b.scanId)), clock);
    queueBatch(batch(1));
    queueBatch(batch(2));
    queueBatch(batch(3));
    expect(pendingFrames()).toBe(1);
    expect(applied).toEqual([]);
    paint();
    expect(applied).toEqual([[1, 2, 3]]);
    expect(waiting()).toBe(0);
    // The timer of that flush was cancelled: nothing more happens.
    vi.advanceTimersByTime(FLUSH_MS * 3);
    expect(applied).toHaveLength(1);
  });

  it('without frames (a hidden window) the 100 ms timer flushes, and the frame request is dropped', () => {
    const { clock, pendingFrames } = manualClock();
    const applied: number[][] = [];
    const { queueBatch } = createBatchQueue((batches) => applied.push(batches.map((b) => b.scanId)), clock);
    queueBatch(batch(1));
    vi.advanceTimersByTime(FLUSH_MS - 1);
    queueBatch(batch(2));
    expect(applied).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(applied).toEqual([[1, 2]]);
    expect(pendingFrames()).toBe(0);
    queueBatch(batch(3));
    vi.advanceTimersByTime(FLUSH_MS);
    expect(applied).toEqual([[1, 2], [3]]);
  });

  it('a burst of batches costs one store update per frame', () => {
    const { clock, paint } = manualClock();
    const store = createUiStore({ settings: null, theme: 'system', motion: 'system' });
    let updates = 0;
    store.subscribe(() => updates++);
    const { queueBatch } = createBatchQueue((batches) => store.applyBatches(batches), clock);
    for (let frame = 0; frame < 3; frame++) {
      for (let k = 0; k < 10; k++) queueBatch({ ...batch(1), upserts: [finding(`e${frame}-${k}`)] });
      paint();
    }
    expect(updates).toBe(3);
    expect(store.get().entries.size).toBe(30);
  });
});

type Calls = { name: string; args: unknown[] }[];

function flowWith(overrides: Partial<Record<keyof IpcClient, (...args: never[]) => unknown>> = {}) {
  const calls: Calls = [];
  const record =
    (name: string, answer: (...args: never[]) => unknown) =>
    async (...args: never[]) => {
      calls.push({ name, args });
      return answer(...args);
    };
  const empty: IndexSnapshot = { entries: [finding('saved')], disk: null, updatedAtMs: NOW - 60 * MIN, sample: false };
  const defaults: Record<string, (...args: never[]) => unknown> = {
    scanCancel: () => null,
    scanStart: () => 7,
    scanAttach: () => 5,
    indexLoad: () => empty,
    onOpen: () => () => undefined,
  };
  const client = Object.fromEntries(
    Object.entries({ ...defaults, ...overrides }).map(([name, answer]) => [name, record(name, answer as (...args: never[]) => unknown)]),
  ) as unknown as IpcClient;
  const store = createUiStore({ settings: null, theme: 'system', motion: 'system', now: () => NOW });
  const queueBatch = vi.fn();
  const flow = createScanFlow({ store, client: async () => client, queueBatch, rows: () => 25, now: () => NOW });
  return { flow, store, calls, queueBatch };
}

describe('startScan', () => {
  it('a scan running: cancels it with its id first, then starts with the rows and trigger', async () => {
    const { flow, store, calls, queueBatch } = flowWith();
    store.set({ scanId: 4, phase: 'size', filesScanned: 99 });
    await flow.startScan(10_000, 'rescan');
    expect(calls.map((call) => call.name)).toEqual(['scanCancel', 'scanStart']);
    expect(calls[0].args).toEqual([4]);
    expect(calls[1].args).toEqual([{ rows: 10_000, startedBy: 'rescan' }, queueBatch]);
    expect(store.get()).toMatchObject({ phase: 'discover', filesScanned: 0, elapsedMs: 0, scanId: 4 });
  });

  it.each([
    ['done', 'done'],
    ['idle', 'idle'],
  ] as const)('nothing to cancel when the phase is %s', async (_, phase) => {
    const { flow, store, calls } = flowWith();
    store.set({ scanId: 4, phase });
    await flow.startScan();
    expect(calls.map((call) => call.name)).toEqual(['scanStart']);
    expect(calls[0].args[0]).toEqual({ rows: 25, startedBy: 'rescan' });
  });

  it('a refused start puts the phase back and shows the refusal', async () => {
    const { flow, store } = flowWith({
      scanStart: () => {
        throw 'The scan could not start.';
      },
    });
    store.set({ phase: 'done', filesScanned: 412, elapsedMs: 900 });
    await flow.startScan();
    expect(store.get()).toMatchObject({ phase: 'done', filesScanned: 412, elapsedMs: 900 });
    expect(store.get().toast?.text).toBe('The scan could not start.');
  });

  it('a refused cancel is silent and the scan still starts', async () => {
    const { flow, store, calls } = flowWith({
      scanCancel: () => {
        throw 'gone';
      },
    });
    store.set({ scanId: 2, phase: 'discover' });
    await flow.startScan();
    expect(calls.map((call) => call.name)).toEqual(['scanCancel', 'scanStart']);
    expect(store.get().toast).toBeNull();
  });
});

describe('open requests and focus', () => {
  it.each([
    ['plan with nothing selected: only the screen changes', { screen: 'caches', scope: null, plan: true, intro: false }, false, 'caches', 'safe', false],
    ['plan over a selection opens the sheet', { screen: 'projects', scope: 'all', plan: true, intro: false }, true, 'projects', 'all', true],
    ['a scope without a plan', { screen: 'overview', scope: 'call', plan: false, intro: false }, true, 'overview', 'call', false],
  ] as const)('%s', (_, request, select, screen, scope, planOpen) => {
    const { flow, store } = flowWith();
    store.hydrate({ entries: [finding('a')], disk: null, updatedAtMs: NOW, sample: false }, select);
    flow.applyOpenRequest(request);
    expect(store.get()).toMatchObject({ screen, scope, planOpen });
  });

  it('focus on finished, stale findings starts one revalidating scan; otherwise nothing', async () => {
    const { flow, store, calls } = flowWith();
    store.set({ phase: 'done', updatedAt: NOW - 4 * MIN });
    flow.revalidate();
    store.set({ phase: 'size', updatedAt: NOW - 60 * MIN });
    flow.revalidate();
    store.set({ phase: 'done', updatedAt: NOW - 6 * MIN });
    flow.revalidate();
    await vi.waitFor(() => expect(calls.map((call) => call.name)).toEqual(['scanStart']), UNTIL);
    expect(calls[0].args[0]).toEqual({ rows: 25, startedBy: 'revalidate' });
  });
});

/** The index load first, then the other calls (the scan starts without being awaited). */
const names = (calls: Calls) => [calls[0]?.name, ...calls.slice(1).map((call) => call.name).sort()];

describe('the rest of the start', () => {
  const deps = () => ({ loadSettings: vi.fn(async () => undefined), onFocus: vi.fn() });

  it('without a snapshot: loads the saved findings, scans with "launch", listens, loads settings, watches focus', async () => {
    const { flow, store, calls } = flowWith();
    const d = deps();
    await flow.continueStart(false, null, d);
    await vi.waitFor(() => expect(names(calls)).toEqual(['indexLoad', 'onOpen', 'scanStart']), UNTIL);
    expect(calls.find((call) => call.name === 'scanStart')?.args[0]).toEqual({ rows: 25, startedBy: 'launch' });
    expect(store.get().entries.has('saved')).toBe(true);
    expect(store.get().screen).toBe('overview');
    expect(d.loadSettings).toHaveBeenCalledOnce();
    expect(d.onFocus).toHaveBeenCalledWith(flow.revalidate);
  });

  it('fresh findings drawn at start: joins the scan, keeps its id, shows what the window asked for', async () => {
    const { flow, store, calls } = flowWith();
    store.hydrate({ entries: [finding('a')], disk: null, updatedAtMs: NOW - 4 * MIN, sample: false }, true);
    await flow.continueStart(true, { ...run(true), open: { screen: 'caches', scope: 'call', plan: false, intro: false } }, deps());
    expect(calls.map((call) => call.name)).toEqual(['scanAttach', 'onOpen']);
    expect(store.get()).toMatchObject({ scanId: 5, screen: 'caches', scope: 'call' });
  });

  it('a refused index_load shows its text and the start goes on with an empty list', async () => {
    const { flow, store, calls } = flowWith({
      indexLoad: () => {
        throw 'The saved findings could not be read.';
      },
    });
    const d = deps();
    await flow.continueStart(false, null, d);
    await vi.waitFor(() => expect(names(calls)).toEqual(['indexLoad', 'onOpen', 'scanStart']), UNTIL);
    expect(store.get()).toMatchObject({ sample: false, updatedAt: null });
    expect(store.get().entries.size).toBe(0);
    expect(store.get().toast?.text).toBe('The saved findings could not be read.');
    expect(d.loadSettings).toHaveBeenCalledOnce();
    expect(d.onFocus).toHaveBeenCalledOnce();
  });
});
