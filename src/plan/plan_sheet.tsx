// The plan sheet: where a selection becomes a clean. Always mounted by the
// frame, shown while the store's `planOpen` is set. It draws a draft of the
// plan at once, lets the core check the real plan, keeps ticks in step with
// the store's selection (checked again 400 ms after the last tick), asks for
// the typed word when Careful items are in the plan, applies it with one
// progress step per item, and ends with a summary that offers Undo.

import type { TargetedKeyboardEvent } from 'preact';
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { Checkbox, RiskChip, countNoun, countText, ipc, riskWords, sizeText } from '../lib/app';
import type { ApplySummary, BlockedItem, FreeAfter, Risk, ScanItem } from '../lib/records';
import { VirtualList, type VirtualListHandle } from '../lib/ui/virtual_list';
import { ShownName, ShownText, ShownTexts, labelName } from '../lib/ui/shown_name';
import { reloadHistory, ui_store } from '../store/ghost';
import type { UiState } from '../store/ui_store';
import { EntryIcon } from '../screens/engine/entry_icon';
import { tickState, tickSummary, type TickState } from '../screens/engine/tick';
import { Glyph, type GlyphName } from '../sheets/glyphs';
import { SheetShell, ShellHead } from '../sheets/sheet_shell';
import { RISK_ORDER, canApply, checkText, draftEngine, entryKind, introTexts, kindText, moveLabel, planTicks, type EntryKind, type PlanRow, type PlanTicks } from './plan_rows';
import { createPlanStager, type PlanStage } from './stager';
import { undoApply } from './undo';
import './plan.css';

/** How many skipped items the list names; the count shows them all. */
export const SKIPPED_SHOWN = 50;

const kindGlyphs: Record<EntryKind, GlyphName> = {
  command: 'terminal',
  app: 'app',
  docker: 'container',
  device: 'phone',
  vm: 'server',
  installer: 'disc',
  logs: 'scroll',
  packages: 'package',
  build: 'hammer',
  cache: 'database',
  video: 'video',
  archive: 'archive',
  folder: 'folder',
  file: 'file',
};

const client = () => ipc;

/** Once the frame after the next has begun (what was drawn before it is on screen), or after a second without frames (a hidden window). */
const onScreen = () =>
  new Promise<void>((resolve) => {
    const timer = setTimeout(resolve, 1_000);
    requestAnimationFrame(() =>
      requestAnimationFrame(() =>
        setTimeout(() => {
          clearTimeout(timer);
          resolve();
        }, 0),
      ),
    );
  });

export const planStager = createPlanStager({
  client,
  drafted: onScreen,
  selection: () => {
    const { selected, items, entries } = ui_store.get();
    return { ids: [...selected], source: { items, entries } };
  },
  setItems: (ids, on) => ui_store.setItems(ids, on),
  applied: (summary) => {
    if (summary.moved + summary.ran > 0) ui_store.set({ historyPulse: Date.now() });
    void reloadHistory().catch(() => undefined);
  },
});

/** The lines of the list besides the rows; each row of the plan is a line of its own, without a wrapper. */
type Mark =
  | { kind: 'intro' }
  | { kind: 'section'; risk: Risk; rows: PlanRow[] }
  | { kind: 'skipped'; blocked: BlockedItem[] }
  | { kind: 'typed'; careful: number };

type Line = Mark | PlanRow;

const isRow = (line: Line): line is PlanRow => 'id' in line;

const lineKey = (line: Line): string => {
  if (isRow(line)) return `row:${line.id}`;
  return line.kind === 'section' ? `section:${line.risk}` : line.kind;
};

const ESTIMATES: Record<Mark['kind'] | 'row', number> = { intro: 96, section: 52, row: 76, skipped: 120, typed: 88 };
const estimate = (line: Line) => (isRow(line) ? ESTIMATES.row : ESTIMATES[line.kind]);
const hasTick = (line: Line | undefined) => line !== undefined && (isRow(line) || line.kind === 'section');

/** The lines of the list; they change with the plan, not with the ticks (rows read the selection). One walk over the rows. */
function planLines(stage: Extract<PlanStage, { kind: 'review' }>): Line[] {
  const lines: Line[] = [{ kind: 'intro' }];
  const byRisk = new Map<Risk, PlanRow[]>(RISK_ORDER.map((risk) => [risk, []]));
  for (const row of stage.rows) byRisk.get(row.risk)?.push(row);
  for (const [risk, rows] of byRisk) {
    if (rows.length === 0) continue;
    lines.push({ kind: 'section', risk, rows });
    for (const row of rows) lines.push(row);
  }
  if (stage.plan.blocked.length > 0) lines.push({ kind: 'skipped', blocked: stage.plan.blocked });
  if (stage.plan.needsTyped) lines.push({ kind: 'typed', careful: stage.plan.items.filter((row) => row.risk === 'careful').length });
  return lines;
}

function Progress({ value, total, testid }: { value: number; total: number; testid: string }) {
  const share = total > 0 ? Math.min(1, value / total) : 0;
  return (
    <div
      class="progress-bar plan-progress"
      role="progressbar"
      aria-label="Items checked"
      aria-valuemin={0}
      aria-valuemax={total}
      aria-valuenow={value}
      aria-valuetext={`${countText(value)} of ${countText(total)}`}
      data-testid={testid}
    >
      <span class="progress-bar-fill" style={{ width: `${share * 100}%` }} />
    </div>
  );
}

/** The entry an item of the plan belongs to, while the store (`state`, read once for a walk over the plan) still has it. */
function entryOf(id: string, { items, entries }: Pick<UiState, 'items' | 'entries'> = ui_store.get()): ScanItem | undefined {
  const ref = items.get(id);
  return ref === undefined ? undefined : entries.get(ref.entryId);
}

function RowIcon({ kind, entry }: { kind: EntryKind; entry: ScanItem | undefined }) {
  const url = ui_store.use((state) => (entry?.icon ? state.icons[entry.icon] : undefined));
  if (entry !== undefined && entry.engine !== 'projects' && url !== undefined) return <EntryIcon entry={entry} />;
  return (
    <span class="plan-kind" aria-hidden="true">
      <Glyph name={kindGlyphs[kind]} size={16} />
    </span>
  );
}

function PlanRowView({ row, on }: { row: PlanRow; on: boolean }) {
  const entry = entryOf(row.id);
  const kind = entryKind(row, entry?.engine);
  return (
    <div class={on ? 'plan-row' : 'plan-row is-off'} data-testid="plan-row" data-id={row.id}>
      <Checkbox checked={on} onChange={(next) => planStager.tick([row.id], next)} label={`Include ${labelName(row.path)}`} />
      <RowIcon kind={kind} entry={entry} />
      <span class="plan-row-main">
        <span class="plan-row-line">
          {entry?.engine === 'projects' && <EntryIcon entry={entry} size="small" />}
          <span class="plan-row-project">
            <ShownName name={row.project} />
          </span>
          <span class="plan-row-kind"> · {kindText(row, kind)}</span>
        </span>
        <span class="plan-row-path selectable">
          <ShownName name={row.path} />
        </span>
        {row.reasons.length > 0 && (
          <span class="plan-row-reasons">
            <ShownTexts texts={row.reasons.slice(0, 3)} separator=" · " />
          </span>
        )}
      </span>
      <span class="plan-row-size num">{sizeText(row.bytes)}</span>
    </div>
  );
}

function SectionView({ risk, tick }: { risk: Risk; tick: TickState }) {
  const word = riskWords[risk];
  const all = tick.state === true;
  return (
    <div class="plan-section" data-testid="plan-section" data-risk={risk}>
      <Checkbox
        checked={tick.state}
        onChange={() => planStager.tick(tick.ids, !all)}
        label={all ? `Clear every ${word} item in this plan` : `Select every ${word} item in this plan`}
      />
      <RiskChip risk={risk} label={all ? `${word} · ${countText(tick.of)}` : `${word} · ${countText(tick.n)} of ${countText(tick.of)}`} />
      <span class="plan-section-size num">{sizeText(tick.bytes)}</span>
    </div>
  );
}

/** A titled list of items with the reason each was left out ("Skipped", "Not moved"). */
function ReasonList({ title, items, testid }: { title: string; items: readonly BlockedItem[]; testid: string }) {
  return (
    <div class="plan-skipped" data-testid={testid}>
      <h3 class="plan-block-title">{title}</h3>
      <ul class="plan-reasons-list">
        {items.map((item) => (
          <li key={item.id}>
            <span class="selectable plan-blocked-path">
              <ShownName name={item.path} />
            </span>
            <span class="plan-blocked-reason">
              <ShownText text={item.reason} />
            </span>
          </li>
        ))}
      </ul>
    </div>
  );
}

function TypedView({ careful, typed }: { careful: number; typed: string }) {
  return (
    <label class="plan-typed">
      <span class="plan-typed-text">{countNoun(careful, 'Careful item')} included. Type clean to confirm.</span>
      <input
        class="field plan-typed-field"
        data-testid="plan-typed"
        type="text"
        placeholder="clean"
        autocomplete="off"
        autocapitalize="off"
        spellcheck={false}
        value={typed}
        onInput={(event) => planStager.setTyped(event.currentTarget.value)}
      />
    </label>
  );
}

/**
 * The introduction's paragraphs: a walk over the whole plan, made once per
 * change of the rows, the selection or the undo window, not on each of the
 * sheet's renders (every progress message of a check draws it again).
 */
function useIntro(rows: readonly PlanRow[], draft: boolean, freeAfter: FreeAfter | null, selVersion: number, ticks: PlanTicks): string[] {
  return useMemo(() => {
    const state = ui_store.get();
    return introTexts(
      // Every row is ticked (as in a fresh draft) when the ticks counted them all.
      ticks.all.n === rows.length ? rows : rows.filter((row) => state.selected.has(row.id)),
      draft,
      freeAfter,
      // A draft row carries its entry's engine; a row of the core's plan is looked up.
      (row) => {
        const engine = draftEngine(row);
        return (engine === undefined ? entryOf(row.id, state)?.engine : engine) === 'projects';
      },
    );
  }, [rows, draft, freeAfter, selVersion]);
}

function ReviewList({ stage, typed, ticks }: { stage: Extract<PlanStage, { kind: 'review' }>; typed: string; ticks: PlanTicks }) {
  const selVersion = ui_store.use((state) => state.selVersion);
  const freeAfter = ui_store.use((state) => state.settings?.freeAfter ?? null);
  const selected = ui_store.get().selected;
  const { rows, plan, draft } = stage;
  const lines = useMemo(() => planLines(stage), [rows, plan, draft]);
  const intro = useIntro(rows, draft, freeAfter, selVersion, ticks);
  const list = useRef<VirtualListHandle | null>(null);
  const pending = useRef<number | null>(null);

  const focusPending = () => {
    const index = pending.current;
    const row = index === null ? null : list.current?.element()?.querySelector<HTMLElement>(`.vrow[data-index="${index}"] .check`);
    if (row === null || row === undefined) return;
    pending.current = null;
    row.focus();
  };

  const onKeyDown = (event: TargetedKeyboardEvent<HTMLDivElement>) => {
    if (event.key !== 'ArrowDown' && event.key !== 'ArrowUp') return;
    const target = event.target as HTMLElement;
    const holder = target.closest<HTMLElement>('.vrow');
    if (holder === null || !target.classList.contains('check')) return;
    const by = event.key === 'ArrowDown' ? 1 : -1;
    for (let index = Number(holder.dataset.index) + by; index >= 0 && index < lines.length; index += by) {
      if (!hasTick(lines[index])) continue;
      event.preventDefault();
      pending.current = index;
      list.current?.scrollToIndex(index);
      focusPending();
      return;
    }
  };

  return (
    <VirtualList
      class="plan-list"
      role="list"
      aria-label="Items in this plan"
      data-testid="plan-list"
      items={lines}
      itemKey={lineKey}
      estimate={estimate}
      overscan={8}
      tail={16}
      handle={list}
      prepare={() => null}
      afterRender={focusPending}
      onKeyDown={onKeyDown}
      render={(line) => {
        if (isRow(line)) return <PlanRowView row={line} on={selected.has(line.id)} />;
        switch (line.kind) {
          case 'intro':
            return (
              <div class="plan-intro" data-testid="plan-intro">
                {intro.map((text) => (
                  <p key={text}>
                    <ShownText text={text} />
                  </p>
                ))}
              </div>
            );
          case 'section':
            return <SectionView risk={line.risk} tick={ticks.risks[line.risk] ?? tickState(line.rows, selected)} />;
          case 'skipped':
            return <ReasonList title={`Skipped · ${countText(line.blocked.length)}`} items={line.blocked.slice(0, SKIPPED_SHOWN)} testid="plan-skipped" />;
          case 'typed':
            return <TypedView careful={line.careful} typed={typed} />;
        }
      }}
    />
  );
}

function DoneView({ summary, refused }: { summary: ApplySummary; refused: string | null }) {
  return (
    <div class="plan-done" data-testid="plan-done">
      {summary.moved > 0 && (
        <>
          <p class="plan-done-lead">
            {countNoun(summary.moved, 'item')} · {sizeText(summary.movedBytes)} held in quarantine. Nothing was deleted.
          </p>
          <p class="shell-text">Undo puts everything back exactly where it was. Free now in History deletes it for good and frees the space.</p>
        </>
      )}
      {summary.ran > 0 && (
        <p class="shell-text">
          {countNoun(summary.ran, 'command')} ran and freed {sizeText(summary.freedBytes)} (measured on the disk). Output is in History.
        </p>
      )}
      {refused !== null && (
        <p class="plan-refused" role="alert" data-testid="plan-refused">
          <ShownText text={refused} />
        </p>
      )}
      {summary.blocked.length > 0 && <ReasonList title={`Not moved · ${countText(summary.blocked.length)}`} items={summary.blocked} testid="plan-not-moved" />}
    </div>
  );
}

const titles: Record<PlanStage['kind'], string> = {
  loading: 'Review plan',
  review: 'Review plan',
  error: 'Review plan',
  applying: 'Moving…',
  done: 'Moved to quarantine',
};

/** "Put back {n item}…" after an Undo from the summary. */
export function undoToast(restored: number, restoredBytes: number, skipped: number): string {
  if (skipped > 0) return `Put back ${countNoun(restored, 'item')}. ${countNoun(skipped, 'item')} kept in quarantine: see History.`;
  return `Put back ${countNoun(restored, 'item')} (${sizeText(restoredBytes)}).`;
}

export function PlanSheet() {
  const open = ui_store.use((state) => state.planOpen);
  const { stage, typed } = planStager.state.use((state) => state);
  const selVersion = ui_store.use((state) => state.selVersion);
  const [undoing, setUndoing] = useState(false);
  const [heard, setHeard] = useState('');

  useLayoutEffect(() => {
    if (open) planStager.open();
    else planStager.close();
  }, [open]);

  useEffect(() => {
    if (stage.kind === 'review' && stage.rechecked) {
      const summary = tickSummary(planTicks(stage.rows, ui_store.get().selected).all).replaceAll(' · ', ', ');
      setHeard(`Plan checked again: ${summary}`);
    }
  }, [stage]);

  const applying = stage.kind === 'applying';
  const close = () => {
    if (planStager.state.get().stage.kind !== 'applying') ui_store.set({ planOpen: false });
  };

  const undo = async (applyId: number) => {
    setUndoing(true);
    const outcome = await undoApply(applyId, client, reloadHistory);
    setUndoing(false);
    if ('refused' in outcome) {
      const now = planStager.state.get().stage;
      if (now.kind === 'done') planStager.state.set({ stage: { ...now, refused: outcome.refused } });
      return;
    }
    const { restored, restoredBytes, skipped } = outcome.result;
    ui_store.set({ planOpen: false });
    ui_store.showToast(undoToast(restored, restoredBytes, skipped.length));
  };

  // The header's count and the button's label walk the whole plan: once per change of the plan or the selection.
  const review = stage.kind === 'review' ? stage : null;
  const checking = review !== null && review.again !== null;
  const ticks = useMemo(() => (review === null ? null : planTicks(review.rows, ui_store.get().selected)), [review?.rows, selVersion]);
  const label = useMemo(() => (review === null ? '' : moveLabel(review.plan, checking)), [review?.plan, checking]);
  const sub = review === null || ticks === null ? null : `${tickSummary(ticks.all)} · ${checkText(review.again, review.draft)}`;

  return (
    <SheetShell kind="sheet" open={open} onClose={close} labelledBy="plan-title" class="plan-sheet" testid="plan-sheet">
      <ShellHead
        id="plan-title"
        testid="plan-title"
        title={titles[stage.kind]}
        sub={sub === null ? undefined : <span class="num" data-testid="plan-sub">{sub}</span>}
        onClose={applying ? undefined : close}
      />
      {stage.kind === 'review' && stage.again !== null && <Progress value={stage.again.checked} total={stage.again.total} testid="plan-checking" />}
      <div class="visually-hidden" role="status" aria-live="polite">
        {heard}
      </div>
      <div class={stage.kind === 'review' ? 'shell-body plan-body is-list' : 'shell-body plan-body'}>
        {stage.kind === 'review' && ticks !== null && <ReviewList stage={stage} typed={typed} ticks={ticks} />}
        {stage.kind === 'error' && (
          <div class="plan-error" data-testid="plan-error">
            <p role="alert">
              <ShownText text={stage.message} />
            </p>
            <button type="button" class="btn btn-outline" onClick={() => void planStager.build(true)}>
              Review again
            </button>
          </div>
        )}
        {stage.kind === 'applying' && (
          <div class="plan-applying" data-testid="plan-applying">
            <Progress value={stage.done} total={stage.total} testid="plan-apply-progress" />
            <p class="num" data-testid="plan-apply-count">
              {countText(stage.done)} of {countText(stage.total)} · each item is checked again just before it moves
            </p>
            {stage.line !== null && (
              <pre class="plan-output selectable" data-testid="plan-output">
                <ShownText text={stage.line} foreign />
              </pre>
            )}
          </div>
        )}
        {stage.kind === 'done' && <DoneView summary={stage.summary} refused={stage.refused} />}
      </div>
      {stage.kind === 'review' && (
        <footer class="shell-foot">
          <button type="button" class="btn btn-outline" onClick={close}>
            Cancel
          </button>
          <button type="button" class="btn btn-ink" data-testid="plan-apply" disabled={!canApply(stage, typed)} onClick={() => void planStager.apply()}>
            {label}
          </button>
        </footer>
      )}
      {stage.kind === 'done' && (
        <footer class="shell-foot">
          {stage.summary.moved > 0 && (
            <button type="button" class="btn btn-outline" data-testid="plan-undo" disabled={undoing} onClick={() => void undo(stage.summary.applyId)}>
              <Glyph name="undo" size={14} />
              Undo
            </button>
          )}
          <button
            type="button"
            class="btn btn-outline"
            data-testid="plan-open-history"
            onClick={() => {
              ui_store.set({ planOpen: false });
              ui_store.setScreen('history');
            }}
          >
            Open History
          </button>
          <button type="button" class="btn btn-ink" data-testid="plan-done-button" onClick={close}>
            Done
          </button>
        </footer>
      )}
    </SheetShell>
  );
}
