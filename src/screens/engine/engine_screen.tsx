// One engine screen: its header with the risk filter, the search and the
// sort, the list header with the tick box of everything shown, and the
// virtualised list of its rows. The view state (filter, sort, search, the
// pinned order) lives as long as the screen is mounted. The rows follow the
// store's edits of the engine's list: a build after a batch copies what it
// had for the entries kept and builds only the entries that changed.

import type { TargetedKeyboardEvent } from 'preact';
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { Checkbox, countText, cssDurationMs, sizeText, useThrottled } from '../../lib/app';
import { editSources } from '../../lib/list_edit';
import type { Engine, ScanItem } from '../../lib/records';
import { RadioGroup } from '../../lib/ui/radio_group';
import { VirtualList, type ListWindow, type VirtualListHandle } from '../../lib/ui/virtual_list';
import { ui_store } from '../../store/ghost';
import { engineOf, entriesText } from './engine_info';
import {
  barScale,
  entryRow,
  followFlatRows,
  followRiskCounts,
  followWholeRows,
  listRows,
  oneRow,
  partialRepos,
  passesRisk,
  pinRows,
  rowFiles,
  searchKey,
  searchRows,
  sortRows,
  type FlatRow,
  type RiskFilter,
  type ShownRow,
  type SortOrder,
  wholeRows,
} from './rows';
import { FlatRowView, type RowMarks } from './rows_view';
import { emptyText } from './texts';
import { entriesTick, tickCounts, tickLabel, tickSummary, tickToggle, type TickCounts } from './tick';
import './engine.css';

/** While a scan runs the list is built again at most this often. */
const SCANNING_REBUILD_MS = 250;

/** No new-row marks while a scan runs and more than this many visible rows are new. */
const NEW_MARKS_MAX = 12;

const ESTIMATES: Record<FlatRow['kind'], number> = { entry: 64, repo: 64, reasons: 40, item: 44 };
const estimate = (row: FlatRow) => ESTIMATES[row.kind];
const rowKey = (row: FlatRow) => row.key;

const filterChoices: { value: RiskFilter; word: string }[] = [
  { value: 'all', word: 'All' },
  { value: 'safe', word: 'Safe' },
  { value: 'your_call', word: 'Your call' },
  { value: 'careful', word: 'Careful' },
];

/** The ids a level-1 row stands for. */
const rowEntries = (row: FlatRow): ScanItem[] =>
  row.kind === 'repo' ? row.repo.members : row.kind === 'entry' ? [row.entry] : [];

/** The id of the row a child row belongs to. */
const parentOf = (row: FlatRow): string | null =>
  row.kind === 'reasons' || row.kind === 'item' ? row.entry.id : row.kind === 'entry' && row.repo !== null ? row.repo.id : null;

const isOpenable = (row: FlatRow): row is Extract<FlatRow, { kind: 'entry' | 'repo' }> => row.kind === 'entry' || row.kind === 'repo';
const openId = (row: Extract<FlatRow, { kind: 'entry' | 'repo' }>) => (row.kind === 'repo' ? row.repo.id : row.entry.id);

function SearchIcon() {
  return (
    <svg class="search-icon" viewBox="0 0 16 16" width="14" height="14" aria-hidden="true">
      <circle cx="7" cy="7" r="4.6" fill="none" stroke="currentColor" stroke-width="1.5" />
      <path d="M10.5 10.5L14 14" stroke="currentColor" stroke-width="1.5" stroke-linecap="round" />
    </svg>
  );
}

export function EngineScreen({ engine }: { engine: Engine }) {
  const info = engineOf(engine);
  const [filter, setFilter] = useState<RiskFilter>('all');
  const [sort, setSort] = useState<SortOrder>('size');
  const [search, setSearch] = useState('');
  const [pinned, setPinned] = useState<string[] | null>(null);
  const searchOpened = useRef(new Set<string>());
  const mountedAt = useRef(Date.now());
  const openedAt = useRef(new Map<string, number>());
  const lastExpanded = useRef<ReadonlySet<string> | null>(null);
  const list = useRef<VirtualListHandle | null>(null);
  const pendingFocus = useRef<number | null>(null);

  const engineList = ui_store.use((state) => state.lists[engine]);
  const expanded = ui_store.use((state) => state.expanded);
  const phase = ui_store.use((state) => state.phase);
  const stats = ui_store.use((state) => state.stats);
  const scanSetting = ui_store.use((state) => state.settings?.scan ?? null);
  const thresholds = ui_store.use((state) => state.settings?.thresholds ?? null);
  const selVersion = ui_store.use((state) => state.selVersion);
  const scanning = phase === 'discover' || phase === 'size';

  // While a scan runs the rows are built again at a calmer pace than the batches arrive.
  const source = useThrottled(engineList, scanning ? SCANNING_REBUILD_MS : 0);
  // The last builds, followed by the next ones.
  const lastWhole = useRef<{ entries: readonly ScanItem[]; rows: readonly ShownRow[] } | null>(null);
  const lastCounts = useRef<{ rows: readonly ShownRow[]; counts: ReturnType<typeof followRiskCounts> } | null>(null);
  const lastFlat = useRef<{ rows: readonly ShownRow[]; flat: readonly FlatRow[] } | null>(null);
  const base = useMemo(() => {
    // The engine's entries as they are now (the throttle only paces the builds).
    const mine = ui_store.get().lists[engine];
    // With no repository holding two of them, every entry is its own row.
    if (ui_store.sharedRepos(engine) === 0) return { mine, folded: null };
    return { mine, folded: listRows(mine, (repo) => ui_store.repoEntries(engine, repo)) };
  }, [source, engine]);
  const searched = useMemo(() => {
    if (base.folded !== null || searchKey(search) !== '') return searchRows(base.folded ?? base.mine.map(entryRow), search);
    const last = lastWhole.current;
    const edits = last === null ? null : ui_store.listEdits(engine, last.entries);
    const sources = last === null || edits === null ? null : editSources(last.entries.length, edits);
    const rows = last === null || sources === null || sources.length !== base.mine.length ? wholeRows(base.mine) : followWholeRows(base.mine, last, sources);
    lastWhole.current = { entries: base.mine, rows };
    return rows;
  }, [base, search]);
  const counts = useMemo(() => {
    // Big files count files, as the header does; the other screens count rows.
    const counted = followRiskCounts(searched, lastCounts.current, engine === 'files' ? rowFiles : oneRow);
    lastCounts.current = { rows: searched, counts: counted };
    return counted;
  }, [searched]);
  const sorted = useMemo(() => {
    const passing = filter === 'all' ? searched : searched.filter((shown) => passesRisk(shown.row, filter));
    // Entry rows in the store's order are in the size order already.
    return base.folded === null && sort === 'size' ? passing : sortRows(passing, sort);
  }, [base, searched, filter, sort]);
  const { rows, moved } = useMemo(() => pinRows(sorted, pinned), [sorted, pinned]);
  const flat = useMemo(() => {
    const built = followFlatRows(rows, expanded, sort, lastFlat.current);
    lastFlat.current = { rows, flat: built };
    return built;
  }, [rows, expanded, sort]);
  const scale = useMemo(() => barScale(rows), [rows]);
  const entriesShown = () => {
    const all: ScanItem[] = [];
    for (const shown of rows) for (const entry of shown.members) all.push(entry);
    return all;
  };
  const tickVersion = useThrottled(selVersion, scanning ? SCANNING_REBUILD_MS : 0);
  // With no search and no filter the list shows every entry of the engine, whose selection the store counts as it changes.
  const everything = searchKey(search) === '' && filter === 'all';
  const shownTick = useMemo(() => (everything ? null : entriesTick(entriesShown(), ui_store.get().selected)), [everything, rows, tickVersion]);
  const headerTick: TickCounts = useMemo(() => {
    if (shownTick !== null) return shownTick;
    const { count, bytes } = ui_store.engineSelection(engine);
    return tickCounts(count, stats.byEngine[engine].count, bytes);
  }, [shownTick, stats, tickVersion, engine]);

  // Rows opened since the last render: their children enter with an animation.
  if (lastExpanded.current !== expanded) {
    const now = Date.now();
    if (lastExpanded.current !== null) for (const id of expanded) if (!lastExpanded.current.has(id)) openedAt.current.set(id, now);
    lastExpanded.current = expanded;
  }

  // Repository rows that pass only through some members are opened once by the search, and closed again when it is cleared.
  useEffect(() => {
    const opened = searchOpened.current;
    const current = ui_store.get().expanded;
    if (searchKey(search) === '') {
      if (opened.size === 0) return;
      const next = new Set(current);
      let changed = false;
      for (const id of opened) changed = next.delete(id) || changed;
      opened.clear();
      if (changed) ui_store.set({ expanded: next });
      return;
    }
    const open = partialRepos(searched).filter((id) => !opened.has(id) && !current.has(id));
    if (open.length === 0) return;
    const next = new Set(current);
    for (const id of open) {
      opened.add(id);
      next.add(id);
    }
    ui_store.set({ expanded: next });
  }, [searched, search]);

  const prepare = (win: ListWindow) => {
    const now = Date.now();
    const fresh = 2 * cssDurationMs('--dur-base');
    const isNew = (row: FlatRow): boolean => {
      if (row.level !== 1) return false;
      const seen = rowEntries(row)
        .map((entry) => ui_store.firstSeenAt(entry.id))
        .filter((at): at is number => at !== undefined);
      if (seen.length === 0) return false;
      const first = Math.min(...seen);
      return first > mountedAt.current && now - first < fresh;
    };
    let visibleNew = 0;
    for (let index = win.first; index <= win.last; index++) if (isNew(flat[index])) visibleNew += 1;
    const marksOn = visibleNew > 0 && !(scanning && visibleNew > NEW_MARKS_MAX);
    return (row: FlatRow): RowMarks => {
      const parent = parentOf(row);
      const opened = parent === null ? undefined : openedAt.current.get(parent);
      return { isNew: marksOn && isNew(row), entering: opened !== undefined && now - opened < fresh };
    };
  };

  const focusRow = (index: number) => {
    pendingFocus.current = index;
    list.current?.scrollToIndex(index);
    focusPending();
  };
  const focusPending = () => {
    const index = pendingFocus.current;
    const element = list.current?.element();
    if (index === null || element === null || element === undefined) return;
    const row = element.querySelector<HTMLElement>(`.vrow[data-index="${index}"]`);
    if (row === null) return;
    pendingFocus.current = null;
    const target = row.querySelector<HTMLElement>('.check:not(:disabled)') ?? row.querySelector<HTMLElement>('button');
    target?.focus();
  };

  const onKeyDown = (event: TargetedKeyboardEvent<HTMLDivElement>) => {
    const target = event.target as HTMLElement;
    const holder = target.closest<HTMLElement>('.vrow');
    if (holder === null || target.closest('input, textarea') !== null) return;
    const at = Number(holder.dataset.index);
    const row = flat[at];
    if (row === undefined) return;
    const step = (from: number, by: 1 | -1): number | null => {
      for (let index = from + by; index >= 0 && index < flat.length; index += by) if (flat[index].kind !== 'reasons') return index;
      return null;
    };
    let next: number | null = null;
    switch (event.key) {
      case 'ArrowDown':
        next = step(at, 1);
        break;
      case 'ArrowUp':
        next = step(at, -1);
        break;
      case 'ArrowRight':
        if (!isOpenable(row)) return;
        event.preventDefault();
        if (!expanded.has(openId(row))) ui_store.toggleExpanded(openId(row));
        else next = flat[at + 1]?.kind === 'reasons' ? step(at + 1, 1) : step(at, 1);
        break;
      case 'ArrowLeft':
        event.preventDefault();
        if (isOpenable(row) && expanded.has(openId(row))) {
          ui_store.toggleExpanded(openId(row));
        } else {
          for (let index = at - 1; index >= 0; index--) {
            if (flat[index].level < row.level) {
              next = index;
              break;
            }
          }
        }
        break;
      default:
        return;
    }
    event.preventDefault();
    if (next !== null) focusRow(next);
  };

  const title = info.title;
  const engineStats = stats.byEngine[engine];
  const locked = headerTick.of === 0;
  const headerToggle = () => {
    const { ids, on } = tickToggle(shownTick ?? entriesTick(entriesShown(), ui_store.get().selected));
    ui_store.setItems(ids, on);
  };

  return (
    <section class="engine-screen" data-testid={`screen-${engine}`} aria-labelledby={`title-${engine}`}>
      <header class="screen-head">
        <div class="screen-head-text">
          <h1 class="screen-title" id={`title-${engine}`}>
            {title}
          </h1>
          <p class="screen-sub">
            <span class="num">{entriesText(info, engineStats)}</span> · <span class="num">{sizeText(engineStats.bytes)}</span> can go
            <span class="screen-about"> · {info.about}</span>
          </p>
        </div>
        <div class="screen-tools">
          <RadioGroup
            label="Filter by risk"
            value={filter}
            onChange={setFilter}
            testid="risk-filter"
            choices={filterChoices.map(({ value, word }) => ({
              value,
              name: `${word} ${countText(counts[value])}`,
              label: (
                <>
                  {word} <span class="segment-count num">{countText(counts[value])}</span>
                </>
              ),
            }))}
          />
          <label class="search">
            <SearchIcon />
            <input
              type="search"
              class="search-input"
              data-testid="search"
              placeholder={`Search ${title.toLowerCase()}…`}
              aria-label={`Search ${title.toLowerCase()}`}
              value={search}
              onInput={(event) => setSearch(event.currentTarget.value)}
            />
          </label>
          <button type="button" class="btn btn-outline btn-sm" data-testid="sort" onClick={() => setSort(sort === 'size' ? 'recent' : 'size')}>
            Sort: {sort === 'size' ? 'Size' : 'Last active'}
          </button>
        </div>
      </header>

      <div class="list-card">
        <div class="list-head erow-grid">
          <Checkbox
            checked={headerTick.state}
            onChange={headerToggle}
            label={tickLabel(headerTick)}
            disabled={locked}
            reason={locked ? tickLabel(headerTick) : undefined}
          />
          <span class="list-head-name">{headerTick.n > 0 ? <span class="num" data-testid="tick-summary">{tickSummary(headerTick)}</span> : 'Name'}</span>
          <span class="row-age">Last active</span>
          <span class="row-activity">Activity</span>
          <span class="row-risk">Risk</span>
          <span class="row-sizes">Can go</span>
          <span class="row-open" />
        </div>
        <div class="list-body" onPointerEnter={() => setPinned(rows.map((shown) => shown.row.id))} onPointerLeave={() => setPinned(null)}>
          {flat.length === 0 ? (
            <p class="list-empty" data-testid="list-empty">
              {emptyText(engine, scanning, search, scanSetting, thresholds)}
            </p>
          ) : (
            <VirtualList
              class="engine-list"
              role="list"
              aria-label={title}
              data-testid="engine-list"
              items={flat}
              itemKey={rowKey}
              estimate={estimate}
              handle={list}
              prepare={prepare}
              afterRender={focusPending}
              onKeyDown={onKeyDown}
              render={(row, _index, marksOf) => {
                const marks = marksOf(row);
                return (
                  <FlatRowView row={row} open={isOpenable(row) && expanded.has(openId(row))} scale={scale} isNew={marks.isNew} entering={marks.entering} />
                );
              }}
            />
          )}
          {moved && (
            <button type="button" class="btn btn-ink btn-sm resort" data-testid="resort" onClick={() => setPinned(sorted.map((shown) => shown.row.id))}>
              List updated · Re-sort
            </button>
          )}
        </div>
      </div>
    </section>
  );
}
