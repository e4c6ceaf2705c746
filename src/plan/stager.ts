// The plan sheet's state and its one stager: the stage shown, the typed word,
// the rows kept across checks, and the builds of the plan. Every build takes
// a new value of `asked`; an answer or progress message of a build that is no
// longer the newest changes nothing. Ticks inside the sheet restart one timer,
// so a burst of ticks causes one build, 400 ms after the last. A plan the
// core built for an answer that came too late (the sheet closed meanwhile) is
// still held by the core: the next build replaces it, so none is left behind.
// A closed sheet keeps nothing of its plan but the id the next build
// replaces: its rows and stage are dropped, as the next opening starts with
// a new draft (the closing fade is a copy of what was shown).

import { errorText } from '../lib/channel';
import type { IpcClient } from '../lib/client';
import type { ApplyEvent, ApplySummary, Plan } from '../lib/records';
import { createStore, type Store } from '../store/create_store';
import { canApply, draftPlan, type DraftSource, type PlanRow, type SheetPlan } from './plan_rows';

/** The quiet time after the last tick before the plan is checked again. */
export const RECHECK_MS = 400;

export interface Again {
  checked: number;
  total: number;
}

export type PlanStage =
  | { kind: 'loading' }
  | { kind: 'review'; plan: SheetPlan; rows: PlanRow[]; draft: boolean; again: Again | null; rechecked: boolean }
  | { kind: 'applying'; plan: SheetPlan; done: number; total: number; line: string | null }
  | { kind: 'done'; plan: SheetPlan; summary: ApplySummary; refused: string | null }
  | { kind: 'error'; message: string };

export interface SheetState {
  stage: PlanStage;
  typed: string;
}

export interface StagerDeps {
  client: () => Promise<IpcClient>;
  /** The selected item ids in selection order, and the store's items and entries. */
  selection: () => { ids: string[]; source: DraftSource };
  /** Selects or deselects items (the store's `setItems`). */
  setItems: (ids: readonly string[], on: boolean) => void;
  /** After an apply that moved or ran something. */
  applied: (summary: ApplySummary) => void;
  /**
   * Resolves once a fresh draft is on screen: the check is asked for only
   * then, as sending a selection of tens of thousands of ids takes a while.
   * Without it the check is asked for at once.
   */
  drafted?: () => Promise<void>;
  setTimer?: (run: () => void, ms: number) => unknown;
  clearTimer?: (timer: unknown) => void;
}

export interface PlanStager {
  state: Store<SheetState>;
  /** The sheet opened: a fresh draft and a check. */
  open(): void;
  /** The sheet closed: any build still running is ignored when it answers; the plan shown is let go. */
  close(): void;
  /** Builds the plan of the selection; `fresh` draws a new draft first. */
  build(fresh: boolean): Promise<void>;
  tick(ids: readonly string[], on: boolean): void;
  setTyped(text: string): void;
  apply(): Promise<void>;
  /** The newest build's number (for tests). */
  readonly asked: number;
}

export function createPlanStager(deps: StagerDeps): PlanStager {
  const state = createStore<SheetState>({ stage: { kind: 'loading' }, typed: '' });
  const setTimer = deps.setTimer ?? ((run, ms) => setTimeout(run, ms));
  const clearTimer = deps.clearTimer ?? ((timer) => clearTimeout(timer as ReturnType<typeof setTimeout>));
  let asked = 0;
  // The id of the plan shown, until a build replaces it or it is applied.
  let shown: number | null = null;
  // The id of a plan the core answered after its build went stale, not replaced yet.
  let unshown: number | null = null;
  // The rows kept across checks, by id; a fresh draft's rows until its check answers (made into the map only then,
  // so that a plan of tens of thousands of items draws its draft first).
  let rows: Map<string, PlanRow> | readonly PlanRow[] = new Map();
  let timer: unknown = null;

  const stage = () => state.get().stage;
  const show = (next: PlanStage) => state.set({ stage: next });
  const cancelTimer = () => {
    if (timer !== null) clearTimer(timer);
    timer = null;
  };

  async function build(fresh: boolean): Promise<void> {
    cancelTimer();
    const mine = ++asked;
    const { ids, source } = deps.selection();
    const replaces = shown ?? unshown;
    if (replaces === unshown) unshown = null;
    shown = null;
    if (fresh) {
      const draft = draftPlan(ids, source);
      rows = draft.items;
      state.set({ typed: '', stage: { kind: 'review', plan: draft, rows: draft.items, draft: true, again: { checked: 0, total: draft.items.length }, rechecked: false } });
      if (deps.drafted !== undefined) await deps.drafted();
    }
    let plan: Plan;
    try {
      const client = await deps.client();
      plan = await client.planBuild(
        ids,
        (progress) => {
          const now = stage();
          if (mine !== asked || now.kind !== 'review' || now.again === null) return;
          show({ ...now, again: { checked: progress.checked, total: progress.total } });
        },
        replaces,
      );
    } catch (error) {
      if (mine === asked) show({ kind: 'error', message: errorText(error) });
      return;
    }
    if (mine !== asked) {
      unshown = plan.id;
      return;
    }
    if (!(rows instanceof Map)) rows = new Map(rows.map((row) => [row.id, row]));
    for (const item of plan.items) rows.set(item.id, item);
    for (const blocked of plan.blocked) rows.delete(blocked.id);
    shown = plan.id;
    show({ kind: 'review', plan, rows: [...rows.values()], draft: false, again: null, rechecked: !fresh });
  }

  return {
    state,
    get asked() {
      return asked;
    },
    open() {
      void build(true);
    },
    close() {
      asked += 1;
      cancelTimer();
      rows = new Map();
      state.set({ stage: { kind: 'loading' }, typed: '' });
    },
    build,
    tick(ids, on) {
      deps.setItems(ids, on);
      const now = stage();
      if (now.kind === 'review') show({ ...now, again: now.again ?? { checked: 0, total: 0 }, rechecked: false });
      cancelTimer();
      timer = setTimer(() => {
        timer = null;
        void build(false);
      }, RECHECK_MS);
    },
    setTyped(text) {
      state.set({ typed: text });
    },
    async apply() {
      const now = stage();
      const typed = state.get().typed;
      if (now.kind !== 'review' || !canApply(now, typed)) return;
      const plan = now.plan;
      shown = null;
      show({ kind: 'applying', plan, done: 0, total: plan.items.length, line: null });
      try {
        const client = await deps.client();
        const summary = await client.planApply(plan.id, plan.hash, plan.needsTyped ? typed : null, (event: ApplyEvent) => {
          const current = stage();
          if (current.kind !== 'applying') return;
          const output = event.output ?? null;
          show(output !== null ? { ...current, total: event.total, line: output } : { ...current, total: event.total, done: event.done });
        });
        show({ kind: 'done', plan, summary, refused: null });
        deps.applied(summary);
      } catch (error) {
        show({ kind: 'error', message: errorText(error) });
      }
    },
  };
}
