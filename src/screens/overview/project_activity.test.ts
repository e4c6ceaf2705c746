import { describe, expect, it } from 'vitest';
import type { ScanItem } from '../../lib/records';
import { createUiStore } from '../../store/ui_store';
import { expectEqual } from '../../testing/equal';
import { checkout, finding, subItem } from '../../testing/items';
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
    expectEqual(calendarOf(result.days), expected.calendar);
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
    expectEqual(calendarOf(next.days), activityCalendar([a.activityDays, b.activityDays], TODAY + 1));
  });
});

describe('createProjectActivity following the store', () => {
  it.each([
    { seed: 3, spread: 40, every: false },
    { seed: 12, spread: 300, every: false },
    { seed: 5, spread: 40, every: true },
    { seed: 7, spread: 300, every: true },
  ])('a follow through the edits of the projects list gives the activity from scratch (seed $seed, at every update: $every)', ({ seed, spread, every }) => {
    const s = createUiStore({ settings: null, theme: 'system', motion: 'system', now: () => 1_000 });
    let state = seed;
    const next = (n: number) => {
      state = (Math.imul(state, 1103515245) + 12345) >>> 0;
      return (state >>> 16) % n;
    };
    const follow = createProjectActivity();
    let from: readonly ScanItem[] = [];
    let followedEdits = 0;
    for (let round = 0; round < 120; round++) {
      const upserts = Array.from({ length: next(6) }, () => {
        const id = `p${next(spread)}`;
        const days: [number, number][] = next(3) === 0 ? [] : [[TODAY - next(400), 1 + next(3)]];
        return finding(id, [subItem(`${id}/a`, 100 * (1 + next(5)))], { activityDays: days, checkout: next(4) === 0 ? null : checkout(`r${next(10)}`) });
      });
      const removals = Array.from({ length: next(2) }, () => `p${next(spread)}`);
      s.applyBatches([{ scanId: 1, upserts, removals, progress: { phase: 'size', filesScanned: 0, elapsedMs: 0 } }]);
      if (!every && next(2) === 0) continue;
      const projects = s.get().lists.projects;
      const edits = s.listEdits('projects', from);
      if (edits !== null) followedEdits += 1;
      if (every && edits !== null) expect(edits.length).toBeLessThanOrEqual(1);
      const result = follow(projects, TODAY, edits === null ? null : { from, edits });
      from = projects;
      const expected = fromScratch([...projects]);
      expectEqual(calendarOf(result.days), expected.calendar);
      expect({ projects: result.projects, active: result.active }).toEqual({ projects: expected.projects, active: expected.active });
    }
    expect(followedEdits).toBeGreaterThan(30);
  });
});
