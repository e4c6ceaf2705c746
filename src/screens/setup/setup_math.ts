// The first-run setup's model: the steps and their stops, the initial stop
// on a log scale, the map items of a step with their fingerprint, the result
// line, the squarified treemap, the hour grid of the undo step, and the
// wheel and drag arithmetic of the reel. Pure.

import { countNoun, sizeText } from '../../lib/format';
import type { FreeAfter, Phase, ScanItem, Settings } from '../../lib/records';
import { freeAfterHours } from '../../lib/types';

export interface Stop {
  n: string;
  unit: string;
  words: string;
  value: number | FreeAfter;
}

export type StepKey = 'apps' | 'projects' | 'files' | 'undo';

export interface Step {
  key: StepKey;
  question: string;
  stops: Stop[];
}

const dayStop = (value: number): Stop => {
  if (value === 180) return { n: '6', unit: 'months', words: '6 months', value };
  if (value === 365) return { n: '1', unit: 'year', words: 'a year', value };
  if (value === 730) return { n: '2', unit: 'years', words: '2 years', value };
  return { n: String(value), unit: 'days', words: `${value} days`, value };
};

const sizeStop = (mb: number): Stop => {
  const gb = mb >= 1000;
  const n = String(gb ? mb / 1000 : mb);
  const unit = gb ? 'GB' : 'MB';
  return { n, unit, words: `${n} ${unit}`, value: mb };
};

const undoStops: Stop[] = [
  { n: '24', unit: 'hours', words: '24 hours', value: '24h' },
  { n: '72', unit: 'hours', words: '72 hours', value: '72h' },
  { n: '7', unit: 'days', words: '7 days', value: '7d' },
  { n: 'Always', unit: '', words: 'always', value: 'manual' },
];

/** The steps in order; the apps step only on macOS. */
export function setupSteps(mac: boolean): Step[] {
  const steps: Step[] = [
    { key: 'apps', question: 'An app counts as unused after', stops: [14, 21, 30, 60, 90, 180, 365, 730].map(dayStop) },
    { key: 'projects', question: 'A project counts as stale after', stops: [7, 14, 30, 60, 90, 180, 365].map(dayStop) },
    { key: 'files', question: 'A big file is at least', stops: [100, 250, 500, 1000, 2000, 5000, 10000].map(sizeStop) },
    { key: 'undo', question: 'You can undo a clean for', stops: undoStops },
  ];
  return mac ? steps : steps.filter((step) => step.key !== 'apps');
}

/** The current setting a step starts from. */
export function currentValue(step: StepKey, settings: Settings): number | FreeAfter {
  switch (step) {
    case 'apps':
      return settings.thresholds.unusedAppDays;
    case 'projects':
      return settings.thresholds.staleDays;
    case 'files':
      return settings.thresholds.bigFileMb;
    case 'undo':
      return settings.freeAfter;
  }
}

/** The initial stop: nearest on a log scale (first on a tie); for words, the equal stop or the first. */
export function pick(stops: readonly Stop[], current: number | FreeAfter): number {
  if (typeof current !== 'number') return Math.max(0, stops.findIndex((stop) => stop.value === current));
  const target = Math.log(Math.max(1, current));
  let best = 0;
  let bestGap = Number.POSITIVE_INFINITY;
  stops.forEach((stop, index) => {
    const gap = Math.abs(Math.log(stop.value as number) - target);
    if (gap < bestGap) {
      best = index;
      bestGap = gap;
    }
  });
  return best;
}

/** The settings with each step's chosen stop saved and the setup marked done. */
export function finishedSettings(settings: Settings, steps: readonly Step[], chosen: readonly number[]): Settings {
  const next: Settings = { ...settings, thresholds: { ...settings.thresholds }, setupDone: true };
  steps.forEach((step, index) => {
    const value = step.stops[chosen[index]].value;
    if (step.key === 'undo') next.freeAfter = value as FreeAfter;
    else if (step.key === 'apps') next.thresholds.unusedAppDays = value as number;
    else if (step.key === 'projects') next.thresholds.staleDays = value as number;
    else next.thresholds.bigFileMb = value as number;
  });
  return next;
}

/** One project a tile stands for: its days since last activity and the bytes that turn Safe once it is stale. */
export interface MapPart {
  v: number;
  safe: number;
}

export interface MapItem {
  id: string;
  name: string;
  v: number;
  bytes: number;
  kept: boolean;
  sub: string;
  /** Projects step: the checkouts the tile stands for (one, or all of a repository). */
  parts?: MapPart[];
}

export interface MapData {
  state: 'counting' | 'ready';
  items: MapItem[];
}

const APP_PREFIXES = ['apps:kept:', 'apps:app:', 'apps:in-use:'];

/** The reason the project engine adds when it keeps a Safe item back because the project was worked on lately. */
const RECENT_NOTE = 'Worked on ';

/**
 * The bytes of a project that the engine calls Safe once the project is
 * stale: its Safe items, and the items held at Your call only because the
 * project was worked on lately. Items at Your call for any other reason (no
 * lockfile, not a git repository, not in .gitignore) stay there.
 */
export function safeOnceStale(entry: Pick<ScanItem, 'items'>): number {
  let bytes = 0;
  for (const item of entry.items) {
    if (item.risk === 'safe' || (item.risk === 'your_call' && item.reasons.some((reason) => reason.startsWith(RECENT_NOTE)))) bytes += item.bytes;
  }
  return bytes;
}

const mapItem = (entry: ScanItem, step: Exclude<StepKey, 'undo'>): MapItem => {
  const kept = step === 'apps' && entry.id.startsWith('apps:kept:');
  const v = step === 'files' ? entry.bytes / 1_000_000 : kept ? -1 : (entry.lastActiveDays ?? -1);
  const size = sizeText(entry.bytes);
  const sub = entry.reasons.length > 0 ? `${entry.reasons[0]} · ${size}` : size;
  const item: MapItem = { id: entry.id, name: entry.name, v, bytes: entry.bytes, kept, sub };
  if (step === 'projects') item.parts = [{ v, safe: safeOnceStale(entry) }];
  return item;
};

/**
 * One tile for the checkouts of one repository, as every other place counts
 * them: named after the repository, as big as all of them, and lit while any
 * of them is stale (each checkout turns stale on its own).
 */
const repoItem = (repo: string, members: readonly ScanItem[]): MapItem => {
  const main = members.find((entry) => entry.checkout?.linked === false) ?? members[0];
  const parts = members.map((entry) => ({ v: entry.lastActiveDays ?? -1, safe: safeOnceStale(entry) }));
  const bytes = members.reduce((sum, entry) => sum + entry.bytes, 0);
  const size = sizeText(bytes);
  const sub = main.reasons.length > 0 ? `${main.reasons[0]} · ${size}` : size;
  return { id: `repo:${repo}`, name: main.checkout?.repoName ?? main.name, v: Math.max(...parts.map((part) => part.v)), bytes, kept: false, sub, parts };
};

/** The map items of a step from the store's entries (the undo step has none). */
export function mapData(step: StepKey, entries: Iterable<ScanItem>, phase: Phase): MapData {
  const items: MapItem[] = [];
  if (step !== 'undo') {
    const chosen: ScanItem[] = [];
    for (const entry of entries) {
      if (entry.engine !== step || entry.bytes === 0) continue;
      if (step === 'apps' && !APP_PREFIXES.some((prefix) => entry.id.startsWith(prefix))) continue;
      chosen.push(entry);
    }
    // Projects: the checkouts of one repository make one tile.
    const byRepo = new Map<string, ScanItem[]>();
    if (step === 'projects') {
      for (const entry of chosen) {
        const repo = entry.checkout?.repo;
        if (!repo) continue;
        const members = byRepo.get(repo);
        if (members === undefined) byRepo.set(repo, [entry]);
        else members.push(entry);
      }
    }
    for (const entry of chosen) {
      const repo = entry.checkout?.repo;
      const members = repo ? byRepo.get(repo) : undefined;
      if (repo === undefined || repo === null || members === undefined || members.length < 2) items.push(mapItem(entry, step));
      else if (members[0] === entry) items.push(repoItem(repo, members));
    }
  }
  return { state: items.length === 0 && phase !== 'done' ? 'counting' : 'ready', items };
}

/** "{state}:{count}:{h}": tells whether the map must be drawn again (also when what turns Safe changed). */
export function fingerprint(data: MapData): string {
  let h = 0;
  for (const item of data.items) {
    h = (h * 31 + item.bytes / 1e6 + item.v * 7 + item.id.length) % 1e12;
    for (const part of item.parts ?? []) h = (h * 31 + part.safe / 1e6 + part.v * 7) % 1e12;
  }
  return `${data.state}:${data.items.length}:${Math.round(h)}`;
}

export const isLit = (item: MapItem, stop: Stop): boolean => !item.kept && item.v >= (stop.value as number);

/**
 * What the result line adds up for a lit tile: its bytes, or for projects
 * the bytes that turn Safe in those of its checkouts that are stale.
 */
const litBytes = (item: MapItem, stop: Stop): number =>
  item.parts === undefined ? item.bytes : item.parts.reduce((sum, part) => (part.v >= (stop.value as number) ? sum + part.safe : sum), 0);

/** A piece of the result line; bold pieces are shown in bold. */
export interface Piece {
  text: string;
  bold?: boolean;
}

export interface ResultContext {
  mac: boolean;
  bigFileDays: number;
  /** The time the line is drawn. */
  now: number;
}

/** The date an undo window chosen now ends, in the locale's words. */
export const undoUntil = (now: number, hours: number): string =>
  new Date(now + hours * 3_600_000).toLocaleString(undefined, {
    weekday: 'short',
    day: 'numeric',
    month: 'short',
    hour: 'numeric',
    minute: '2-digit',
  });

export function resultLine(step: StepKey, stop: Stop, data: MapData, context: ResultContext): Piece[] {
  const lit = data.items.filter((item) => isLit(item, stop));
  const n = lit.length;
  const bytes = lit.reduce((sum, item) => sum + litBytes(item, stop), 0);
  switch (step) {
    case 'apps':
      if (data.state === 'counting') return [{ text: 'Counting your apps…' }];
      return n > 0
        ? [{ text: countNoun(n, 'app'), bold: true }, { text: ` on this Mac not used in ${stop.words} · ` }, { text: sizeText(bytes), bold: true }]
        : [{ text: 'No apps', bold: true }, { text: ` on this Mac unused for ${stop.words}` }];
    case 'projects':
      if (data.state !== 'ready' || data.items.length === 0)
        return [{ text: 'Build folders untouched for ' }, { text: stop.words, bold: true }, { text: ' become Safe to clean' }];
      return n > 0
        ? [
            { text: countNoun(n, 'project'), bold: true },
            { text: ` untouched for ${stop.words}: build folders become Safe · ` },
            { text: sizeText(bytes), bold: true },
          ]
        : [{ text: 'No projects', bold: true }, { text: ` untouched for ${stop.words}` }];
    case 'files':
      return [
        { text: 'Files of ' },
        { text: stop.words, bold: true },
        { text: ` or more, ${context.mac ? 'unopened' : 'not opened'} for ${context.bigFileDays} days, are listed for you` },
      ];
    case 'undo': {
      const hours = freeAfterHours[stop.value as FreeAfter];
      if (hours === null) return [{ text: 'Cleaned items stay until ' }, { text: 'you free them', bold: true }, { text: ' in History' }];
      return [{ text: 'A clean made now can be undone until ' }, { text: undoUntil(context.now, hours), bold: true }, { text: ', then it is deleted' }];
    }
  }
}

export const plainText = (pieces: readonly Piece[]): string => pieces.map((piece) => piece.text).join('');

/** The reel's text for assistive technology: "{n} {unit}. {result line}". */
export const sliderText = (stop: Stop, pieces: readonly Piece[]): string => `${`${stop.n} ${stop.unit}`.trim()}. ${plainText(pieces)}`;

// ---- Treemap ---------------------------------------------------------------

export const MAP_W = 496;
export const MAP_H = 436;
export const MAP_GAP = 4;

export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface Tile<T> extends Rect {
  item: T;
}

/** Tile weights: (max(bytes, 1) / 10^9)^0.65, raised to at least 1.2 % of their sum. */
export function tileWeights(bytes: readonly number[]): number[] {
  const raw = bytes.map((b) => (Math.max(b, 1) / 1e9) ** 0.65);
  const floor = 0.012 * raw.reduce((sum, w) => sum + w, 0);
  return raw.map((w) => Math.max(w, floor));
}

/** The worst aspect ratio of a row of areas laid along a side of length `side`. */
function worst(row: readonly number[], side: number): number {
  const sum = row.reduce((total, area) => total + area, 0);
  const max = Math.max(...row);
  const min = Math.min(...row);
  const s2 = side * side;
  return Math.max((s2 * max) / (sum * sum), (sum * sum) / (s2 * min));
}

/**
 * The squarified layout of `weights` (laid out largest first) over `box`:
 * each tile's area is its share of the box. Rows grow while the worst
 * aspect ratio of their tiles does not get worse. Answers the rectangles in
 * the order of `weights`.
 */
export function squarify(weights: readonly number[], box: Rect): Rect[] {
  const total = weights.reduce((sum, w) => sum + w, 0);
  const out: Rect[] = weights.map(() => ({ x: box.x, y: box.y, w: 0, h: 0 }));
  if (total <= 0 || box.w <= 0 || box.h <= 0) return out;
  const scale = (box.w * box.h) / total;
  const order = weights.map((w, index) => ({ area: w * scale, index })).sort((a, b) => b.area - a.area || a.index - b.index);
  let free = { ...box };
  let at = 0;
  while (at < order.length) {
    const side = Math.min(free.w, free.h);
    const row = [order[at]];
    let next = at + 1;
    while (next < order.length) {
      const areas = row.map((entry) => entry.area);
      if (worst([...areas, order[next].area], side) > worst(areas, side)) break;
      row.push(order[next]);
      next += 1;
    }
    const sum = row.reduce((total, entry) => total + entry.area, 0);
    const last = next >= order.length;
    if (free.w >= free.h) {
      // A column at the left, tiles stacked downwards.
      const width = last ? free.w : sum / free.h;
      let y = free.y;
      for (const entry of row) {
        const h = (entry.area / sum) * free.h;
        out[entry.index] = { x: free.x, y, w: width, h };
        y += h;
      }
      free = { x: free.x + width, y: free.y, w: free.w - width, h: free.h };
    } else {
      // A row at the top, tiles side by side.
      const height = last ? free.h : sum / free.w;
      let x = free.x;
      for (const entry of row) {
        const w = (entry.area / sum) * free.w;
        out[entry.index] = { x, y: free.y, w, h: height };
        x += w;
      }
      free = { x: free.x, y: free.y + height, w: free.w, h: free.h - height };
    }
    at = next;
  }
  return out;
}

/** The treemap of items over a `width` x `height` area with `gap` units between tiles. */
export function treemap<T extends { bytes: number }>(items: readonly T[], width = MAP_W, height = MAP_H, gap = MAP_GAP): Tile<T>[] {
  const rects = squarify(tileWeights(items.map((item) => item.bytes)), { x: 0, y: 0, w: width + gap, h: height + gap });
  return items.map((item, index) => {
    const r = rects[index];
    return { item, x: r.x, y: r.y, w: Math.max(0, r.w - gap), h: Math.max(0, r.h - gap) };
  });
}

/** What a tile of `w` x `h` map units shows: its name and size, its name alone, or nothing (the tooltip has both). */
export type TileLabel = 'both' | 'name' | 'none';

/**
 * A tile never shows a size without the name it belongs to: one too small for
 * a few letters of its name shows nothing, and is read from its tooltip.
 */
export function tileLabel(w: number, h: number): TileLabel {
  if (w >= 80 && h >= 44) return 'both';
  if (w >= 44 && h >= 24) return 'name';
  return 'none';
}

/** Narrow tiles take less padding, so a few more letters of the name fit. */
export const isCompactTile = (w: number): boolean => w < 72;

// ---- Hour grid -------------------------------------------------------------

export const GRID_DAYS = 8;
export const GRID_HOURS = 24;

export interface HourGrid {
  /** Row labels: "Today", then short weekday names. */
  days: string[];
  /** Index of the cell of the hour the grid is drawn in. */
  now: number;
  /** Lit cells: from now up to (not including) now + hours, or to the end for "manual". */
  lit: Set<number>;
}

export function hourGrid(drawnAt: number, hours: number | null): HourGrid {
  const drawn = new Date(drawnAt);
  const now = drawn.getHours();
  const end = GRID_DAYS * GRID_HOURS;
  const stop = hours === null ? end : Math.min(end, now + hours);
  const lit = new Set<number>();
  for (let cell = now; cell < stop; cell++) lit.add(cell);
  const days = ['Today'];
  for (let day = 1; day < GRID_DAYS; day++) {
    const date = new Date(drawn.getFullYear(), drawn.getMonth(), drawn.getDate() + day);
    days.push(date.toLocaleDateString(undefined, { weekday: 'short' }));
  }
  return { days, now, lit };
}

/** The hour marks along the grid: "{h}:00" at 0, 6, 12 and 18, and "24h" at 24. */
export const HOUR_MARKS: readonly { hour: number; label: string }[] = [
  { hour: 0, label: '0:00' },
  { hour: 6, label: '6:00' },
  { hour: 12, label: '12:00' },
  { hour: 18, label: '18:00' },
  { hour: 24, label: '24h' },
];

// ---- Reel arithmetic -------------------------------------------------------

export const WHEEL_STEP = 36;
export const DRAG_START = 5;
export const DRAG_UNIT = 90;
export const DRAG_RESISTANCE = 0.35;
export const SETTLE_S = 0.14;

/** Sums wheel deltas; answers +1 or -1 each time the sum passes 36 in size (then starts from 0), else 0. */
export function wheelStepper(): (deltaX: number, deltaY: number) => number {
  let sum = 0;
  return (deltaX, deltaY) => {
    sum += Math.abs(deltaX) > Math.abs(deltaY) ? deltaX : deltaY;
    if (Math.abs(sum) <= WHEEL_STEP) return 0;
    const step = Math.sign(sum);
    sum = 0;
    return step;
  };
}

/** The reel's position while dragging `dx`, `dy` from `start`: rightward and upward count towards later stops. */
export function dragPosition(start: number, dx: number, dy: number, last: number): number {
  const raw = start + (dx - dy) / DRAG_UNIT;
  if (raw < 0) return raw * DRAG_RESISTANCE;
  if (raw > last) return last + (raw - last) * DRAG_RESISTANCE;
  return raw;
}

/** The stop a release settles on: nearest to the position plus 0.14 s of its speed (stops per second), clamped. */
export const settleStop = (position: number, speed: number, last: number): number =>
  Math.min(last, Math.max(0, Math.round(position + speed * SETTLE_S)));
