import { describe, expect, it } from 'vitest';
import type { ScanItem } from '../../lib/records';
import { checkout, finding } from '../../testing/items';
import { repoCount } from '../engine/entry';
import { activityCalendar, calendarOf } from './calendar';
import { createProjectActivity } from './project_activity';

const TODAY = 19_886;

const project = (id: string, days: [number, number][], repo: string | null = id): ScanItem =>
  finding(id, undefined, { activityDays: days, checkout: repo === null ? null : checkout(repo) });

/** What the card showed before it followed changes: everything added up again. */
const fromScratch = (projects: ScanItem[]) => ({
  calendar: activityCalendar(
    projects.map((entry) => entry.activityDays),
    TODAY,
  ),
  projects: repoCount(projects),
  active: repoCount(projects.filter((entry) => entry.activityDays.length > 0)),
});

describe('createProjectActivity', () => {
  const a = project('a', [[TODAY - 1, 3], [TODAY - 40, 1]]);
  const b = project('b', [[TODAY - 1, 2], [TODAY - 500, 9]], 'shared');
  const c = project('c', [], 'shared');
  const d = project('d', [[TODAY - 7, 0]], null);
  const steps: [string, ScanItem[]][] = [
    ['first projects', [a, b, c, d]],
    ['the same projects sent again as new objects', [{ ...a }, { ...b, activityDays: [...b.activityDays] }, { ...c }, { ...d }]],
    ['new days for one, in place', [a, { ...b, activityDays: [[TODAY - 2, 5]] }, c, d]],
    ['a project moves to another repository and gains days', [a, b, { ...c, activityDays: [[TODAY, 1]], checkout: checkout('c') }, d]],
    ['reordered, one gone, one new', [d, project('e', [[TODAY - 3, 4]]), a]],
    ['nothing', []],
    ['back again', [a, b, c]],
  ];

  it.each(steps.map(([name], index) => [name, index]))('%s: as if added up from scratch', (_, upTo) => {
    const follow = createProjectActivity();
    let result = follow([], TODAY);
    for (const [, projects] of steps.slice(0, (upTo as number) + 1)) result = follow(projects, TODAY);
    const expected = fromScratch(steps[upTo as number][1]);
    expect(calendarOf(result.days)).toEqual(expected.calendar);
    expect({ projects: result.projects, active: result.active }).toEqual({ projects: expected.projects, active: expected.active });
  });

  it('counts a change only when the day totals change', () => {
    const follow = createProjectActivity();
    const first = follow([a, b, c], TODAY).changes;
    expect(follow([{ ...a }, { ...b, activityDays: [...b.activityDays] }, c], TODAY).changes).toBe(first);
    expect(follow([a, b], TODAY).changes).toBe(first);
    expect(follow([a], TODAY).changes).toBeGreaterThan(first);
  });

  it('starts over on a new day', () => {
    const follow = createProjectActivity();
    follow([a, b], TODAY);
    const next = follow([a, b], TODAY + 1);
    expect(calendarOf(next.days)).toEqual(activityCalendar([a.activityDays, b.activityDays], TODAY + 1));
  });
});
