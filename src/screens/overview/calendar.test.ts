import { describe, expect, it } from 'vitest';
import { DAY_MS, DayTotals, activityCalendar, calendarOf, cellTitle, levelOf, levelThresholds, localDay, weekday } from './calendar';

// Wednesday 12 June 2024 (day 19886).
const TODAY = 19_886;

describe('calendar thresholds', () => {
  it.each([
    ['no days: the floor values', [], [2, 3, 4]],
    ['fewer than four distinct totals still rise', [1, 1, 1, 1], [2, 3, 4]],
    ['two totals', [1, 5], [2, 6, 7]],
    ['quartiles of the totals above 0', [0, 1, 2, 3, 4, 5, 6, 7, 8], [4, 6, 8]],
    ['big totals', [10, 20, 30, 40], [21, 31, 41]],
  ])('%s', (_, totals, expected) => {
    expect(levelThresholds(totals)).toEqual(expected);
  });

  it.each([
    [0, false, 0],
    [0, true, 1],
    [1, true, 1],
    [2, true, 2],
    [3, true, 3],
    [4, true, 4],
    [99, true, 4],
  ])('%i commits, listed %s: level %i', (commits, active, level) => {
    expect(levelOf(commits, active, [2, 3, 4])).toBe(level);
  });
});

describe('activityCalendar', () => {
  it('runs 53 weeks from the Sunday 52 weeks before this week, empty after today', () => {
    const calendar = activityCalendar([], TODAY);
    expect(weekday(TODAY)).toBe(3);
    expect(calendar.start).toBe(TODAY - 3 - 364);
    expect(weekday(calendar.start)).toBe(0);
    expect(calendar.weeks).toHaveLength(53);
    expect(calendar.weeks.every((week) => week.length === 7)).toBe(true);
    expect(calendar.weeks[52].map((cell) => cell?.day ?? null)).toEqual([TODAY - 3, TODAY - 2, TODAY - 1, TODAY, null, null, null]);
    expect(calendar.idleColumn).toBe(Math.floor((TODAY - 30 - calendar.start) / 7));
    expect(calendar).toMatchObject({ commits: 0, activeDays: 0 });
  });

  // A Sunday: the calendar starts 364 days before it.
  const SUNDAY = TODAY - 3;
  it.each([
    ['the default 30 days', TODAY, undefined, 30, 48],
    ['30 days', TODAY, 30, 30, 48],
    ['60 days', TODAY, 60, 60, 43],
    ['the shortest setting, 7 days', TODAY, 7, 7, 51],
    ['the longest, 365 days, in its first week', TODAY, 365, 365, 0],
    ['364 days on a Sunday: the first day', SUNDAY, 364, 364, 0],
    ['365 days on a Sunday: before the calendar, no mark', SUNDAY, 365, 365, null],
  ])('the idle mark for %s stands at the week holding that day', (_, today, staleDays, named, column) => {
    const calendar = activityCalendar([], today, staleDays);
    expect(calendar.staleDays).toBe(named);
    expect(calendar.idleColumn).toBe(column);
    if (column === null) return;
    const idleDay = today - named;
    const week = calendar.weeks[column].map((cell) => cell?.day);
    expect(week).toContain(idleDay);
    // The same from the day totals the card follows.
    const days = new DayTotals(today);
    expect(calendarOf(days, named).idleColumn).toBe(column);
  });

  it('adds up commits per day over the lists and keeps only the window', () => {
    const calendar = activityCalendar(
      [
        [[TODAY, 3], [TODAY - 1, 0], [TODAY - 400, 50]],
        [[TODAY, 2], [TODAY + 1, 7]],
      ],
      TODAY,
    );
    expect(calendar).toMatchObject({ commits: 5, activeDays: 2 });
    const cell = (day: number) => calendar.weeks.flat().find((entry) => entry?.day === day);
    expect(cell(TODAY)).toMatchObject({ commits: 5, active: true });
    expect(cell(TODAY - 1)).toMatchObject({ commits: 0, active: true, level: 1 });
    expect(cell(TODAY - 2)).toMatchObject({ active: false, level: 0 });
  });

  it('a project whose days all lie before the window shows no commits', () => {
    expect(activityCalendar([[[TODAY - 500, 9], [TODAY - 380, 4]]], TODAY)).toMatchObject({ commits: 0, activeDays: 0 });
  });

  it('labels months where they change, at least 3 weeks apart and not after week 50', () => {
    const { months, start } = activityCalendar([], TODAY);
    expect(months[0]).toEqual({ column: 0, label: 'Jun' });
    expect(months.map((month) => month.label)).toEqual(['Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec', 'Jan', 'Feb', 'Mar', 'Apr', 'May']);
    for (let k = 1; k < months.length; k++) expect(months[k].column - months[k - 1].column).toBeGreaterThanOrEqual(3);
    expect(months.every((month) => month.column <= 50)).toBe(true);
    expect(new Date((start + 7 * months[1].column) * DAY_MS).getUTCMonth()).toBe(6);
  });

  it('hover texts', () => {
    expect(cellTitle({ day: TODAY, commits: 1, active: true, level: 1 })).toBe('1 commit on Wed, Jun 12');
    expect(cellTitle({ day: TODAY, commits: 4, active: true, level: 4 })).toBe('4 commits on Wed, Jun 12');
    expect(cellTitle({ day: TODAY, commits: 0, active: true, level: 1 })).toBe('Git activity, no commits, on Wed, Jun 12');
    expect(cellTitle({ day: TODAY, commits: 0, active: false, level: 0 })).toBe('No git activity on Wed, Jun 12');
  });

  it('the local day follows the time zone offset', () => {
    const lateUtc = Date.UTC(2024, 5, 12, 23, 30);
    expect(localDay(lateUtc, 0)).toBe(TODAY);
    expect(localDay(lateUtc, -120)).toBe(TODAY + 1);
    expect(localDay(Date.UTC(2024, 5, 12, 0, 30), 300)).toBe(TODAY - 1);
  });
});
