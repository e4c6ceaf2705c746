// The plan sheet's pure parts: the draft plan drawn from the page's own data,
// the kinds of rows with their labels, the primary button's label, when the
// plan may be applied, and the texts of the header and the introduction.

import { countNoun, sizeText } from '../lib/format';
import type { Engine, FreeAfter, Plan, PlanItem, Risk, ScanItem, ScanSubItem } from '../lib/records';
import { freeAfterWords } from '../sheets/texts';
import { tickCounts, type TickCounts, type TickState } from '../screens/engine/tick';

/** A row of the plan: a core's `PlanItem`, or a draft row without the facts only the core knows. */
export type PlanRow = Omit<PlanItem, 'isDir' | 'inside'> & { isDir?: boolean; inside?: number };

/** A plan as the sheet shows it: the core's, or the draft (id -1, no hash). */
export type SheetPlan = Omit<Plan, 'items'> & { items: PlanRow[] };

export const isCommand = (row: Pick<PlanRow, 'id'>): boolean => row.id.startsWith('cmd:');

/** The largest first, then by id in code-unit order. */
const bySize = (a: PlanRow, b: PlanRow): number => (a.bytes !== b.bytes ? b.bytes - a.bytes : a.id < b.id ? -1 : a.id > b.id ? 1 : 0);

export interface DraftSource {
  items: ReadonlyMap<string, { item: ScanSubItem; entryId: string }>;
  entries: ReadonlyMap<string, ScanItem>;
}

/**
 * A row of the draft: a plan row's fields and, kept beside them (not one of
 * them: the core's check answers the same fields), the engine of the item's
 * entry as the draft found it, so that a walk over the plan needs no look-up
 * in the store for each row.
 */
class DraftRow implements PlanRow {
  id: string;
  path: string;
  project: string;
  bytes: number;
  risk: Risk;
  reasons: string[];
  restore: string | null;
  readonly #engine: Engine | null;

  constructor(item: ScanSubItem, entry: ScanItem | undefined) {
    this.id = item.id;
    this.path = item.path;
    this.project = entry?.name ?? '';
    this.bytes = item.bytes;
    this.risk = item.risk;
    this.reasons = item.reasons;
    this.restore = item.restore;
    this.#engine = entry?.engine ?? null;
  }

  static engineOf(row: PlanRow): Engine | null | undefined {
    return row instanceof DraftRow ? row.#engine : undefined;
  }
}

/** The engine of a draft row's entry (null when the entry was gone); undefined for a row of the core's plan. */
export const draftEngine = (row: PlanRow): Engine | null | undefined => DraftRow.engineOf(row);

/** The plan the sheet shows before the core has checked anything: the selected items the store knows. */
export function draftPlan(ids: Iterable<string>, source: DraftSource): SheetPlan {
  // Command rows last, each part by size: a selection may hold tens of thousands of items.
  const rows: PlanRow[] = [];
  const commands: PlanRow[] = [];
  let totalBytes = 0;
  let needsTyped = false;
  for (const id of ids) {
    const ref = source.items.get(id);
    if (ref === undefined || ref.item.risk === 'protected') continue;
    const row = new DraftRow(ref.item, source.entries.get(ref.entryId));
    (isCommand(row) ? commands : rows).push(row);
    totalBytes += row.bytes;
    needsTyped ||= row.risk === 'careful';
  }
  rows.sort(bySize);
  commands.sort(bySize);
  for (const row of commands) rows.push(row);
  return { id: -1, hash: '', items: rows, blocked: [], totalBytes, needsTyped };
}

// White space at either end of the typed word, as the core strips it: ASCII
// white space and the Unicode space characters.
const SPACE = '[ \\t\\n\\v\\f\\r\\u0085\\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000]';
const EDGES = new RegExp(`^${SPACE}+|${SPACE}+$`, 'g');

/** The typed text, trimmed, equals "clean" in any ASCII letter case. */
export const typedWordOk = (typed: string): boolean => typed.replace(EDGES, '').replace(/[A-Z]/g, (c) => c.toLowerCase()) === 'clean';

/** The stage as `canApply` reads it. */
export interface ApplyGate {
  kind: string;
  plan?: SheetPlan;
  draft?: boolean;
  again?: unknown;
}

/** Only a checked plan with items, no check running, and the typed word when Careful items are in it. */
export function canApply(stage: ApplyGate, typed: string): boolean {
  if (stage.kind !== 'review' || stage.plan === undefined || stage.draft || (stage.again ?? null) !== null) return false;
  if (stage.plan.items.length === 0) return false;
  return !stage.plan.needsTyped || typedWordOk(typed);
}

/** The primary button: what applying the plan does. */
export function moveLabel(plan: SheetPlan, checking: boolean): string {
  if (checking) return 'Checking…';
  let commands = 0;
  let bytes = 0;
  for (const row of plan.items) {
    if (isCommand(row)) commands += 1;
    else bytes += row.bytes;
  }
  if (bytes === 0 && commands === 0) return 'Move to quarantine';
  if (commands === 0) return `Move ${sizeText(bytes)} to quarantine`;
  if (bytes === 0) return `Run ${countNoun(commands, 'command')}`;
  return `Move ${sizeText(bytes)}, run ${countNoun(commands, 'command')}`;
}

export type EntryKind =
  | 'command'
  | 'app'
  | 'docker'
  | 'device'
  | 'vm'
  | 'installer'
  | 'logs'
  | 'packages'
  | 'build'
  | 'cache'
  | 'video'
  | 'archive'
  | 'folder'
  | 'file';

export const kindLabels: Record<EntryKind, string> = {
  command: 'Tool command',
  app: 'App',
  docker: 'Docker',
  device: 'Simulator or emulator',
  vm: 'Virtual machine',
  installer: 'Installer or disk image',
  logs: 'Logs',
  packages: 'Packages',
  build: 'Build output',
  cache: 'Cache',
  video: 'Video',
  archive: 'Archive',
  folder: 'Folder',
  file: 'File',
};

const VM_EXTS = new Set(['utm', 'vmwarevm', 'pvm', 'vdi', 'vmdk', 'qcow2', 'vhdx', 'vhd']);
const INSTALLER_EXTS = new Set(['dmg', 'iso', 'pkg', 'xip', 'deb', 'rpm', 'msi', 'appimage', 'img']);
const PACKAGE_NAMES = new Set(['node_modules', 'vendor', 'pods', '.venv', 'venv', 'site-packages', 'bower_components', 'carthage', '.pnpm-store', '.yarn', 'packages']);
const BUILD_NAMES = new Set([
  'dist',
  'build',
  'out',
  'target',
  '.next',
  '.nuxt',
  '.svelte-kit',
  '.turbo',
  '.parcel-cache',
  'deriveddata',
  'obj',
  'bin',
  '.gradle',
  '.dart_tool',
  '__pycache__',
  'coverage',
]);
const VIDEO_EXTS = new Set(['mov', 'mp4', 'mkv', 'avi', 'm4v', 'webm']);
const ARCHIVE_EXTS = new Set(['zip', 'tar', 'gz', 'tgz', '7z', 'rar', 'xz', 'bz2']);

/** What a row is, for its glyph and label; the first rule that holds wins. */
export function entryKind(row: Pick<PlanRow, 'id' | 'path' | 'isDir'>, engine: Engine | null | undefined): EntryKind {
  if (isCommand(row)) return 'command';
  const trimmed = row.path.replace(/[/\\]+$/, '');
  const name = (trimmed.split(/[/\\]/).pop() ?? '').toLowerCase();
  const path = row.path.toLowerCase().replaceAll('\\', '/');
  const dot = name.lastIndexOf('.');
  const ext = dot > 0 ? name.slice(dot + 1) : null;
  if (ext === 'app') return 'app';
  if (name.includes('docker') || path.includes('com.docker') || path.includes('/.docker/') || path.endsWith('/.docker')) return 'docker';
  if (path.includes('coresimulator') || path.includes('devicesupport') || ext === 'avd' || path.includes('/.android/avd') || name.includes('simulator'))
    return 'device';
  if ((ext !== null && VM_EXTS.has(ext)) || path.includes('virtualbox vms') || path.includes('/parallels/')) return 'vm';
  if (ext !== null && INSTALLER_EXTS.has(ext)) return 'installer';
  if (name === 'logs' || ext === 'log') return 'logs';
  if (PACKAGE_NAMES.has(name)) return 'packages';
  if (BUILD_NAMES.has(name)) return 'build';
  if (name.includes('cache') || path.includes('/caches/') || path.includes('/.cache/') || engine === 'caches') return 'cache';
  if (ext !== null && VIDEO_EXTS.has(ext)) return 'video';
  if (ext !== null && ARCHIVE_EXTS.has(ext)) return 'archive';
  if (row.isDir === true || (row.isDir === undefined && ext === null)) return 'folder';
  return 'file';
}

/** The second half of a row's line: its kind, and for a checked folder what is inside. */
export function kindText(row: Pick<PlanRow, 'id' | 'isDir' | 'inside'>, kind: EntryKind): string {
  if (kind === 'command') return "Tool command · Can't be undone";
  const parts: string[] = [];
  if (kind !== 'folder' && kind !== 'file') parts.push(kindLabels[kind]);
  if (row.isDir === false || kind === 'file') parts.push('File');
  else if (row.isDir === true) {
    parts.push('Folder');
    const inside = row.inside ?? 0;
    if (inside === 1) parts.push('1 file or folder inside');
    else if (inside > 1) parts.push(`${countNoun(inside, 'file')} and folders inside`);
  } else if (kind === 'folder') parts.push('Folder');
  return parts.join(' · ');
}

/**
 * How long a move stays undoable: until Free now when cleans are freed by
 * hand, else until the time set in Settings (named when the settings are
 * known) or Free now, whichever comes first.
 */
function keptText(freeAfter: FreeAfter | null): string {
  if (freeAfter === 'manual') return 'You can undo it any time from History, and the space is freed only when you choose Free now there.';
  const after = freeAfter === null ? 'after the time set in Settings' : `after ${freeAfterWords[freeAfter]} (the time set in Settings)`;
  return `You can undo it from History until the space is freed: ${after} or when you press Free now there.`;
}

/**
 * The introduction's paragraphs for the ticked rows (and the draft note while
 * a draft shows); `inProject` tells the rows that belong to a project. One
 * walk over the rows: a plan may hold tens of thousands.
 */
export function introTexts(
  ticked: readonly PlanRow[],
  draft: boolean,
  freeAfter: FreeAfter | null,
  inProject: (row: PlanRow) => boolean = () => true,
): string[] {
  const texts: string[] = [];
  if (draft) texts.push('Checking each item: still there, unchanged, not in use, no links. Move turns on when the checks are done.');
  let moves = 0;
  let moveBytes = 0;
  const projects = new Set<string>();
  let loose = 0;
  let commandBytes = 0;
  const tools = new Set<string>();
  let commands = 0;
  for (const row of ticked) {
    if (isCommand(row)) {
      commands += 1;
      commandBytes += row.bytes;
      tools.add(row.project);
    } else {
      moves += 1;
      moveBytes += row.bytes;
      if (inProject(row)) projects.add(row.project);
      else loose += 1;
    }
  }
  if (moves > 0) {
    texts.push(
      `Moves ${sizeText(moveBytes)} from ${countNoun(projects.size + loose, 'place')} into Kestu's quarantine on this disk. Nothing is deleted. ${keptText(freeAfter)}`,
    );
  }
  if (commands > 0) {
    texts.push(
      `Runs ${countNoun(commands, 'tool command')} (${[...tools].join(', ')}) that free about ${sizeText(commandBytes)}. A command can't be undone; what it removes is downloaded again when needed.`,
    );
  }
  if (ticked.length === 0) texts.push('Nothing is ticked. Tick the items to clean, or close the plan.');
  return texts;
}

/** "checked just now", or "checking" / "checking again" with ": {checked} of {total}" once the total is known. */
export function checkText(again: { checked: number; total: number } | null, draft: boolean): string {
  if (again === null) return 'checked just now';
  const word = draft ? 'checking' : 'checking again';
  return again.total > 0 ? `${word}: ${again.checked} of ${again.total}` : word;
}

export const RISK_ORDER: readonly Risk[] = ['safe', 'your_call', 'careful'];

/** What is ticked of a plan's rows: per risk (with the ids its section's box ticks) and in all. */
export interface PlanTicks {
  all: TickCounts;
  risks: Partial<Record<Risk, TickState>>;
}

/** `tickState` of each risk's rows and of all rows, in one walk over the plan. */
export function planTicks(rows: readonly Pick<PlanRow, 'id' | 'bytes' | 'risk'>[], selected: ReadonlySet<string>): PlanTicks {
  const tally = new Map<Risk, { ids: string[]; n: number; bytes: number }>();
  for (const row of rows) {
    if (row.risk === 'protected') continue;
    let risk = tally.get(row.risk);
    if (risk === undefined) tally.set(row.risk, (risk = { ids: [], n: 0, bytes: 0 }));
    risk.ids.push(row.id);
    if (selected.has(row.id)) {
      risk.n += 1;
      risk.bytes += row.bytes;
    }
  }
  const risks: PlanTicks['risks'] = {};
  let n = 0;
  let of = 0;
  let bytes = 0;
  for (const [risk, counted] of tally) {
    risks[risk] = { ...tickCounts(counted.n, counted.ids.length, counted.bytes), ids: counted.ids };
    n += counted.n;
    of += counted.ids.length;
    bytes += counted.bytes;
  }
  return { all: tickCounts(n, of, bytes), risks };
}
