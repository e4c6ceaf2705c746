import { readFileSync } from 'node:fs';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it } from 'vitest';
import type { Settings } from '../../lib/records';
import { defaultSettings } from '../../lib/types';
import { ui_store } from '../../store/ghost';
import { ActivityCard, CalendarCells } from './activity';
import { DAY_MS, activityCalendar, localDay, weekday } from './calendar';

// Wednesday 12 June 2024 (day 19886).
const TODAY = 19_886;
// The tests run from the top of the project.
const overviewCss = readFileSync('src/screens/overview/overview.css', 'utf8');
// One formatter for every cell's date: a toLocaleDateString call with options
// makes a formatter of its own each time, and the grid has a year of cells.
const monthDay = new Intl.DateTimeFormat('en-US', { month: 'short', day: 'numeric', timeZone: 'UTC' });

function gridOf(days: [number, number][]) {
  const calendar = activityCalendar([days], TODAY);
  const root = document.createElement('div');
  render(<CalendarCells calendar={calendar} />, root);
  return { calendar, grid: root.querySelector<HTMLElement>('.calendar-grid')! };
}

/** The declarations of the rule with exactly this selector in overview.css, spaces squeezed. */
function ruleOf(selector: string): string | undefined {
  const escaped = selector.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  const found = new RegExp(`(?:^|\\n)${escaped} \\{([^}]*)\\}`).exec(overviewCss);
  return found?.[1].replace(/\s+/g, ' ').trim();
}

describe('the activity calendar grid', () => {
  it('no piece of the grid has a style of its own: each names its week and weekday', () => {
    const { calendar, grid } = gridOf([[TODAY - 3, 2], [TODAY - 200, 5]]);
    const pieces = [...grid.querySelectorAll('*')] as HTMLElement[];
    for (const piece of pieces) expect(piece.getAttribute('style')).toBeNull();
    // A week column for each week, holding its days: one entrance per week.
    const weeks = [...grid.children].filter((piece) => piece.classList.contains('cal-week')) as HTMLElement[];
    expect(weeks.map((week) => Number(week.dataset.week))).toEqual(calendar.weeks.map((_, column) => column));
    const cells = pieces.filter((piece) => piece.classList.contains('cal-cell'));
    expect(cells).toHaveLength(calendar.weeks.flat().filter((cell) => cell !== null).length);
    for (const cell of cells) {
      expect(cell.parentElement!.classList.contains('cal-week')).toBe(true);
      const day = calendar.start + 7 * Number(cell.parentElement!.dataset.week) + Number(cell.dataset.row);
      expect(cell.title).toContain(monthDay.format(new Date(day * DAY_MS)));
    }
    expect(grid.querySelector<HTMLElement>('.calendar-idle')!.dataset.week).toBe(String(calendar.idleColumn));
    expect([...grid.querySelectorAll<HTMLElement>('.cal-month')].map((month) => Number(month.dataset.week))).toEqual(calendar.months.map((month) => month.column));
    expect([...grid.querySelectorAll<HTMLElement>('.cal-weekday')].map((label) => [label.dataset.row, label.textContent])).toEqual([
      ['1', 'Mon'],
      ['3', 'Wed'],
      ['5', 'Fri'],
    ]);
  });

  it('the stylesheet places every week and weekday, with a tick of delay more per week', () => {
    for (let week = 0; week < 53; week++) {
      expect(ruleOf(`.calendar-grid > [data-week='${week}']`)).toBe(`grid-column-start: ${week + 2}; animation-delay: calc(var(--tick-stagger) * ${week});`);
    }
    for (let row = 0; row < 7; row++) {
      expect(ruleOf(`.calendar-grid > [data-row='${row}']`)).toBe(`grid-row: ${row + 2};`);
      expect(ruleOf(`.cal-week > [data-row='${row}']`)).toBe(`grid-row: ${row + 1};`);
    }
    // The week rules come after the weeks' animation, whose shorthand would reset the delay.
    expect(overviewCss.indexOf(".calendar-grid > [data-week='0']")).toBeGreaterThan(overviewCss.indexOf('.calendar-grid > .cal-week {'));
  });
});

describe('the activity card follows "stale after"', () => {
  let root: HTMLElement | null = null;
  afterEach(() => {
    if (root !== null) act(() => render(null, root!));
    root = null;
    ui_store.set({ settings: null });
  });

  it.each([
    ['settings not known yet: the default', null, 30],
    ['the default', 30, 30],
    ['60 days', 60, 60],
  ])('%s: the mark at the week of the day that many days ago, the legend naming them', (_, staleDays, shown) => {
    const settings: Settings | null = staleDays === null ? null : { ...defaultSettings, thresholds: { ...defaultSettings.thresholds, staleDays } };
    ui_store.set({ settings });
    root = document.createElement('div');
    act(() => render(<ActivityCard />, root!));
    const today = localDay(Date.now());
    const start = today - weekday(today) - 364;
    const mark = root.querySelector<HTMLElement>('.calendar-idle')!;
    expect(Number(mark.dataset.week)).toBe(Math.floor((today - shown - start) / 7));
    expect(root.querySelector('[data-testid=idle-legend]')!.textContent).toBe(`${shown} days ago. Idle longer, and its build output can go.`);
  });
});
