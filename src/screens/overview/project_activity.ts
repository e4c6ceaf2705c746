// The activity of every project, followed from one store update to the next:
// the calendar's day totals and the project counts of the activity card
// change only by the projects added, replaced or gone since the last update,
// so the batches of a scan cost their own projects only. A list made from the
// last one by edits (list_edit.ts) is followed through the places the edits
// took out and put in, with no look-up of the places kept.

import { droppedPlaces, editSources, PUT_IN, type ListEdit } from '../../lib/list_edit';
import type { ScanItem } from '../../lib/records';
import { DayTotals } from './calendar';

export interface ProjectActivity {
  /** Day totals of every project's activity days (updated in place by the next call). */
  days: DayTotals;
  /** Distinct repositories; a project without one counts by itself. */
  projects: number;
  /** The same over the projects with any activity days. */
  active: number;
  /** Grows whenever the day totals change (stays while the same days are sent again). */
  changes: number;
}

interface Counted {
  entry: ScanItem;
  pass: number;
}

/** The list before and the edits that made the list now from it (the store's `listEdits`). */
export interface ProjectEdits {
  from: readonly ScanItem[];
  edits: readonly ListEdit[];
}

/**
 * Answers a function that takes the current projects, today's day and, when
 * the projects were made from an earlier list by edits, those edits; it
 * gives their activity.
 */
export function createProjectActivity(): (projects: readonly ScanItem[], today: number, edits?: ProjectEdits | null) => ProjectActivity {
  let days: DayTotals | null = null;
  const counted = new Map<string, Counted>();
  const repos = new Map<string, number>();
  const activeRepos = new Map<string, number>();
  let loose = 0;
  let looseActive = 0;
  let pass = 0;
  let last: readonly ScanItem[] = [];
  let changes = 0;

  const bump = (counts: Map<string, number>, repo: string, sign: 1 | -1) => {
    const next = (counts.get(repo) ?? 0) + sign;
    if (next <= 0) counts.delete(repo);
    else counts.set(repo, next);
  };

  const countRepo = (entry: ScanItem, sign: 1 | -1) => {
    const active = entry.activityDays.length > 0;
    const repo = entry.checkout?.repo;
    if (repo) {
      bump(repos, repo, sign);
      if (active) bump(activeRepos, repo, sign);
    } else {
      loose += sign;
      if (active) looseActive += sign;
    }
  };

  const count = (totals: DayTotals, entry: ScanItem, sign: 1 | -1) => {
    totals.add(entry.activityDays, sign);
    if (entry.activityDays.length > 0) changes += 1;
    countRepo(entry, sign);
  };

  /** A project sent again (each scan sends every project anew) mostly brings the same days and repository. */
  const replace = (totals: DayTotals, before: ScanItem, after: ScanItem) => {
    if (!sameDays(before.activityDays, after.activityDays)) {
      totals.add(before.activityDays, -1);
      totals.add(after.activityDays, 1);
      changes += 1;
    }
    const same = before.checkout?.repo === after.checkout?.repo && before.activityDays.length > 0 === after.activityDays.length > 0;
    if (!same) {
      countRepo(before, -1);
      countRepo(after, 1);
    }
  };

  return (projects, today, edits = null) => {
    if (days === null || days.today !== today) {
      days = new DayTotals(today);
      counted.clear();
      repos.clear();
      activeRepos.clear();
      loose = 0;
      looseActive = 0;
      last = [];
      changes += 1;
    }
    const totals = days;
    const list = projects;
    const followed = edits !== null && edits.from === last && followEdits(totals, list, edits.edits);
    if (!followed && !replaceInPlace(totals, list)) {
      pass += 1;
      for (const entry of list) {
        const known = counted.get(entry.id);
        if (known === undefined) {
          count(totals, entry, 1);
          counted.set(entry.id, { entry, pass });
          continue;
        }
        if (known.entry !== entry) {
          replace(totals, known.entry, entry);
          known.entry = entry;
        }
        known.pass = pass;
      }
      for (const [id, known] of counted) {
        if (known.pass === pass) continue;
        count(totals, known.entry, -1);
        counted.delete(id);
      }
    }
    last = list;
    return { days: totals, projects: repos.size + loose, active: activeRepos.size + looseActive, changes };
  };

  /**
   * Takes out the projects of the places the edits dropped and counts the
   * ones they put in; an id in both is replaced. One edit (a list followed at
   * every update) names its places itself, so only they are visited; several
   * are composed over the whole list first. Answers false, changing nothing,
   * when the edits do not fit the lists.
   */
  function followEdits(totals: DayTotals, list: readonly ScanItem[], edits: readonly ListEdit[]): boolean {
    let dropped: readonly number[];
    let inserted: readonly number[];
    if (edits.length === 1) {
      ({ dropped, inserted } = edits[0]);
      const fits = (places: readonly number[], length: number) => places.every((at, index) => at >= 0 && at < length && (index === 0 || at > places[index - 1]));
      if (!fits(dropped, last.length) || !fits(inserted, list.length)) return false;
    } else {
      const sources = editSources(last.length, edits);
      if (sources === null) return false;
      dropped = droppedPlaces(last.length, sources);
      const put: number[] = [];
      for (let index = 0; index < sources.length; index++) if (sources[index] === PUT_IN) put.push(index);
      inserted = put;
    }
    if (last.length - dropped.length + inserted.length !== list.length) return false;
    const gone = new Map<string, ScanItem>();
    for (const at of dropped) gone.set(last[at].id, last[at]);
    for (const index of inserted) {
      const after = list[index];
      const before = gone.get(after.id);
      if (before !== undefined) {
        gone.delete(after.id);
        replace(totals, before, after);
        counted.set(after.id, { entry: after, pass });
      } else {
        count(totals, after, 1);
        counted.set(after.id, { entry: after, pass });
      }
    }
    for (const [id, before] of gone) {
      count(totals, before, -1);
      counted.delete(id);
    }
    return true;
  }

  /**
   * The same projects in the same order as last time (a scan sending known
   * projects again): each is compared with the one at its place, no look-ups.
   * Answers false, changing nothing, when the lists differ in ids.
   */
  function replaceInPlace(totals: DayTotals, list: readonly ScanItem[]): boolean {
    if (list.length !== last.length) return false;
    for (let index = 0; index < list.length; index++) if (list[index] !== last[index] && list[index].id !== last[index].id) return false;
    for (let index = 0; index < list.length; index++) {
      const before = last[index];
      const after = list[index];
      if (before === after) continue;
      replace(totals, before, after);
      (counted.get(after.id) as Counted).entry = after;
    }
    return true;
  }
}

function sameDays(a: readonly (readonly [number, number])[], b: readonly (readonly [number, number])[]): boolean {
  if (a === b) return true;
  if (a.length !== b.length) return false;
  for (let index = 0; index < a.length; index++) if (a[index][0] !== b[index][0] || a[index][1] !== b[index][1]) return false;
  return true;
}
