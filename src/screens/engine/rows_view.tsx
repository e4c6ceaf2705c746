// The rows of an engine list: entry rows, repository rows, the reasons row
// and the item rows of an open entry. Rows read the selection with each
// change of the store's `selVersion` counter and are drawn again only when
// what they show of it changed.

import type { JSX } from 'preact';
import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { ActivityDots, AnimatedNumber, Checkbox, RiskChip, SizeBar, ageText, sizeText } from '../../lib/app';
import type { Risk, ScanItem, ScanSubItem } from '../../lib/records';
import { memo } from '../../lib/ui/memo';
import { ShownName, ShownText, labelName, labelText } from '../../lib/ui/shown_name';
import { ghostOut, ui_store } from '../../store/ghost';
import { checkoutName, entryCaption, morePathsText, riskChipText } from './entry';
import { EntryIcon } from './entry_icon';
import type { FlatRow, RepoRow, ShownRow } from './rows';
import { entriesTick, tickState } from './tick';

type Of<K extends FlatRow['kind']> = Extract<FlatRow, { kind: K }>;

const stop = (event: Event) => event.stopPropagation();

/** The reason a box that cannot be ticked gives (a tooltip: the reason with its hidden characters written as codes, isolated when right-to-left). */
const protectedReason = (reasons: readonly string[]): string =>
  reasons.length > 0 ? `Protected · ${labelText(reasons[0])}` : 'Protected: never offered';

const lower = (text: string) => text.charAt(0).toLowerCase() + text.slice(1);

function Chevron({ open }: { open: boolean }) {
  return (
    <svg class={open ? 'chevron is-open' : 'chevron'} viewBox="0 0 16 16" width="14" height="14" aria-hidden="true">
      <path d="M6 3.5L10.5 8 6 12.5" fill="none" stroke="currentColor" stroke-width="1.6" stroke-linecap="round" stroke-linejoin="round" />
    </svg>
  );
}

function BranchIcon() {
  return (
    <span class="entry-icon entry-branch is-normal" aria-hidden="true">
      <svg viewBox="0 0 16 16" width="16" height="16">
        <circle cx="4.5" cy="3.5" r="1.8" fill="none" stroke="currentColor" stroke-width="1.4" />
        <circle cx="4.5" cy="12.5" r="1.8" fill="none" stroke="currentColor" stroke-width="1.4" />
        <circle cx="11.5" cy="5.5" r="1.8" fill="none" stroke="currentColor" stroke-width="1.4" />
        <path d="M4.5 5.3v5.4M11.5 7.3c0 2.6-4 2.2-6.4 4" fill="none" stroke="currentColor" stroke-width="1.4" />
      </svg>
    </span>
  );
}

function CopyIcon() {
  return (
    <svg viewBox="0 0 16 16" width="12" height="12" aria-hidden="true">
      <rect x="5" y="5" width="8.5" height="8.5" rx="2" fill="none" stroke="currentColor" stroke-width="1.4" />
      <path d="M3 10.5V4a1.5 1.5 0 011.5-1.5H10" fill="none" stroke="currentColor" stroke-width="1.4" />
    </svg>
  );
}

/** A level-1 row whose entries have all left the store fades out in place. */
function useGhostWhenGone(ids: readonly string[], active: boolean) {
  const element = useRef<HTMLDivElement>(null);
  const latest = useRef(ids);
  latest.current = ids;
  useLayoutEffect(
    () => () => {
      const node = element.current?.parentElement;
      if (!active || node === null || node === undefined) return;
      const { entries } = ui_store.get();
      if (latest.current.every((id) => !entries.has(id))) ghostOut(node, { whenGone: true });
    },
    [],
  );
  return element;
}

/**
 * What a row shows of the selection (`read` of the selected set): read on
 * every render, and again on every selection change, which draws the row
 * again only when the answer differs.
 */
function useSelection<T>(read: (selected: ReadonlySet<string>) => T): T {
  const [, redraw] = useState(0);
  const value = read(ui_store.get().selected);
  const latest = useRef({ read, value });
  latest.current = { read, value };
  useLayoutEffect(
    () =>
      ui_store.subscribe((next, previous) => {
        if (next.selVersion === previous.selVersion) return;
        const { read: again, value: shown } = latest.current;
        if (!Object.is(again(next.selected), shown)) redraw((n) => n + 1);
      }),
    [],
  );
  return value;
}

function SizeCell({ bytes, muted }: { bytes: number; muted: boolean }) {
  if (bytes === 0) return <span class="row-size is-sizing">Sizing…</span>;
  if (muted)
    return (
      <span class="row-size is-muted num" title="Its size. Nothing here is offered.">
        {sizeText(bytes)}
      </span>
    );
  return <AnimatedNumber class="row-size" value={bytes} format={sizeText} />;
}

/** The columns after the name of an entry or repository row: last active, activity, risk, size, open button. */
function RowColumns(props: {
  lastActiveDays: number | null;
  activity: number[];
  risk: Risk;
  riskText: string;
  bytes: number;
  sizing?: boolean;
  scale: number;
  open: boolean;
  label: string;
  onToggle: () => void;
}) {
  const { risk, bytes } = props;
  return (
    <>
      <span class="row-age">{ageText(props.lastActiveDays)}</span>
      <span class="row-activity">
        <ActivityDots activity={props.activity} small />
      </span>
      <span class="row-risk">
        <RiskChip risk={risk} label={props.riskText} />
      </span>
      <span class="row-sizes">
        <SizeCell bytes={props.sizing ? 0 : bytes} muted={risk === 'protected'} />
        <SizeBar fraction={bytes / props.scale} risk={risk} />
      </span>
      <button
        type="button"
        class="row-open"
        aria-expanded={props.open}
        aria-label={props.label}
        onClick={(event) => {
          event.stopPropagation();
          props.onToggle();
        }}
      >
        <Chevron open={props.open} />
      </button>
    </>
  );
}

export interface RowMarks {
  /** The row's entries arrived after the screen opened, a moment ago. */
  isNew: boolean;
  /** The row appeared because its parent was just opened. */
  entering: boolean;
}

const rowClass = (base: string, level: number, marks: RowMarks, extra = '') =>
  [base, `level-${level}`, marks.isNew ? 'is-new' : '', marks.entering ? 'is-entering' : '', extra].filter(Boolean).join(' ');

export function EntryRowView({ row, open, scale, marks }: { row: Of<'entry'>; open: boolean; scale: number; marks: RowMarks }) {
  const { entry, repo, level } = row;
  const ghost = useGhostWhenGone([entry.id], level === 1);
  const tick = useSelection((selected) => tickState(entry.items, selected).state);
  const locked = entry.items.every((item) => item.risk === 'protected');
  const inRepo = repo !== null;
  const checkout = inRepo ? checkoutName(entry) : null;
  const name = checkout?.name ?? entry.name;
  const caption = checkout?.caption ?? entryCaption(entry);
  const label = inRepo && repo !== null ? `Select ${labelName(name)}, ${lower(caption)} of ${labelName(repo.name)}` : `Select ${labelName(entry.name)}`;
  const toggle = () => ui_store.toggleExpanded(entry.id);
  const hasStack = (entry.stack?.items.length ?? 0) > 0;
  const more = morePathsText(entry);
  return (
    <div ref={ghost} class={rowClass('erow', level, marks)} data-kind="entry" data-testid="entry-row" data-id={entry.id} onClick={toggle}>
      <Checkbox
        checked={tick}
        onChange={() => ui_store.toggleEntry(entry.id)}
        label={label}
        disabled={locked}
        reason={locked ? protectedReason(entry.reasons) : undefined}
      />
      {inRepo ? <BranchIcon /> : <EntryIcon entry={entry} />}
      <span class="row-main">
        <span class="row-title">
          <span class="row-name">
            <ShownName name={name} />
          </span>
          {caption !== '' && (
            <span class="row-caption">
              <ShownText text={caption} />
            </span>
          )}
        </span>
        <span class="row-sub">
          <span class="row-path selectable" onClick={stop}>
            <ShownName name={entry.path} />
          </span>
          {more !== '' && <span class="row-more">{more.trimStart()}</span>}
          {hasStack && (
            <button
              type="button"
              class="row-link"
              onClick={(event) => {
                event.stopPropagation();
                ui_store.set({ aboutId: entry.id });
              }}
            >
              What Kestu sees
            </button>
          )}
        </span>
      </span>
      <RowColumns
        lastActiveDays={entry.lastActiveDays}
        activity={entry.activity}
        risk={entry.risk}
        riskText={riskChipText(entry.risk, [entry])}
        bytes={entry.bytes}
        scale={scale}
        open={open}
        label={`${open ? 'Hide' : 'Show'} what can go in ${labelName(name)}`}
        onToggle={toggle}
      />
    </div>
  );
}

export function RepoRowView({ row, open, scale, marks }: { row: Of<'repo'>; open: boolean; scale: number; marks: RowMarks }) {
  const { repo, shown } = row;
  const ghost = useGhostWhenGone(
    repo.members.map((entry) => entry.id),
    true,
  );
  const members = shown.members;
  const c = members.length;
  const t = repo.members.length;
  const all = c === t;
  const tick = useSelection((selected) => entriesTick(members, selected).state);
  const locked = members.every((entry) => entry.items.every((item) => item.risk === 'protected'));
  const lead = repo.main ?? repo.members[0];
  const stacks = lead.stacks.slice(0, 3);
  const caption = [all ? `${c} checkouts` : `${c} of ${t} checkouts`, ...stacks].join(' · ');
  const count = all ? `${c}` : `${c} shown`;
  const toggle = () => ui_store.toggleExpanded(repo.id);
  const sizing = repo.members.every((entry) => entry.bytes === 0);
  return (
    <div ref={ghost} class={rowClass('erow', 1, marks, 'is-repo')} data-kind="repo" data-testid="repo-row" data-id={repo.id} onClick={toggle}>
      <Checkbox
        checked={tick}
        onChange={() => ui_store.toggleEntries(members.map((entry) => entry.id))}
        label={all ? `Select all ${c} checkouts of ${labelName(repo.name)}` : `Select the ${c} shown of ${t} checkouts of ${labelName(repo.name)}`}
        disabled={locked}
        reason={locked ? protectedReason(lead.reasons) : undefined}
      />
      <EntryIcon entry={lead} />
      <span class="row-main">
        <span class="row-title">
          <span class="row-name">
            <ShownName name={repo.name} />
          </span>
          <span class="row-caption" data-testid="repo-caption">
            <ShownText text={caption} />
          </span>
        </span>
        <span class="row-sub">
          <span class="row-path selectable" onClick={stop}>
            <ShownName name={repo.path} />
          </span>
        </span>
      </span>
      <RowColumns
        lastActiveDays={repo.lastActiveDays}
        activity={repo.activity}
        risk={repo.risk}
        riskText={riskChipText(repo.risk, repo.members)}
        bytes={repo.bytes}
        sizing={sizing}
        scale={scale}
        open={open}
        label={`${open ? 'Hide' : 'Show'} the ${count} checkouts of ${labelName(repo.name)}`}
        onToggle={toggle}
      />
    </div>
  );
}

export function ReasonsRowView({ row, marks }: { row: Of<'reasons'>; marks: RowMarks }) {
  const { entry, level } = row;
  return (
    <div class={rowClass('reasons-row', level, marks)} data-kind="reasons">
      {entry.lastActiveDays !== null && <span class="reason-chip is-age">Last active {lower(ageText(entry.lastActiveDays))}</span>}
      {entry.reasons.map((reason, index) => (
        <span key={index} class="reason-chip">
          <ShownText text={reason} />
        </span>
      ))}
    </div>
  );
}

/** The item's path below its entry, else the whole path. */
export function relativePath(item: ScanSubItem, entry: ScanItem): string {
  const prefix = `${entry.path}/`;
  return item.path.startsWith(prefix) ? item.path.slice(prefix.length) : item.path;
}

function copyRestore(restore: string) {
  const done = () => ui_store.showToast(`Copied ${restore}`);
  const refused = () => ui_store.showToast('Couldn’t copy to the clipboard');
  try {
    const clipboard = navigator.clipboard;
    if (clipboard === undefined) refused();
    else clipboard.writeText(restore).then(done, refused);
  } catch {
    refused();
  }
}

export function ItemRowView({ row, marks }: { row: Of<'item'>; marks: RowMarks }) {
  const { entry, item, level } = row;
  const locked = item.risk === 'protected';
  const on = useSelection((selected) => !locked && selected.has(item.id));
  const restore = item.restore;
  return (
    <div class={rowClass('irow', level, marks)} data-kind="item" data-testid="item-row" data-id={item.id}>
      <Checkbox
        checked={on}
        onChange={() => ui_store.toggleItem(item.id)}
        label={`Select ${labelName(item.path)}`}
        disabled={locked}
        reason={locked ? protectedReason(item.reasons) : undefined}
      />
      <span class="irow-path selectable">
        <ShownName name={relativePath(item, entry)} />
      </span>
      <span class="irow-reason">{item.reasons.length > 0 && <ShownText text={item.reasons[0]} />}</span>
      <span class="irow-restore">
        {restore !== null && restore !== '' && (
          <button
            type="button"
            class="restore-btn"
            aria-label={`Copy the command that brings it back: ${labelText(restore)}`}
            title={`Copy the command that brings it back: ${labelText(restore)}`}
            onClick={() => copyRestore(restore)}
          >
            <CopyIcon />
            <code>
              <ShownText text={restore} foreign />
            </code>
          </button>
        )}
      </span>
      <span class="irow-risk">{item.risk !== entry.risk && <RiskChip risk={item.risk} />}</span>
      <span class="irow-size num">{item.bytes === 0 ? '—' : sizeText(item.bytes)}</span>
    </div>
  );
}

export interface FlatRowProps {
  row: FlatRow;
  open: boolean;
  scale: number;
  isNew: boolean;
  entering: boolean;
}

function FlatRowInner({ row, open, scale, isNew, entering }: FlatRowProps): JSX.Element {
  const marks = { isNew, entering };
  switch (row.kind) {
    case 'entry':
      return <EntryRowView row={row} open={open} scale={scale} marks={marks} />;
    case 'repo':
      return <RepoRowView row={row} open={open} scale={scale} marks={marks} />;
    case 'reasons':
      return <ReasonsRowView row={row} marks={marks} />;
    case 'item':
      return <ItemRowView row={row} marks={marks} />;
  }
}

/** The row for one flat row; drawn again only when its props change (rows read the selection themselves). */
export const FlatRowView = memo(FlatRowInner);

export type { RepoRow, ShownRow };
