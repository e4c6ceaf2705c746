// The rows of an engine screen, from the store's entries to what the list
// draws: git checkouts of one repository folded into a repository row, the
// risk filter and the search, the two sort orders, the order pinned while the
// pointer is over the list, and the flat list of rows with their levels.
// Pure functions over the entries; the screen holds the view state. The row
// objects of an entry are kept while the entry object lives, so a list built
// again after a batch hands unchanged rows over as the same objects and
// their views are not drawn again.

import { droppedPlaces, followEdits, noteSources, PUT_IN, sourcesFrom } from '../../lib/list_edit';
import type { Risk, ScanItem, ScanSubItem } from '../../lib/records';

export type RiskFilter = 'all' | 'safe' | 'your_call' | 'careful';
export type SortOrder = 'size' | 'recent';

export interface EntryRow {
  kind: 'entry';
  id: string;
  entry: ScanItem;
}

export interface RepoRow {
  kind: 'repo';
  id: string;
  repo: string;
  name: string;
  path: string;
  /** The first member that is not a linked worktree, or null. */
  main: ScanItem | null;
  /** The main checkout first, then the others in list order. */
  members: ScanItem[];
  bytes: number;
  risk: Risk;
  lastActiveDays: number | null;
  activity: number[];
}

export type ListRow = EntryRow | RepoRow;

/** A row that passed the filters; a repository row carries the members that matched. */
export interface ShownRow {
  row: ListRow;
  /** The entries the row stands for as shown: the entry, or the matching members. */
  members: ScanItem[];
  /** A repository row that passes only through some of its members. */
  partial: boolean;
}

const lowestFirst: readonly Risk[] = ['safe', 'your_call', 'careful'];

/** The repository row of two or more entries (in list order) that share `repo`. */
export function repoRow(repo: string, inListOrder: readonly ScanItem[]): RepoRow {
  const main = inListOrder.find((entry) => entry.checkout?.linked === false) ?? null;
  const members = main === null ? [...inListOrder] : [main, ...inListOrder.filter((entry) => entry !== main)];
  const first = members[0];
  const risks = new Set(members.map((entry) => entry.risk));
  const days = members.map((entry) => entry.lastActiveDays).filter((day): day is number => day !== null);
  const months = Math.max(0, ...members.map((entry) => entry.activity.length));
  return {
    kind: 'repo',
    id: `repo:${repo}`,
    repo,
    name: first.checkout?.repoName ?? first.name,
    path: main?.path ?? first.checkout?.repoPath ?? first.path,
    main,
    members,
    bytes: members.reduce((sum, entry) => sum + entry.bytes, 0),
    risk: lowestFirst.find((risk) => risks.has(risk)) ?? 'protected',
    lastActiveDays: days.length > 0 ? Math.min(...days) : null,
    activity: Array.from({ length: months }, (_, month) => Math.max(...members.map((entry) => entry.activity[month] ?? 0))),
  };
}

const entryRows = new WeakMap<ScanItem, EntryRow>();

/** The entry row of an entry (the same object while the entry object is the same). */
export function entryRow(entry: ScanItem): EntryRow {
  let row = entryRows.get(entry);
  if (row === undefined) {
    row = { kind: 'entry', id: entry.id, entry };
    entryRows.set(entry, row);
  }
  return row;
}

/**
 * One engine's entries in the store's order, with repositories of two or more
 * entries folded in place of their first member. `sharing`, when given, tells
 * at least how many of the entries share a repository (the store keeps that
 * count), which spares counting them here.
 */
export function listRows(entries: readonly ScanItem[], sharing?: (repo: string) => number): ListRow[] {
  let shared = sharing;
  if (shared === undefined) {
    const counts = new Map<string, number>();
    for (const entry of entries) {
      const repo = entry.checkout?.repo;
      if (repo) counts.set(repo, (counts.get(repo) ?? 0) + 1);
    }
    shared = (repo) => counts.get(repo) ?? 0;
  }
  // Most repositories hold one checkout: gather members only for the others.
  const byRepo = new Map<string, ScanItem[]>();
  for (const entry of entries) {
    const repo = entry.checkout?.repo;
    if (!repo || shared(repo) < 2) continue;
    const members = byRepo.get(repo);
    if (members === undefined) byRepo.set(repo, [entry]);
    else members.push(entry);
  }
  const rows: ListRow[] = [];
  for (const entry of entries) {
    const repo = entry.checkout?.repo;
    const members = repo && byRepo.size > 0 ? byRepo.get(repo) : undefined;
    if (repo === undefined || members === undefined || members.length < 2) rows.push(entryRow(entry));
    else if (members[0] === entry) rows.push(repoRow(repo, members));
  }
  return rows;
}

export const rowRisk = (row: ListRow): Risk => (row.kind === 'entry' ? row.entry.risk : row.risk);
export const rowBytes = (row: ListRow): number => (row.kind === 'entry' ? row.entry.bytes : row.bytes);
export const rowName = (row: ListRow): string => (row.kind === 'entry' ? row.entry.name : row.name);
export const rowLastActive = (row: ListRow): number | null =>
  row.kind === 'entry' ? row.entry.lastActiveDays : row.lastActiveDays;

const has = (text: string | null | undefined, query: string): boolean =>
  text !== null && text !== undefined && text.toLowerCase().includes(query);

/** The search text as it is compared: trimmed and lower-cased. */
export const searchKey = (search: string): string => search.trim().toLowerCase();

export function entryMatches(entry: ScanItem, query: string): boolean {
  return query === '' || has(entry.name, query) || has(entry.path, query) || has(entry.checkout?.branch, query);
}

const shownWhole = new WeakMap<ListRow, ShownRow>();

/** A row shown with all its entries (the same object for the same row). */
function whole(row: ListRow): ShownRow {
  let shown = shownWhole.get(row);
  if (shown === undefined) {
    shown = { row, members: row.kind === 'entry' ? [row.entry] : row.members, partial: false };
    shownWhole.set(row, shown);
  }
  return shown;
}

const loneRows = new WeakMap<ScanItem, ShownRow>();

/** The shown row of an entry that shares its repository with no other (the same object for the same entry). */
function loneRow(entry: ScanItem): ShownRow {
  let row = loneRows.get(entry);
  if (row === undefined) {
    row = whole(entryRow(entry));
    loneRows.set(entry, row);
  }
  return row;
}

/**
 * The rows of entries none of which shares its repository with another, all
 * shown: `searchRows(listRows(entries), '')` with one look-up per entry.
 */
export function wholeRows(entries: readonly ScanItem[]): ShownRow[] {
  return entries.map(loneRow);
}

/**
 * `wholeRows(entries)` for a list made from `last.entries` by edits whose
 * `sources` are given (editSources): the rows of the places kept are copied
 * from `last.rows`, only the places put in are looked up. The answer notes
 * that it was made from `last.rows` (noteSources).
 */
export function followWholeRows(entries: readonly ScanItem[], last: { rows: readonly ShownRow[] }, sources: Int32Array): ShownRow[] {
  const rows = followEdits(last.rows, sources, (index) => loneRow(entries[index]));
  noteSources(rows, last.rows, sources);
  return rows;
}

/** The rows the search lets through (before the risk filter). */
export function searchRows(rows: readonly ListRow[], search: string): ShownRow[] {
  const query = searchKey(search);
  const shown: ShownRow[] = [];
  for (const row of rows) {
    if (row.kind === 'entry') {
      if (entryMatches(row.entry, query)) shown.push(whole(row));
      continue;
    }
    if (query === '' || has(row.name, query) || has(row.path, query)) {
      shown.push(whole(row));
      continue;
    }
    const members = row.members.filter((entry) => entryMatches(entry, query));
    if (members.length > 0) shown.push({ row, members, partial: true });
  }
  return shown;
}

export function passesRisk(row: ListRow, filter: RiskFilter): boolean {
  return filter === 'all' || rowRisk(row) === filter;
}

/** What one shown row counts for in the filter: 1 (a row), or the files a big-files group holds. */
export type RowWeight = (shown: ShownRow) => number;

export const oneRow: RowWeight = () => 1;

/** The files of a big-files row: its screen's header counts files, so its filter does too. */
export const rowFiles: RowWeight = (shown) => shown.members.reduce((sum, entry) => sum + entry.items.length, 0);

/** How many rows (or, with a weight, files) each choice of the risk filter would show. */
export function riskCounts(rows: readonly ShownRow[], weight: RowWeight = oneRow): Record<RiskFilter, number> {
  const counts = { all: 0, safe: 0, your_call: 0, careful: 0 };
  for (const shown of rows) countRisk(counts, shown, weight(shown));
  return counts;
}

function countRisk(counts: Record<RiskFilter, number>, shown: ShownRow, by: number) {
  counts.all += by;
  const risk = rowRisk(shown.row);
  if (risk !== 'protected') counts[risk] += by;
}

/**
 * `riskCounts(rows, weight)`, from the counts `last` of the rows it was made
 * from by edits (noteSources) when it was: only the rows taken out and put in
 * count.
 */
export function followRiskCounts(
  rows: readonly ShownRow[],
  last: { rows: readonly ShownRow[]; counts: Record<RiskFilter, number> } | null,
  weight: RowWeight = oneRow,
): Record<RiskFilter, number> {
  const sources = last === null ? null : sourcesFrom(rows, last.rows);
  if (last === null || sources === null) return riskCounts(rows, weight);
  const counts = { ...last.counts };
  for (const at of droppedPlaces(last.rows.length, sources)) countRisk(counts, last.rows[at], -weight(last.rows[at]));
  for (let index = 0; index < rows.length; index++) if (sources[index] === PUT_IN) countRisk(counts, rows[index], weight(rows[index]));
  return counts;
}

const bySize = (a: ListRow, b: ListRow): number => {
  const lastA = rowRisk(a) === 'protected' ? 1 : 0;
  const lastB = rowRisk(b) === 'protected' ? 1 : 0;
  if (lastA !== lastB) return lastA - lastB;
  const bytes = rowBytes(b) - rowBytes(a);
  if (bytes !== 0) return bytes;
  const nameA = rowName(a);
  const nameB = rowName(b);
  return nameA < nameB ? -1 : nameA > nameB ? 1 : 0;
};

const byDays = (a: number | null, b: number | null): number => {
  if (a === null || b === null) return (a === null ? 1 : 0) - (b === null ? 1 : 0);
  return a - b;
};

/** Stable: equal rows keep their list order. */
export function sortRows(rows: readonly ShownRow[], sort: SortOrder): ShownRow[] {
  const compare = sort === 'size' ? bySize : (a: ListRow, b: ListRow) => byDays(rowLastActive(a), rowLastActive(b));
  return [...rows].sort((a, b) => compare(a.row, b.row));
}

/** The members of an open repository row as drawn: the main checkout first; with "recent" the others by last activity. */
export function memberOrder(shown: ShownRow, sort: SortOrder): ScanItem[] {
  if (shown.row.kind !== 'repo') return shown.members;
  const main = shown.row.main;
  const lead = main !== null && shown.members.includes(main) ? [main] : [];
  const others = shown.members.filter((entry) => entry !== main);
  if (sort === 'recent') others.sort((a, b) => byDays(a.lastActiveDays, b.lastActiveDays));
  return [...lead, ...others];
}

/**
 * The order while the pointer rests on the list: pinned rows still present
 * keep their places, new rows follow in their sorted order, gone rows drop
 * out. `moved` tells whether that differs from the sorted order.
 */
export function pinRows(sorted: readonly ShownRow[], pinned: readonly string[] | null): { rows: readonly ShownRow[]; moved: boolean } {
  if (pinned === null) return { rows: sorted, moved: false };
  const place = pinPlaces(pinned);
  const slots: (ShownRow | undefined)[] = new Array(pinned.length);
  const later: ShownRow[] = [];
  for (const shown of sorted) {
    const at = place.get(shown.row.id);
    if (at !== undefined && slots[at] === undefined) slots[at] = shown;
    else later.push(shown);
  }
  const rows: ShownRow[] = [];
  for (const shown of slots) if (shown !== undefined) rows.push(shown);
  for (const shown of later) rows.push(shown);
  const moved = rows.some((shown, index) => shown !== sorted[index]);
  return { rows, moved };
}

const pinnedPlaces = new WeakMap<readonly string[], Map<string, number>>();

/** Each pinned id's place (its first), kept while the pinned list lives. */
function pinPlaces(pinned: readonly string[]): Map<string, number> {
  let place = pinnedPlaces.get(pinned);
  if (place === undefined) {
    place = new Map();
    for (let index = 0; index < pinned.length; index++) if (!place.has(pinned[index])) place.set(pinned[index], index);
    pinnedPlaces.set(pinned, place);
  }
  return place;
}

export type FlatRow =
  | { kind: 'entry'; key: string; level: number; entry: ScanItem; shown: ShownRow | null; repo: RepoRow | null }
  | { kind: 'repo'; key: string; level: number; shown: ShownRow; repo: RepoRow }
  | { kind: 'reasons'; key: string; level: number; entry: ScanItem }
  | { kind: 'item'; key: string; level: number; entry: ScanItem; item: ScanSubItem };

const topRows = new WeakMap<ShownRow, FlatRow>();

/** The flat row of a closed level-1 row (the same object for the same closed entry row). */
function closedRow(shown: ShownRow): FlatRow {
  const { row } = shown;
  if (row.kind === 'repo') return { kind: 'repo', key: row.id, level: 1, shown, repo: row };
  let flat = topRows.get(shown);
  if (flat === undefined) {
    flat = { kind: 'entry', key: row.entry.id, level: 1, entry: row.entry, shown, repo: null };
    topRows.set(shown, flat);
  }
  return flat;
}

function pushEntry(out: FlatRow[], entry: ScanItem, level: number, shown: ShownRow | null, repo: RepoRow | null, expanded: ReadonlySet<string>) {
  out.push({ kind: 'entry', key: entry.id, level, entry, shown, repo });
  if (!expanded.has(entry.id)) return;
  out.push({ kind: 'reasons', key: `reasons:${entry.id}`, level: level + 1, entry });
  for (const item of entry.items) out.push({ kind: 'item', key: `item:${item.id}`, level: level + 1, entry, item });
}

/** What the list draws, in order, each row with its level. */
export function flatRows(rows: readonly ShownRow[], expanded: ReadonlySet<string>, sort: SortOrder): FlatRow[] {
  const out: FlatRow[] = [];
  const anyOpen = expanded.size > 0;
  for (const shown of rows) {
    const { row } = shown;
    if (row.kind === 'entry') {
      const { entry } = row;
      if (anyOpen && expanded.has(entry.id)) {
        pushEntry(out, entry, 1, shown, null, expanded);
        continue;
      }
      // A closed entry row: the same flat row for the same shown row.
      out.push(closedRow(shown));
      continue;
    }
    out.push(closedRow(shown));
    if (!anyOpen || !expanded.has(row.id)) continue;
    for (const member of memberOrder(shown, sort)) pushEntry(out, member, 2, null, row, expanded);
  }
  return out;
}

/**
 * `flatRows(rows, expanded, sort)`; with nothing open, a list of rows made
 * from `last.rows` by edits (noteSources) copies the flat rows of the places
 * kept from `last.flat` and notes that it was made from it.
 */
export function followFlatRows(
  rows: readonly ShownRow[],
  expanded: ReadonlySet<string>,
  sort: SortOrder,
  last: { rows: readonly ShownRow[]; flat: readonly FlatRow[] } | null,
): FlatRow[] {
  // With nothing open each row is one flat row (a list with one open has more flat rows than rows).
  const sources = last === null || expanded.size > 0 || last.flat.length !== last.rows.length ? null : sourcesFrom(rows, last.rows);
  if (last === null || sources === null) return flatRows(rows, expanded, sort);
  const flat = followEdits(last.flat, sources, (index) => closedRow(rows[index]));
  noteSources(flat, last.flat, sources);
  return flat;
}

/** The bytes a row's size bar is measured against: the largest of the first 50 rows shown, at least 1. */
export function barScale(rows: readonly ShownRow[]): number {
  let largest = 1;
  for (let index = 0; index < rows.length && index < 50; index++) largest = Math.max(largest, rowBytes(rows[index].row));
  return largest;
}

/** Repository rows the search lets through only by some of their members. */
export const partialRepos = (rows: readonly ShownRow[]): string[] =>
  rows.filter((shown) => shown.partial).map((shown) => shown.row.id);
