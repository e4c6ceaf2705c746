// The activity calendar: a year of git activity as 53 week columns of 7 days
// (Sunday first), with levels 0-4 from thresholds that follow the user's own
// daily totals, month labels and the column of the day a project turns stale
// ("stale after" days ago). Days are whole days since 1970-01-01 in local
// time. Pure, but for the running day totals that a caller updates list by
// list.

export const DAY_MS = 86_400_000;
export const WEEKS = 53;
/** "Stale after" as the settings have it until the user changes it. */
export const STALE_DAYS_DEFAULT = 30;

export interface CalendarCell {
  day: number;
  commits: number;
  /** The day is listed at all (it may have 0 commits). */
  active: boolean;
  level: 0 | 1 | 2 | 3 | 4;
}

export interface Calendar {
  /** Week columns of seven cells; null for days after today. */
  weeks: (CalendarCell | null)[][];
  months: { column: number; label: string }[];
  commits: number;
  activeDays: number;
  /** The days after which a project is stale (the setting "stale after"). */
  staleDays: number;
  /** The week column holding the day `staleDays` ago; null when that day lies before the calendar. */
  idleColumn: number | null;
  start: number;
  today: number;
  thresholds: [number, number, number];
}

/** Today's local day number. */
export function localDay(now: number, offsetMinutes: number = new Date(now).getTimezoneOffset()): number {
  return Math.floor((now - offsetMinutes * 60_000) / DAY_MS);
}

export const weekday = (day: number): number => (((day + 4) % 7) + 7) % 7;

/** The level thresholds t1, t2, t3 from the daily totals above 0. */
export function levelThresholds(totals: readonly number[]): [number, number, number] {
  const sorted = totals.filter((total) => total > 0).sort((a, b) => a - b);
  const q = (p: number) => (sorted.length === 0 ? 0 : sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))]);
  const t1 = Math.max(2, q(0.25) + 1);
  const t2 = Math.max(t1 + 1, q(0.5) + 1);
  const t3 = Math.max(t2 + 1, q(0.75) + 1);
  return [t1, t2, t3];
}

export function levelOf(commits: number, active: boolean, [t1, t2, t3]: readonly [number, number, number]): CalendarCell['level'] {
  if (!active) return 0;
  if (commits >= t3) return 4;
  if (commits >= t2) return 3;
  if (commits >= t1) return 2;
  return 1;
}

// Formatters are made on first use, out of the page's start.
let monthFormat: Intl.DateTimeFormat | null = null;
const monthName = (): Intl.DateTimeFormat =>
  (monthFormat ??= new Intl.DateTimeFormat('en-US', { month: 'short', timeZone: 'UTC' }));

/**
 * Commits per day over the calendar's span, summed over lists of
 * [day, commits] pairs; lists can be added and taken out again, so a caller
 * can follow changing lists without adding everything up again.
 */
export class DayTotals {
  readonly start: number;
  readonly span: number;
  /** Commits of each day of the span. */
  readonly commits: Float64Array;
  /** How many of the lists name each day of the span. */
  readonly listed: Uint32Array;

  constructor(readonly today: number) {
    this.start = today - weekday(today) - 364;
    this.span = today - this.start + 1;
    this.commits = new Float64Array(this.span);
    this.listed = new Uint32Array(this.span);
  }

  /** Adds a list (sign 1) or takes out one added before (sign -1). */
  add(list: readonly (readonly [number, number])[], sign: 1 | -1 = 1): void {
    for (const [day, commits] of list) {
      const at = day - this.start;
      if (at < 0 || at >= this.span) continue;
      this.commits[at] += sign * commits;
      this.listed[at] += sign;
    }
  }
}

export function activityCalendar(lists: Iterable<readonly (readonly [number, number])[]>, today: number, staleDays: number = STALE_DAYS_DEFAULT): Calendar {
  const days = new DayTotals(today);
  for (const list of lists) days.add(list);
  return calendarOf(days, staleDays);
}

/** The calendar of the day totals, its idle mark at the day `staleDays` ago. */
export function calendarOf(days: DayTotals, staleDays: number = STALE_DAYS_DEFAULT): Calendar {
  const { start, span, today } = days;
  const commitsOf = days.commits;
  const listed = days.listed;
  const totals: number[] = [];
  for (let at = 0; at < span; at++) if (listed[at] > 0 && commitsOf[at] > 0) totals.push(commitsOf[at]);
  const thresholds = levelThresholds(totals);

  let commits = 0;
  let activeDays = 0;
  const weeks: (CalendarCell | null)[][] = [];
  for (let week = 0; week < WEEKS; week++) {
    const column: (CalendarCell | null)[] = [];
    for (let d = 0; d < 7; d++) {
      const day = start + 7 * week + d;
      if (day > today) {
        column.push(null);
        continue;
      }
      const at = day - start;
      const active = listed[at] > 0;
      const dayCommits = commitsOf[at];
      commits += dayCommits;
      if (active) activeDays += 1;
      column.push({ day, commits: dayCommits, active, level: levelOf(dayCommits, active, thresholds) });
    }
    weeks.push(column);
  }

  const months: Calendar['months'] = [];
  let previous = -1;
  for (let week = 0; week < WEEKS; week++) {
    const month = new Date((start + 7 * week) * DAY_MS).getUTCMonth();
    if (month !== previous) {
      const last = months[months.length - 1];
      if (week <= 50 && (last === undefined || week - last.column >= 3)) {
        months.push({ column: week, label: monthName().format(new Date((start + 7 * week) * DAY_MS)) });
      }
    }
    previous = month;
  }

  const idleDay = today - staleDays;
  const idleColumn = idleDay < start ? null : Math.floor((idleDay - start) / 7);
  return { weeks, months, commits, activeDays, staleDays, idleColumn, start, today, thresholds };
}

let cellFormat: Intl.DateTimeFormat | null = null;
const cellDate = (): Intl.DateTimeFormat =>
  (cellFormat ??= new Intl.DateTimeFormat('en-US', { weekday: 'short', month: 'short', day: 'numeric', timeZone: 'UTC' }));

/** The hover text of one cell. */
export function cellTitle(cell: CalendarCell): string {
  const date = cellDate().format(new Date(cell.day * DAY_MS));
  if (cell.commits > 0) return `${cell.commits} ${cell.commits === 1 ? 'commit' : 'commits'} on ${date}`;
  if (cell.active) return `Git activity, no commits, on ${date}`;
  return `No git activity on ${date}`;
}
