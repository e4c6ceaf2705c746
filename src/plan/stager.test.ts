import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { IpcClient } from '../lib/client';
import type { ApplyEvent, ApplySummary, Plan, PlanProgress, ScanItem, ScanSubItem } from '../lib/records';
import { RECHECK_MS, createPlanStager, type StagerDeps } from './stager';

interface BuildCall {
  ids: string[];
  replaces: number | null;
  progress: (message: PlanProgress) => void;
  answer: (plan: Plan) => void;
  fail: (text: string) => void;
}

const item = (id: string, bytes: number, risk: ScanSubItem['risk'] = 'safe'): ScanSubItem => ({ id, path: `/p/${id}`, bytes, risk, reasons: [], restore: null });

function setup(extra: Partial<StagerDeps> = {}) {
  const items = [item('a', 30), item('b', 20), item('c', 10, 'careful')];
  const entry = { id: 'e', name: 'shop', items } as ScanItem;
  const refs = new Map(items.map((one) => [one.id, { item: one, entryId: 'e' }]));
  const selected = new Set(['a', 'b', 'c']);
  const builds: BuildCall[] = [];
  const applies: { planId: number; planHash: string; typed: string | null; onEvent: (event: ApplyEvent) => void; done: (summary: ApplySummary) => void }[] = [];
  const client = {
    planBuild: (ids: string[], progress: (message: PlanProgress) => void, replaces: number | null) =>
      new Promise<Plan>((answer, fail) => builds.push({ ids, replaces, progress, answer, fail })),
    planApply: (planId: number, planHash: string, typed: string | null, onEvent: (event: ApplyEvent) => void) =>
      new Promise<ApplySummary>((done) => applies.push({ planId, planHash, typed, onEvent, done })),
  } as unknown as IpcClient;
  const applied: ApplySummary[] = [];
  const stager = createPlanStager({
    client: async () => client,
    selection: () => ({ ids: [...selected], source: { items: refs, entries: new Map([['e', entry]]) } }),
    setItems: (ids, on) => ids.forEach((id) => (on ? selected.add(id) : selected.delete(id))),
    applied: (summary) => applied.push(summary),
    ...extra,
  });
  return { stager, builds, applies, applied, selected };
}

const planOf = (id: number, ids: string[], extra: Partial<Plan> = {}): Plan => ({
  id,
  hash: `hash-${id}`,
  items: ids.map((one) => ({ id: one, path: `/p/${one}`, project: 'shop', bytes: 1, risk: one === 'c' ? 'careful' : 'safe', reasons: [], restore: null, isDir: true, inside: 3 })),
  blocked: [],
  totalBytes: ids.length,
  needsTyped: ids.includes('c'),
  ...extra,
});

const flush = () => vi.advanceTimersByTimeAsync(0);

describe('the plan stager', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('asks for the check of a fresh draft once the draft is on screen; a check after ticks at once', async () => {
    let onScreen = () => {};
    const { stager, builds } = setup({ drafted: () => new Promise<void>((resolve) => (onScreen = resolve)) });
    stager.open();
    expect(stager.state.get().stage).toMatchObject({ kind: 'review', draft: true, again: { checked: 0, total: 3 } });
    await flush();
    expect(builds).toHaveLength(0);
    onScreen();
    await flush();
    expect(builds).toHaveLength(1);
    builds[0].answer(planOf(7, ['a', 'b', 'c']));
    await flush();
    stager.tick(['a'], false);
    await vi.advanceTimersByTimeAsync(RECHECK_MS);
    expect(builds).toHaveLength(2);
    expect(builds[1].replaces).toBe(7);
  });

  it('draws the draft at once, then the checked plan; a burst of ticks gives one build that replaces the plan shown', async () => {
    const { stager, builds } = setup();
    stager.open();
    const draft = stager.state.get().stage;
    expect(draft).toMatchObject({ kind: 'review', draft: true, again: { checked: 0, total: 3 } });
    await flush();
    expect(builds).toHaveLength(1);
    expect(builds[0].replaces).toBeNull();
    builds[0].progress({ checked: 2, total: 3, inside: 0 });
    expect(stager.state.get().stage).toMatchObject({ again: { checked: 2, total: 3 } });
    builds[0].answer(planOf(7, ['a', 'b', 'c'], { blocked: [{ id: 'b', path: '/p/b', reason: 'In use by Preview' }] }));
    await flush();
    const shown = stager.state.get().stage;
    expect(shown).toMatchObject({ kind: 'review', draft: false, again: null, rechecked: false });
    if (shown.kind !== 'review') throw new Error('review expected');
    expect(shown.rows.map((row) => row.id)).toEqual(['a', 'c']);

    stager.tick(['a'], false);
    await vi.advanceTimersByTimeAsync(100);
    stager.tick(['a'], true);
    await vi.advanceTimersByTimeAsync(100);
    stager.tick(['c'], false);
    expect(stager.state.get().stage).toMatchObject({ again: { checked: 0, total: 0 }, rechecked: false });
    await vi.advanceTimersByTimeAsync(RECHECK_MS - 1);
    expect(builds).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(builds).toHaveLength(2);
    expect(builds[1]).toMatchObject({ ids: ['b', 'a'], replaces: 7 });
    builds[1].answer(planOf(8, ['a', 'b']));
    await flush();
    expect(stager.state.get().stage).toMatchObject({ kind: 'review', rechecked: true, plan: { id: 8, hash: 'hash-8' } });
  });

  it('ignores the answer and progress of a build that is no longer the newest', async () => {
    const { stager, builds } = setup();
    stager.open();
    await flush();
    stager.close();
    const closed = stager.state.get().stage;
    builds[0].progress({ checked: 3, total: 3, inside: 0 });
    builds[0].answer(planOf(1, ['a']));
    await flush();
    expect(stager.state.get().stage).toBe(closed);
    stager.open();
    await flush();
    builds[0].fail('late');
    builds[1].fail('Still scanning.');
    await flush();
    expect(stager.state.get().stage).toEqual({ kind: 'error', message: 'Still scanning.' });
  });

  it('a closed sheet lets its plan go; the next opening draws a new draft and replaces the plan shown', async () => {
    const { stager, builds } = setup();
    stager.open();
    await flush();
    builds[0].answer(planOf(3, ['a', 'b', 'c']));
    await flush();
    stager.setTyped('clean');
    expect(stager.state.get().stage).toMatchObject({ kind: 'review', draft: false });
    stager.close();
    expect(stager.state.get()).toEqual({ stage: { kind: 'loading' }, typed: '' });
    stager.open();
    expect(stager.state.get().stage).toMatchObject({ kind: 'review', draft: true, again: { checked: 0, total: 3 } });
    await flush();
    expect(builds[1].replaces).toBe(3);
  });

  it('a plan answered after the sheet closed is replaced by the next build, so the core does not keep it', async () => {
    const { stager, builds } = setup();
    stager.open();
    await flush();
    builds[0].answer(planOf(4, ['a', 'b', 'c']));
    await flush();
    stager.close();
    stager.open();
    await flush();
    stager.close();
    builds[1].answer(planOf(5, ['a', 'b', 'c']));
    await flush();
    stager.open();
    await flush();
    stager.close();
    stager.open();
    await flush();
    expect(builds.map((build) => build.replaces)).toEqual([null, 4, 5, null]);
  });

  it('applies with the answered id and hash and the word as typed; output lines leave the count alone', async () => {
    const { stager, builds, applies, applied } = setup();
    stager.open();
    await flush();
    builds[0].answer(planOf(3, ['a', 'c']));
    await flush();
    await stager.apply();
    expect(applies).toHaveLength(0);
    stager.setTyped(' CLEAN ');
    void stager.apply();
    await flush();
    expect(applies[0]).toMatchObject({ planId: 3, planHash: 'hash-3', typed: ' CLEAN ' });
    expect(stager.state.get().stage).toMatchObject({ kind: 'applying', done: 0, total: 2, line: null });
    applies[0].onEvent({ itemId: 'a', moved: true, reason: null, done: 1, total: 2 });
    applies[0].onEvent({ itemId: 'c', moved: true, reason: null, done: 1, total: 2, output: 'Removing 3 files' });
    expect(stager.state.get().stage).toMatchObject({ done: 1, total: 2, line: 'Removing 3 files' });
    applies[0].onEvent({ itemId: 'c', moved: false, reason: 'In use by Preview', done: 2, total: 2, output: null });
    expect(stager.state.get().stage).toMatchObject({ done: 2 });
    const summary: ApplySummary = { applyId: 99, moved: 1, movedBytes: 1, ran: 0, freedBytes: 0, organized: 0, blocked: [{ id: 'c', path: '/p/c', reason: 'In use by Preview' }] };
    applies[0].done(summary);
    await flush();
    expect(stager.state.get().stage).toMatchObject({ kind: 'done', summary });
    expect(applied).toEqual([summary]);
  });
});
