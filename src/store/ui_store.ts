// The main window's store: findings with their totals and order, the user's
// selection, scan progress, screen and scope, open sheets, settings and the
// clean history. Snapshots and scan batches enter through `hydrate` and
// `applyBatches`, which update totals per entry, re-sort only what moved and
// publish once; maps and sets are mutated in place and signalled through the
// `version` and `selVersion` counters. Each engine's entries in order are
// kept as a list of their own, edited in place of the entries that changed,
// with the edits that led to it (`listEdits`) for views that follow them.

import type {
  DiskInfo,
  Engine,
  IndexSnapshot,
  JournalEntry,
  Motion,
  Phase,
  Risk,
  ScanBatch,
  ScanItem,
  ScanSubItem,
  Screen,
  SelectionScope,
  Settings,
  SettingsReply,
  Theme,
} from '../lib/records';
import type { ListEdit } from '../lib/list_edit';
import { createStore, type Store } from './create_store';

export type { ListEdit } from '../lib/list_edit';

export const RISKS: readonly Risk[] = ['safe', 'your_call', 'careful', 'protected'];
export const ENGINES: readonly Engine[] = ['projects', 'caches', 'system', 'apps', 'files'];
export const riskRank: Record<Risk, number> = { safe: 0, your_call: 1, careful: 2, protected: 3 };
export const scopeRisks: Record<SelectionScope, readonly Risk[]> = {
  safe: ['safe'],
  call: ['your_call'],
  all: ['safe', 'your_call', 'careful'],
};

export interface Total {
  bytes: number;
  count: number;
}

export interface EngineStats extends Total {
  entries: number;
  byRisk: Record<Risk, Total>;
}

export interface ScanStats {
  byRisk: Record<Risk, Total>;
  byEngine: Record<Engine, EngineStats>;
  reclaimable: number;
}

/** The feedback form's draft, kept while the sheet is closed. */
export interface FeedbackDraft {
  kind: 'bug' | 'idea';
  title: string;
  details: string;
  system: boolean;
  lastScan: boolean;
  reply: boolean;
  replyTo: string;
}

export interface ItemRef {
  item: ScanSubItem;
  entryId: string;
}

/** How many edits of each engine's list are kept for `listEdits`. */
const LIST_EDITS_KEPT = 64;

export interface UiState {
  entries: Map<string, ScanItem>;
  items: Map<string, ItemRef>;
  order: string[];
  /** Each engine's entries in the order of `order`. */
  lists: Record<Engine, readonly ScanItem[]>;
  version: number;
  stats: ScanStats;
  disk: DiskInfo | null;
  sample: boolean;
  phase: Phase;
  filesScanned: number;
  elapsedMs: number;
  scanId: number;
  updatedAt: number | null;
  live: boolean;
  selected: Set<string>;
  selVersion: number;
  selectedBytes: number;
  touched: Set<string>;
  expanded: Set<string>;
  screen: Screen;
  backTo: Screen;
  scope: SelectionScope;
  theme: Theme;
  motion: Motion;
  historyPulse: number;
  toast: { id: number; text: string } | null;
  perfHud: boolean;
  settings: Settings | null;
  settingsInfo: SettingsReply | null;
  setupShow: boolean;
  setupSeen: boolean;
  icons: Record<string, string>;
  aboutId: string | null;
  planOpen: boolean;
  historyOpen: boolean;
  feedbackOpen: null | 'bug' | 'idea';
  feedbackDraft: FeedbackDraft | null;
  history: JournalEntry[];
  /** `history` holds the core's answer (until then it is empty, not known to be). */
  historyKnown: boolean;
}

const riskTotals = (): Record<Risk, Total> => ({
  safe: { bytes: 0, count: 0 },
  your_call: { bytes: 0, count: 0 },
  careful: { bytes: 0, count: 0 },
  protected: { bytes: 0, count: 0 },
});

export function emptyStats(): ScanStats {
  const engine = (): EngineStats => ({ bytes: 0, count: 0, entries: 0, byRisk: riskTotals() });
  return {
    byRisk: riskTotals(),
    byEngine: { projects: engine(), caches: engine(), system: engine(), apps: engine(), files: engine() },
    reclaimable: 0,
  };
}

const copyRisks = (byRisk: Record<Risk, Total>): Record<Risk, Total> => ({
  safe: { ...byRisk.safe },
  your_call: { ...byRisk.your_call },
  careful: { ...byRisk.careful },
  protected: { ...byRisk.protected },
});

const copyEngine = (engine: EngineStats): EngineStats => ({ ...engine, byRisk: copyRisks(engine.byRisk) });

const copyStats = (stats: ScanStats): ScanStats => ({
  byRisk: copyRisks(stats.byRisk),
  byEngine: {
    projects: copyEngine(stats.byEngine.projects),
    caches: copyEngine(stats.byEngine.caches),
    system: copyEngine(stats.byEngine.system),
    apps: copyEngine(stats.byEngine.apps),
    files: copyEngine(stats.byEngine.files),
  },
  reclaimable: stats.reclaimable,
});

/** Whether two values parsed from JSON (or built like them) hold the same data. */
export function sameValue(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false;
  if (Array.isArray(a)) {
    if (!Array.isArray(b) || a.length !== b.length) return false;
    for (let index = 0; index < a.length; index++) if (!sameValue(a[index], b[index])) return false;
    return true;
  }
  if (Array.isArray(b)) return false;
  const x = a as Record<string, unknown>;
  const y = b as Record<string, unknown>;
  let count = 0;
  for (const key in x) {
    if (!Object.hasOwn(x, key)) continue;
    if (!Object.hasOwn(y, key) || !sameValue(x[key], y[key])) return false;
    count += 1;
  }
  for (const key in y) if (Object.hasOwn(y, key)) count -= 1;
  return count === 0;
}

export const isSelectable = (item: Pick<ScanSubItem, 'risk'>): boolean => item.risk !== 'protected';

/** false when none of the entry's selectable items is selected, true when all are, else "mixed". */
export function entrySelection(entry: ScanItem, selected: ReadonlySet<string>): boolean | 'mixed' {
  return selectionState([entry], selected);
}

export function selectionState(entries: readonly ScanItem[], selected: ReadonlySet<string>): boolean | 'mixed' {
  let on = 0;
  let off = 0;
  for (const entry of entries) {
    for (const item of entry.items) {
      if (!isSelectable(item)) continue;
      if (selected.has(item.id)) on += 1;
      else off += 1;
    }
  }
  if (on === 0) return false;
  return off === 0 ? true : 'mixed';
}

export function scopeBytes(stats: ScanStats, scope: SelectionScope): number {
  return scopeRisks[scope].reduce((sum, risk) => sum + stats.byRisk[risk].bytes, 0);
}

export function scopeValue(stats: ScanStats, scope: SelectionScope): { value: number; now: number; found: number } {
  const bytes = scopeBytes(stats, scope);
  return { value: bytes, now: bytes, found: scopeBytes(stats, 'all') };
}

export interface UiStoreOptions {
  settings: Settings | null;
  theme: Theme;
  motion: Motion;
  now?: () => number;
}

export type UiStore = Store<UiState> & ReturnType<typeof uiActions>;

export function createUiStore(options: UiStoreOptions): UiStore {
  const settings = options.settings;
  const store = createStore<UiState>({
    entries: new Map(),
    items: new Map(),
    order: [],
    lists: { projects: [], caches: [], system: [], apps: [], files: [] },
    version: 0,
    stats: emptyStats(),
    disk: null,
    sample: true,
    phase: 'idle',
    filesScanned: 0,
    elapsedMs: 0,
    scanId: 0,
    updatedAt: null,
    live: settings?.live ?? true,
    selected: new Set(),
    selVersion: 0,
    selectedBytes: 0,
    touched: new Set(),
    expanded: new Set(),
    screen: 'overview',
    backTo: 'overview',
    scope: 'safe',
    theme: options.theme,
    motion: options.motion,
    historyPulse: 0,
    toast: null,
    perfHud: false,
    settings,
    settingsInfo: null,
    setupShow: settings !== null && !settings.setupDone,
    setupSeen: false,
    icons: {},
    aboutId: null,
    planOpen: false,
    historyOpen: false,
    feedbackOpen: null,
    feedbackDraft: null,
    history: [],
    historyKnown: false,
  });
  return Object.assign(store, uiActions(store, options.now ?? Date.now));
}

function uiActions(store: Store<UiState>, now: () => number) {
  const state = () => store.get();
  // Bookkeeping outside the published state.
  const firstSeen = new Map<string, number>();
  const arrival = new Map<string, number>();
  // Entries per repository of each engine: an engine counts a repository once.
  const repoEntries = new Map<Engine, Map<string, number>>(ENGINES.map((engine) => [engine, new Map()]));
  // How many repositories of each engine hold two entries or more.
  const sharedRepos = new Map<Engine, number>(ENGINES.map((engine) => [engine, 0]));
  const stats = emptyStats();
  let arrivals = 0;
  let selectedBytes = 0;
  // Selected items by risk and by engine, kept with every select and deselect.
  const selectedByRisk: Record<Risk, number> = { safe: 0, your_call: 0, careful: 0, protected: 0 };
  const selectedByEngine = new Map<Engine, Total>(ENGINES.map((engine) => [engine, { bytes: 0, count: 0 }]));
  let moved = new Set<string>();
  // Entries changed since the last publish: the version in the published lists and its arrival, or null when new.
  let listed = new Map<string, { entry: ScanItem; arrival: number } | null>();
  // The edits of each engine's list, the newest last, each with the number of the list it made.
  const edits = new Map<Engine, { made: number; edit: ListEdit | null }[]>(ENGINES.map((engine) => [engine, []]));
  // The number of each published list (they count up across engines).
  const listNumbers = new WeakMap<readonly ScanItem[], number>();
  let listCount = 0;
  let removedAny = false;
  let movedKnown = false;
  let statsDirty = false;
  let selDirty = false;

  const select = (item: ScanSubItem, engine: Engine) => {
    const { selected } = state();
    if (selected.has(item.id)) return;
    selected.add(item.id);
    selectedBytes += item.bytes;
    selectedByRisk[item.risk] += 1;
    const tally = selectedByEngine.get(engine) as Total;
    tally.bytes += item.bytes;
    tally.count += 1;
    selDirty = true;
  };
  const deselect = (item: ScanSubItem, engine: Engine) => {
    if (!state().selected.delete(item.id)) return;
    selectedBytes -= item.bytes;
    selectedByRisk[item.risk] -= 1;
    const tally = selectedByEngine.get(engine) as Total;
    tally.bytes -= item.bytes;
    tally.count -= 1;
    selDirty = true;
  };

  const addTotals = (entry: ScanItem, sign: 1 | -1) => {
    const engine = stats.byEngine[entry.engine];
    for (const item of entry.items) {
      const whole = stats.byRisk[item.risk];
      whole.bytes += sign * item.bytes;
      whole.count += sign;
      const own = engine.byRisk[item.risk];
      own.bytes += sign * item.bytes;
      own.count += sign;
      if (item.risk !== 'protected') {
        engine.bytes += sign * item.bytes;
        engine.count += sign;
        stats.reclaimable += sign * item.bytes;
      }
    }
    const repo = entry.checkout?.repo;
    if (repo) {
      const counts = repoEntries.get(entry.engine) as Map<string, number>;
      const before = counts.get(repo) ?? 0;
      const after = before + sign;
      if (after <= 0) counts.delete(repo);
      else counts.set(repo, after);
      if ((before < 2) !== (after < 2)) sharedRepos.set(entry.engine, (sharedRepos.get(entry.engine) as number) + (after >= 2 ? 1 : -1));
      if ((before === 0 && after === 1) || (before === 1 && after <= 0)) engine.entries += sign;
    } else {
      engine.entries += sign;
    }
    statsDirty = true;
  };

  /** Deselects an item of an entry sent again, noting its risk rank in `remembered` (kept for an entry the user chose in) when it was selected. */
  const unselect = (item: ScanSubItem, engine: Engine, remembered: Map<string, number> | null) => {
    if (remembered !== null && state().selected.has(item.id)) remembered.set(item.id, riskRank[item.risk]);
    deselect(item, engine);
  };

  /** Selects an item of an entry sent again: a safe one on a preselecting scan, or the user's choice when it grew no riskier. */
  const reselect = (item: ScanSubItem, engine: Engine, remembered: Map<string, number> | null, preselect: boolean) => {
    if (remembered === null) {
      if (preselect && item.risk === 'safe') select(item, engine);
    } else {
      const before = remembered.get(item.id);
      if (before !== undefined && isSelectable(item) && riskRank[item.risk] <= before) select(item, engine);
    }
  };

  /**
   * An entry sent again with the same content as the one held (a rescan sends
   * every finding anew, most of them unchanged): the held object stays, with
   * its place in the lists and its totals; the selection is made again just as
   * for a changed entry.
   */
  const upsertSame = (old: ScanItem, preselect: boolean) => {
    const remembered = state().touched.has(old.id) ? new Map<string, number>() : null;
    for (const item of old.items) unselect(item, old.engine, remembered);
    for (const item of old.items) reselect(item, old.engine, remembered, preselect);
    // The totals are published again, as after any entry sent.
    statsDirty = true;
  };

  const upsert = (entry: ScanItem, preselect: boolean) => {
    const { entries, items, touched } = state();
    const old = entries.get(entry.id);
    if (old !== undefined && sameValue(old, entry)) {
      upsertSame(old, preselect);
      return;
    }
    if (!listed.has(entry.id)) listed.set(entry.id, old === undefined ? null : { entry: old, arrival: arrival.get(entry.id) ?? 0 });
    const isTouched = touched.has(entry.id);
    // Risk ranks of the items that were selected, for an entry whose selection is the user's.
    const remembered = isTouched ? new Map<string, number>() : null;
    if (old !== undefined) {
      addTotals(old, -1);
      for (const item of old.items) {
        unselect(item, old.engine, remembered);
        items.delete(item.id);
      }
      const wasLast = old.risk === 'protected';
      const isLast = entry.risk === 'protected';
      if (old.bytes !== entry.bytes || old.name !== entry.name || wasLast !== isLast) {
        moved.add(entry.id);
        movedKnown = true;
      }
    } else {
      moved.add(entry.id);
      firstSeen.set(entry.id, now());
      arrival.set(entry.id, arrivals++);
    }
    entries.set(entry.id, entry);
    addTotals(entry, 1);
    for (const item of entry.items) {
      items.set(item.id, { item, entryId: entry.id });
      reselect(item, entry.engine, remembered, preselect);
    }
  };

  const remove = (id: string) => {
    const { entries, items } = state();
    const old = entries.get(id);
    if (old === undefined) return;
    if (!listed.has(id)) listed.set(id, { entry: old, arrival: arrival.get(id) ?? 0 });
    addTotals(old, -1);
    for (const item of old.items) {
      deselect(item, old.engine);
      items.delete(item.id);
    }
    entries.delete(id);
    firstSeen.delete(id);
    arrival.delete(id);
    moved.delete(id);
    removedAny = true;
  };

  /** The list order before arrival: protected entries last, then larger first, then by name. */
  const rankedByKey = (x: ScanItem, y: ScanItem): number => {
    const lastX = x.risk === 'protected' ? 1 : 0;
    const lastY = y.risk === 'protected' ? 1 : 0;
    if (lastX !== lastY) return lastX - lastY;
    if (x.bytes !== y.bytes) return y.bytes - x.bytes;
    if (x.name !== y.name) return x.name < y.name ? -1 : 1;
    return 0;
  };

  /** The list order: by key, then in arrival order. */
  const ranked = (x: ScanItem, arrivedX: number, y: ScanItem, arrivedY: number): number => rankedByKey(x, y) || arrivedX - arrivedY;

  const before = (a: string, b: string): number => {
    const { entries } = state();
    return ranked(entries.get(a) as ScanItem, arrival.get(a) ?? 0, entries.get(b) as ScanItem, arrival.get(b) ?? 0);
  };

  /** When an entry of a published list arrived (the changed ones as they were published). */
  const arrivedListed = (entry: ScanItem): number => {
    const was = listed.get(entry.id);
    return was !== undefined && was !== null && was.entry === entry ? was.arrival : (arrival.get(entry.id) ?? 0);
  };

  /** The first place in `list` whose entry does not rank before `entry` (arrived at `arrived`). */
  const placeIn = (list: readonly ScanItem[], entry: ScanItem, arrived: number, from = 0): number => {
    let low = from;
    let high = list.length;
    while (low < high) {
      const middle = (low + high) >>> 1;
      const other = list[middle];
      if ((rankedByKey(other, entry) || arrivedListed(other) - arrived) < 0) low = middle + 1;
      else high = middle;
    }
    return low;
  };

  /**
   * Each engine's list after the changes since the last publish, and its
   * edit: the changed entries' published versions are found by binary search
   * and taken out, their current versions put in by binary search. An engine
   * where most changed takes its entries from `order` (the edit is null).
   */
  const relist = (order: readonly string[]): Partial<Record<Engine, { list: readonly ScanItem[]; edit: ListEdit | null }>> => {
    const { entries, lists } = state();
    const gone = new Map<Engine, { entry: ScanItem; arrival: number }[]>();
    const come = new Map<Engine, ScanItem[]>();
    for (const [id, was] of listed) {
      if (was !== null) {
        const leaving = gone.get(was.entry.engine);
        if (leaving === undefined) gone.set(was.entry.engine, [was]);
        else leaving.push(was);
      }
      const now = entries.get(id);
      if (now === undefined) continue;
      const arriving = come.get(now.engine);
      if (arriving === undefined) come.set(now.engine, [now]);
      else arriving.push(now);
    }
    const changed: Partial<Record<Engine, { list: readonly ScanItem[]; edit: ListEdit | null }>> = {};
    for (const engine of ENGINES) {
      const leaving = gone.get(engine) ?? [];
      const arriving = come.get(engine) ?? [];
      if (leaving.length === 0 && arriving.length === 0) continue;
      const list = lists[engine];
      const whole = (): readonly ScanItem[] => {
        const mine: ScanItem[] = [];
        for (const id of order) {
          const entry = entries.get(id) as ScanItem;
          if (entry.engine === engine) mine.push(entry);
        }
        return mine;
      };
      // Binary searches pay while fewer than half the entries after changed.
      if ((leaving.length + arriving.length) * 2 > list.length + arriving.length && leaving.length + arriving.length > 64) {
        changed[engine] = { list: whole(), edit: null };
        continue;
      }
      const dropped = leaving.map((was) => placeIn(list, was.entry, was.arrival));
      // Every published version is where its rank says (else the list is taken whole).
      if (dropped.some((at, index) => list[at] !== leaving[index].entry)) {
        changed[engine] = { list: whole(), edit: null };
        continue;
      }
      // An entry sent again with the same rank takes the place of its published version (no search).
      const samePlace = new Map<string, number>();
      leaving.forEach((was, index) => {
        const now = entries.get(was.entry.id);
        if (now !== undefined && now.engine === engine && rankedByKey(was.entry, now) === 0 && arrival.get(now.id) === was.arrival) samePlace.set(now.id, dropped[index]);
      });
      dropped.sort((a, b) => a - b);
      // Every entry sent again in its own place (a scan sending what it found before): the list after is
      // the list before with those places replaced, one copy and no search.
      if (samePlace.size === arriving.length && samePlace.size === leaving.length) {
        const next = list.slice();
        for (const entry of arriving) next[samePlace.get(entry.id) as number] = entry;
        changed[engine] = { list: next, edit: { dropped, inserted: dropped.slice() } };
        continue;
      }
      // The list is in the order of the published versions, so a current version's place in it is found
      // among them too; the list after is copied from it in one pass, skipping the places dropped.
      const incoming = arriving.map((entry) => ({ entry, arrived: arrival.get(entry.id) ?? 0 }));
      incoming.sort((a, b) => ranked(a.entry, a.arrived, b.entry, b.arrived));
      const next: ScanItem[] = [];
      const inserted: number[] = [];
      let from = 0;
      let drop = 0;
      const copyTo = (end: number) => {
        for (; from < end; from++) {
          if (drop < dropped.length && dropped[drop] === from) drop++;
          else next.push(list[from]);
        }
      };
      let at = 0;
      for (const { entry, arrived } of incoming) {
        at = samePlace.get(entry.id) ?? placeIn(list, entry, arrived, at);
        copyTo(Math.max(at, from));
        inserted.push(next.length);
        next.push(entry);
      }
      copyTo(list.length);
      changed[engine] = { list: next, edit: { dropped, inserted } };
    }
    return changed;
  };

  /**
   * The new order: a full sort when much moved; otherwise the moved entries,
   * sorted, are inserted into the rest by binary search, so a batch costs
   * comparisons for its own entries only (plus copying the id list).
   */
  const reorder = (): string[] => {
    const { entries, order } = state();
    if (moved.size * 4 > entries.size) return [...entries.keys()].sort(before);
    const rest = removedAny || movedKnown ? order.filter((id) => entries.has(id) && !moved.has(id)) : order;
    const incoming = [...moved].sort(before);
    const segments: string[][] = [];
    let from = 0;
    for (const id of incoming) {
      let low = from;
      let high = rest.length;
      while (low < high) {
        const middle = (low + high) >>> 1;
        if (before(rest[middle], id) <= 0) low = middle + 1;
        else high = middle;
      }
      segments.push(rest.slice(from, low), [id]);
      from = low;
    }
    segments.push(rest.slice(from));
    // One level of flattening: no argument list as long as the moved entries.
    return segments.flat();
  };

  const publish = (extra: Partial<UiState> = {}, forceSelection = false) => {
    const current = state();
    const patch: Partial<UiState> = { ...extra };
    if (moved.size > 0 || removedAny) patch.order = reorder();
    if (listed.size > 0) {
      const changed = relist(patch.order ?? current.order);
      const next = { ...current.lists };
      for (const engine of ENGINES) {
        const change = changed[engine];
        if (change === undefined) continue;
        next[engine] = change.list;
        listNumbers.set(change.list, ++listCount);
        const log = edits.get(engine) as { made: number; edit: ListEdit | null }[];
        log.push({ made: listCount, edit: change.edit });
        if (log.length > LIST_EDITS_KEPT) log.splice(0, log.length - LIST_EDITS_KEPT);
      }
      patch.lists = next;
      listed = new Map();
    }
    if (statsDirty || forceSelection) {
      patch.stats = copyStats(stats);
      patch.version = current.version + 1;
    }
    if (selDirty || forceSelection) {
      patch.selectedBytes = selectedBytes;
      patch.selVersion = current.selVersion + 1;
    }
    moved = new Set();
    removedAny = false;
    movedKnown = false;
    statsDirty = false;
    selDirty = false;
    store.set(patch);
  };

  const keepKnownSizes = (entry: ScanItem): ScanItem => {
    const old = state().entries.get(entry.id);
    if (old === undefined) return entry;
    const oldItems = new Map(old.items.map((item) => [item.id, item.bytes]));
    return {
      ...entry,
      bytes: old.bytes,
      items: entry.items.map((item) => ({ ...item, bytes: oldItems.get(item.id) ?? 0 })),
    };
  };

  const entryOfItem = (itemId: string) => state().items.get(itemId);
  const engineOf = (ref: ItemRef): Engine => (state().entries.get(ref.entryId) as ScanItem).engine;

  function toggleEntries(ids: readonly string[]) {
    const { entries, selected, touched } = state();
    const chosen = ids.map((id) => entries.get(id)).filter((entry): entry is ScanItem => entry !== undefined);
    const selectable = chosen.flatMap((entry) => entry.items.filter(isSelectable).map((item) => ({ item, engine: entry.engine })));
    const allOn = selectable.length > 0 && selectable.every(({ item }) => selected.has(item.id));
    for (const { item, engine } of selectable) (allOn ? deselect : select)(item, engine);
    for (const entry of chosen) touched.add(entry.id);
    publish({}, true);
  }

  return {
    /** Draws a snapshot; preselects Safe items only when it is fresh. */
    hydrate(snapshot: IndexSnapshot, fresh = false, filesScanned = 0) {
      for (const entry of snapshot.entries) upsert(entry, fresh);
      const extra: Partial<UiState> = {
        disk: snapshot.disk,
        updatedAt: snapshot.updatedAtMs ? snapshot.updatedAtMs : null,
        sample: snapshot.sample,
      };
      if (fresh) Object.assign(extra, { phase: 'done', filesScanned });
      publish(extra);
    },

    /** Applies scan batches in arrival order and publishes once. */
    applyBatches(batches: readonly ScanBatch[]) {
      let { scanId, phase, filesScanned, elapsedMs, updatedAt, disk } = state();
      for (const batch of batches) {
        if (batch.scanId < scanId) continue;
        scanId = batch.scanId;
        const discover = batch.progress.phase === 'discover';
        for (const entry of batch.upserts) upsert(discover ? keepKnownSizes(entry) : entry, true);
        for (const id of batch.removals) remove(id);
        phase = batch.progress.phase;
        filesScanned = batch.progress.filesScanned;
        elapsedMs = batch.progress.elapsedMs;
        if (phase === 'done') updatedAt = now();
        if (batch.disk) disk = batch.disk;
      }
      publish({ scanId, phase, filesScanned, elapsedMs, updatedAt, disk });
    },

    toggleEntry(id: string) {
      toggleEntries([id]);
    },

    toggleEntries,

    toggleItem(itemId: string) {
      const ref = entryOfItem(itemId);
      if (ref === undefined || !isSelectable(ref.item)) return;
      (state().selected.has(itemId) ? deselect : select)(ref.item, engineOf(ref));
      state().touched.add(ref.entryId);
      publish({}, true);
    },

    setItems(itemIds: readonly string[], on: boolean) {
      for (const itemId of itemIds) {
        const ref = entryOfItem(itemId);
        if (ref === undefined || !isSelectable(ref.item)) continue;
        (on ? select : deselect)(ref.item, engineOf(ref));
        state().touched.add(ref.entryId);
      }
      publish({}, true);
    },

    toggleExpanded(id: string) {
      const expanded = new Set(state().expanded);
      if (!expanded.delete(id)) expanded.add(id);
      store.set({ expanded });
    },

    setScreen(screen: Screen) {
      const current = state().screen;
      store.set(screen === 'settings' && current !== 'settings' ? { screen, backTo: current } : { screen });
    },

    setScope(scope: SelectionScope) {
      store.set({ scope });
    },

    showToast(text: string) {
      store.set({ toast: { id: now(), text } });
    },

    /** How many selected items there are of each risk (a copy). */
    selectedByRisk(): Record<Risk, number> {
      return { ...selectedByRisk };
    },

    /** The selected items of one engine's entries: how many and their bytes (a copy). */
    engineSelection(engine: Engine): Total {
      return { ...(selectedByEngine.get(engine) as Total) };
    },

    /** How many repositories hold two entries or more of `engine` now. */
    sharedRepos(engine: Engine): number {
      return sharedRepos.get(engine) as number;
    },

    /** How many entries of `engine` share the repository `repo` now. */
    repoEntries(engine: Engine, repo: string): number {
      return repoEntries.get(engine)?.get(repo) ?? 0;
    },

    /**
     * The edits that lead from `since` (a list of `engine` published before)
     * to its list now, oldest first; null when they are not known (a list
     * not of this engine, too many edits ago, or rebuilt whole since).
     */
    listEdits(engine: Engine, since: readonly ScanItem[]): ListEdit[] | null {
      if (since === state().lists[engine]) return [];
      const made = listNumbers.get(since);
      const log = edits.get(engine) as { made: number; edit: ListEdit | null }[];
      const at = log.findIndex((step) => step.made === made);
      if (made === undefined || at < 0) return null;
      const after = log.slice(at + 1);
      return after.every((step) => step.edit !== null) ? after.map((step) => step.edit as ListEdit) : null;
    },

    /** When an entry first arrived (page clock, ms). */
    firstSeenAt(id: string): number | undefined {
      return firstSeen.get(id);
    },
  };
}
