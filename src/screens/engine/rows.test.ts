import { describe, expect, it } from 'vitest';
import { editSources, sourcesFrom } from '../../lib/list_edit';
import type { ScanItem } from '../../lib/records';
import { createUiStore } from '../../store/ui_store';
import { expectEqual } from '../../testing/equal';
import { checkout, finding, subItem } from '../../testing/items';
import {
  barScale,
  flatRows,
  followFlatRows,
  followRiskCounts,
  followWholeRows,
  listRows,
  pinRows,
  repoRow,
  riskCounts,
  rowFiles,
  searchRows,
  sortRows,
  wholeRows,
  type FlatRow,
  type RepoRow,
  type ShownRow,
} from './rows';

// One repository "shop" with a main checkout and two worktrees, and two loose entries.
const main = finding('shop', [subItem('shop/vendor', 300, 'careful')], {
  checkout: checkout('shop'),
  lastActiveDays: 40,
  activity: [0, 2, 1],
  stacks: ['PHP 8.3', 'Laravel 11', 'Vite 5', 'npm'],
});
const wtA = finding('shop-a', [subItem('shop-a/vendor', 500)], {
  name: 'shop (feature-a)',
  path: '/home/dev/shop-a',
  checkout: checkout('shop', 'feature-a', true),
  lastActiveDays: 3,
  activity: [1, 0, 0, 2],
});
const wtB = finding('shop-b', [subItem('shop-b/vendor', 100)], {
  name: 'shop (feature-b)',
  path: '/home/dev/shop-b',
  checkout: checkout('shop', 'feature-b', true),
  lastActiveDays: null,
});
const big = finding('big', [subItem('big/target', 2_000, 'your_call')], { lastActiveDays: 10 });
const locked = finding('locked', [subItem('locked/data', 9_000, 'protected')], { lastActiveDays: 1 });
const alone = finding('alone', [subItem('alone/x', 50)], { checkout: checkout('solo'), lastActiveDays: 200 });

const repo = (rows: ReturnType<typeof listRows>) => rows.find((row) => row.kind === 'repo') as RepoRow;

describe('repoRow', () => {
  it('folds checkouts: main first, summed bytes, lowest risk, newest activity, month-wise maximum', () => {
    const row = repoRow('shop', [wtA, main, wtB]);
    expect(row).toMatchObject({
      id: 'repo:shop',
      name: 'shop',
      path: '/home/dev/shop',
      bytes: 900,
      risk: 'safe',
      lastActiveDays: 3,
      activity: [1, 2, 1, 2],
    });
    expect(row.main).toBe(main);
    expect(row.members.map((entry) => entry.id)).toEqual(['shop', 'shop-a', 'shop-b']);
  });

  it.each([
    ['only worktrees: no main, the repository folder', [wtA, wtB], null, '/home/dev/shop'],
    ['Safe and Careful members filter as Safe', [main, wtB], 'shop', '/home/dev/shop'],
  ])('%s', (_, members, mainId, path) => {
    const row = repoRow('shop', members);
    expect(row.main?.id ?? null).toBe(mainId);
    expect(row.path).toBe(path);
    expect(row.risk).toBe('safe');
  });

  it('members that are all Protected make a Protected row; no activity days give none', () => {
    const a = finding('p1', [subItem('p1/x', 1, 'protected')], { checkout: checkout('r') });
    const b = finding('p2', [subItem('p2/x', 1, 'protected')], { checkout: checkout('r', 'x', true) });
    expect(repoRow('r', [a, b])).toMatchObject({ risk: 'protected', lastActiveDays: null, activity: [] });
  });
});

describe('listRows', () => {
  it('puts the repository row in place of its first member and keeps single checkouts as entries', () => {
    const rows = listRows([big, wtA, locked, main, alone, wtB]);
    expect(rows.map((row) => row.id)).toEqual(['big', 'repo:shop', 'locked', 'alone']);
    expect(repo(rows).members).toHaveLength(3);
  });

  it.each([
    ['the exact counts', (id: string) => (id === 'shop' ? 3 : 1)],
    ['counts above the list (entries not listed yet)', (id: string) => (id === 'shop' ? 5 : 2)],
  ])('with %s of repository members folds the same', (_, sharing) => {
    expect(listRows([big, wtA, locked, main, alone, wtB], sharing)).toEqual(listRows([big, wtA, locked, main, alone, wtB]));
  });

  it('a list built again hands unchanged entries over as the same row objects', () => {
    const resized = { ...big, bytes: 1 };
    const first = flatRows(searchRows(listRows([big, alone, locked]), ''), new Set(), 'size');
    const again = flatRows(searchRows(listRows([resized, alone, locked]), ''), new Set(), 'size');
    expect(again.map((row, index) => row === first[index])).toEqual([false, true, true]);
    expect(wholeRows([resized, alone, locked])).toEqual(searchRows(listRows([resized, alone, locked]), ''));
    expect(wholeRows([alone])[0]).toBe(searchRows(listRows([alone]), '')[0]);
  });
});

describe('filter and search', () => {
  const rows = listRows([big, wtA, locked, main, alone, wtB]);
  const ids = (shown: ShownRow[]) => shown.map((entry) => `${entry.row.id}${entry.partial ? `(${entry.members.map((m) => m.id)})` : ''}`);

  it.each([
    ['empty text passes everything', '', ['big', 'repo:shop', 'locked', 'alone']],
    ['blank text counts as empty', '   ', ['big', 'repo:shop', 'locked', 'alone']],
    ['names, case-insensitive', 'BIG', ['big']],
    ['paths', '/home/dev/alone', ['alone']],
    ['a repository matching by name passes whole', 'shop', ['repo:shop']],
    ['a branch keeps the repository with only that member', 'feature-b', ['repo:shop(shop-b)']],
    ['members matching by name', '(feature', ['repo:shop(shop-a,shop-b)']],
    ['nothing', 'zzz', []],
  ])('%s', (_, search, expected) => {
    expect(ids(searchRows(rows, search))).toEqual(expected);
  });

  it('counts rows per risk for the filter, repositories by their own risk', () => {
    expect(riskCounts(searchRows(rows, ''))).toEqual({ all: 4, safe: 2, your_call: 1, careful: 0 });
  });
});

describe('Big files: the filter counts files, as the header does', () => {
  const group = (id: string, files: number, risk: 'safe' | 'your_call' | 'careful' | 'protected') =>
    finding(`files:big-${id}`, Array.from({ length: files }, (_, at) => subItem(`/d/${id}${at}.iso`, 1_000_000_000, risk)), { engine: 'files', risk });
  const videos = group('videos', 2, 'your_call');
  const images = group('disk-images', 1, 'your_call');
  const archives = group('archives', 3, 'careful');
  const kept = group('other', 1, 'protected');

  it.each([
    ['two groups of 2 and 1 files', [videos, images], { all: 3, safe: 0, your_call: 3, careful: 0 }],
    ['three groups', [videos, images, archives], { all: 6, safe: 0, your_call: 3, careful: 3 }],
    ['a protected group counts under All only', [videos, kept], { all: 3, safe: 0, your_call: 2, careful: 0 }],
    ['nothing', [], { all: 0, safe: 0, your_call: 0, careful: 0 }],
  ] as const)('%s', (_, entries, counts) => {
    const shown = wholeRows(entries);
    expect(riskCounts(shown, rowFiles)).toEqual(counts);
    // "All" is the header's count of files: every file of every group.
    expect(riskCounts(shown, rowFiles).all).toBe(entries.reduce((sum, entry) => sum + entry.items.length, 0));
    expect(riskCounts(shown).all).toBe(entries.length);
  });

  it('follows a group that gained a file and one that left', () => {
    const before = wholeRows([videos, images, archives]);
    const grown = group('videos', 4, 'your_call');
    const after = [...wholeRows([grown, images])];
    const last = { rows: before, counts: riskCounts(before, rowFiles) };
    expect(followRiskCounts(after, last, rowFiles)).toEqual(riskCounts(after, rowFiles));
    expect(followRiskCounts(after, last, rowFiles)).toEqual({ all: 5, safe: 0, your_call: 5, careful: 0 });
  });
});

describe('sort', () => {
  const shown = searchRows(listRows([alone, big, locked, main, wtA, wtB]), '');
  it.each([
    ['size: Protected last, then largest first', 'size', ['big', 'repo:shop', 'alone', 'locked']],
    ['recent: fewest days first, none last', 'recent', ['locked', 'repo:shop', 'big', 'alone']],
  ] as const)('%s', (_, sort, expected) => {
    expect(sortRows(shown, sort).map((entry) => entry.row.id)).toEqual(expected);
  });

  it('equal rows keep their order, and names break size ties in code-unit order', () => {
    const b = finding('b', [subItem('b/x', 10)]);
    const a = finding('a', [subItem('a/x', 10)]);
    const upper = finding('Z', [subItem('Z/x', 10)]);
    const none1 = finding('n1');
    const none2 = finding('n2');
    expect(sortRows(searchRows(listRows([b, a, upper]), ''), 'size').map((entry) => entry.row.id)).toEqual(['Z', 'a', 'b']);
    expect(sortRows(searchRows(listRows([none2, none1]), ''), 'recent').map((entry) => entry.row.id)).toEqual(['n2', 'n1']);
  });
});

describe('pinned order', () => {
  const shown = searchRows(listRows([big, alone]), '');
  it('keeps pinned rows in place, adds new rows after them, drops gone ones', () => {
    const larger = finding('larger', [subItem('larger/x', 99_999)]);
    const now = sortRows(searchRows(listRows([larger, big]), ''), 'size');
    const { rows, moved } = pinRows(now, ['big', 'alone']);
    expect(rows.map((entry) => entry.row.id)).toEqual(['big', 'larger']);
    expect(moved).toBe(true);
  });

  it('a pinned id listed twice keeps its first place', () => {
    const { rows } = pinRows(shown, ['alone', 'big', 'alone']);
    expect(rows.map((entry) => entry.row.id)).toEqual(['alone', 'big']);
  });

  it('is the sorted order when nothing is pinned or nothing moved', () => {
    expect(pinRows(shown, null).moved).toBe(false);
    expect(pinRows(shown, ['big', 'alone']).moved).toBe(false);
  });
});

describe('flat rows', () => {
  const shown = sortRows(searchRows(listRows([big, main, wtA, wtB]), ''), 'size');

  it('draws an open entry with its reasons and items one level down', () => {
    const flat = flatRows(shown, new Set(['big']), 'size');
    expect(flat.map((row) => `${row.kind}:${row.level}`)).toEqual(['entry:1', 'reasons:2', 'item:2', 'repo:1']);
  });

  it('an open repository lists its members, the main checkout first; "recent" sorts the others by last activity', () => {
    const members = (sort: 'size' | 'recent') =>
      flatRows(shown, new Set(['repo:shop', 'shop-a']), sort)
        .filter((row) => row.level >= 2)
        .map((row) => `${row.kind}:${row.level}:${row.kind === 'entry' ? row.entry.id : ''}`);
    expect(members('size')).toEqual(['entry:2:shop', 'entry:2:shop-a', 'reasons:3:', 'item:3:', 'entry:2:shop-b']);
    const bRecent = flatRows(sortRows(searchRows(listRows([wtB, main, wtA]), ''), 'recent'), new Set(['repo:shop']), 'recent');
    expect(bRecent.filter((row) => row.level === 2).map((row) => (row.kind === 'entry' ? row.entry.id : ''))).toEqual(['shop', 'shop-a', 'shop-b']);
  });

  it('size bars measure against the largest of the first 50 rows', () => {
    expect(barScale(shown)).toBe(2_000);
    expect(barScale([])).toBe(1);
  });
});

describe('rows following the store', () => {
  /** Builds as the screen does after each publish: following the edits, and from scratch. */
  function follow(seed: number, rounds: number, spread: number, openEvery: number) {
    const s = createUiStore({ settings: null, theme: 'system', motion: 'system', now: () => 1_000 });
    let state = seed;
    const next = (n: number) => {
      state = (Math.imul(state, 1103515245) + 12345) >>> 0;
      return (state >>> 16) % n;
    };
    const risks = ['safe', 'your_call', 'careful', 'protected'] as const;
    let whole: { entries: readonly ScanItem[]; rows: readonly ShownRow[] } | null = null;
    let counted: { rows: readonly ShownRow[]; counts: ReturnType<typeof riskCounts> } | null = null;
    let flat: { rows: readonly ShownRow[]; flat: readonly FlatRow[] } | null = null;
    let followedAll = 0;
    for (let round = 0; round < rounds; round++) {
      const upserts = Array.from({ length: next(6) }, () => {
        const id = `e${next(spread)}`;
        return finding(id, [subItem(`${id}/a`, next(5) * 100, risks[next(4)])], { name: `n${next(4)}`, engine: next(6) === 0 ? 'caches' : 'projects' });
      });
      const removals = Array.from({ length: next(2) }, () => `e${next(spread)}`);
      s.applyBatches([{ scanId: 1, upserts, removals, progress: { phase: 'size', filesScanned: 0, elapsedMs: 0 } }]);
      // Rebuilt only every few publishes, as the screen does while a scan runs.
      if (next(3) !== 0) continue;
      const mine = s.get().lists.projects;
      const expanded = openEvery > 0 && round % openEvery === 0 && mine.length > 0 ? new Set([mine[0].id]) : new Set<string>();
      const edits = whole === null ? null : s.listEdits('projects', whole.entries);
      const sources = whole === null || edits === null ? null : editSources(whole.entries.length, edits);
      const rows: ShownRow[] = whole === null || sources === null ? wholeRows(mine) : followWholeRows(mine, whole, sources);
      whole = { entries: mine, rows };
      const counts = followRiskCounts(rows, counted);
      counted = { rows, counts };
      const lastFlat = flat?.flat ?? [];
      const drawn = followFlatRows(rows, expanded, 'size', flat);
      flat = { rows, flat: drawn };
      if (sourcesFrom(drawn, lastFlat) !== null) followedAll += 1;
      // The same as from scratch, and the same objects for the same entries
      // (one check per build, not one per row: -1 is "no row differs").
      const fresh = wholeRows(mine);
      expect(rows).toHaveLength(fresh.length);
      expect(rows.findIndex((row, index) => row !== fresh[index])).toBe(-1);
      expectEqual(counts, riskCounts(fresh));
      const freshFlat = flatRows(fresh, expanded, 'size');
      expectEqual(
        drawn.map((row) => [row.kind, row.key, row.level]),
        freshFlat.map((row) => [row.kind, row.key, row.level]),
      );
      expect(drawn.findIndex((row, index) => row.kind === 'entry' && !expanded.has(row.key) && row !== freshFlat[index])).toBe(-1);
    }
    return followedAll;
  }

  it.each([
    { seed: 1, rounds: 150, spread: 300, openEvery: 0 },
    { seed: 2, rounds: 150, spread: 30, openEvery: 0 },
    { seed: 6, rounds: 150, spread: 120, openEvery: 4 },
  ])(
    'a build that follows the edits gives the rows of a build from scratch (seed $seed)',
    ({ seed, rounds, spread, openEvery }) => {
      expect(follow(seed, rounds, spread, openEvery)).toBeGreaterThan(5);
    },
  );
});
