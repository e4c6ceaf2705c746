import { describe, expect, it } from 'vitest';
import type { Risk, ScanBatch, ScanItem } from '../lib/records';
import { createUiStore, entrySelection, sameValue, scopeBytes, scopeValue, selectionState } from './ui_store';

function item(id: string, bytes: number, risk: Risk = 'safe') {
  return { id, path: `/p/${id}`, bytes, risk, reasons: [] as string[], restore: null as string | null };
}

function entry(id: string, items: ReturnType<typeof item>[], extra: Partial<ScanItem> = {}): ScanItem {
  return {
    id,
    engine: 'projects',
    name: id,
    path: `/p/${id}`,
    stacks: [],
    lastActiveDays: null,
    activity: [],
    activityDays: [],
    bytes: items.reduce((sum, part) => sum + part.bytes, 0),
    risk: items.some((part) => part.risk !== 'protected') ? 'safe' : 'protected',
    reasons: [],
    items,
    stack: null,
    icon: null,
    checkout: null,
    ...extra,
  };
}

function batch(scanId: number, upserts: ScanItem[], extra: Partial<ScanBatch> = {}, phase: ScanBatch['progress']['phase'] = 'size'): ScanBatch {
  return { scanId, upserts, removals: [], progress: { phase, filesScanned: 10, elapsedMs: 5 }, ...extra };
}

/** Repeatable numbers below n from a seed. */
function numbers(seed: number): (n: number) => number {
  let state = seed;
  return (n) => {
    state = (state * 1103515245 + 12345) % 2147483648;
    return state % n;
  };
}

const store = (clock = () => 1_000) => createUiStore({ settings: null, theme: 'system', motion: 'system', now: clock });

describe('applyBatches', () => {
  it('preselects Safe items of untouched entries and keeps totals', () => {
    const s = store();
    s.applyBatches([batch(1, [entry('a', [item('a1', 100), item('a2', 50, 'your_call'), item('a3', 7, 'protected')])])]);
    const state = s.get();
    expect([...state.selected]).toEqual(['a1']);
    expect(state.selectedBytes).toBe(100);
    expect(state.stats.byRisk.safe).toEqual({ bytes: 100, count: 1 });
    expect(state.stats.byRisk.protected).toEqual({ bytes: 7, count: 1 });
    expect(state.stats.byEngine.projects).toMatchObject({ bytes: 150, count: 2, entries: 1 });
    expect(state.stats.reclaimable).toBe(150);
    expect(state.version).toBe(1);
    expect(state.selVersion).toBe(1);
  });

  it('publishes once for a list of batches', () => {
    const s = store();
    let publishes = 0;
    s.subscribe(() => publishes++);
    s.applyBatches([batch(1, [entry('a', [item('a1', 1)])]), batch(1, [entry('b', [item('b1', 2)])]), batch(1, [], {}, 'done')]);
    expect(publishes).toBe(1);
    expect(s.get().order).toEqual(['b', 'a']);
    expect(s.get().phase).toBe('done');
    expect(s.get().updatedAt).toBe(1_000);
  });

  it('an entry the user toggled keeps the choice, but an item whose risk rose is dropped', () => {
    const s = store();
    s.applyBatches([batch(1, [entry('a', [item('a1', 10), item('a2', 20), item('a3', 30, 'your_call')])])]);
    s.toggleItem('a3'); // now a1, a2, a3 selected; entry touched
    s.toggleItem('a2'); // a2 off
    s.applyBatches([batch(2, [entry('a', [item('a1', 11, 'careful'), item('a2', 21), item('a3', 31, 'safe'), item('a4', 5)])])]);
    const selected = [...s.get().selected].sort();
    // a1 rose safe -> careful: dropped. a2 was off: stays off. a3 fell: kept. a4 is new in a touched entry: not selected.
    expect(selected).toEqual(['a3']);
    expect(s.get().selectedBytes).toBe(31);
  });

  it('an untouched entry gets its Safe items selected each time it arrives', () => {
    const s = store();
    s.applyBatches([batch(1, [entry('a', [item('a1', 10, 'your_call')])])]);
    expect(s.get().selected.size).toBe(0);
    s.applyBatches([batch(1, [entry('a', [item('a1', 10, 'safe')])])]);
    expect([...s.get().selected]).toEqual(['a1']);
  });

  it('a discover batch keeps the sizes already known', () => {
    const s = store();
    s.applyBatches([batch(1, [entry('a', [item('a1', 500), item('a2', 300)])])]);
    s.applyBatches([batch(2, [entry('a', [item('a1', 0), item('a2', 0), item('a5', 0)])], {}, 'discover')]);
    const known = s.get().entries.get('a');
    expect(known?.bytes).toBe(800);
    expect(known?.items.map((part) => part.bytes)).toEqual([500, 300, 0]);
    expect(s.get().stats.byRisk.safe.bytes).toBe(800);
    expect(s.get().phase).toBe('discover');
  });

  it('a batch of an older scan changes nothing; newer batches in the same list apply', () => {
    const s = store();
    s.applyBatches([batch(5, [entry('a', [item('a1', 1)])])]);
    s.applyBatches([batch(4, [entry('old', [item('o1', 1)])]), batch(6, [entry('b', [item('b1', 2)])])]);
    expect([...s.get().entries.keys()].sort()).toEqual(['a', 'b']);
    expect(s.get().scanId).toBe(6);
  });

  it('removals take totals and selection out', () => {
    const s = store();
    s.applyBatches([batch(1, [entry('a', [item('a1', 10)]), entry('b', [item('b1', 20)])])]);
    s.applyBatches([batch(1, [], { removals: ['a', 'missing'] })]);
    const state = s.get();
    expect(state.order).toEqual(['b']);
    expect([...state.selected]).toEqual(['b1']);
    expect(state.items.has('a1')).toBe(false);
    expect(state.stats.byRisk.safe).toEqual({ bytes: 20, count: 1 });
    expect(s.firstSeenAt('a')).toBeUndefined();
    expect(s.firstSeenAt('b')).toBe(1_000);
  });

  it('two worktrees of one repository count as one entry; removing one leaves one', () => {
    const checkout = (path: string, linked: boolean) => ({ repo: '/r/.git', repoPath: path, repoName: 'r', branch: 'main', linked });
    const s = store();
    s.applyBatches([
      batch(1, [
        entry('main', [item('m1', 1)], { checkout: checkout('/r', false) }),
        entry('wt', [item('w1', 1)], { checkout: checkout('/r-wt', true) }),
        entry('other', [item('o1', 1)]),
      ]),
    ]);
    expect(s.get().stats.byEngine.projects.entries).toBe(2);
    s.applyBatches([batch(1, [], { removals: ['wt'] })]);
    expect(s.get().stats.byEngine.projects.entries).toBe(2);
    s.applyBatches([batch(1, [], { removals: ['main'] })]);
    expect(s.get().stats.byEngine.projects.entries).toBe(1);
  });

  it('orders protected entries last, then by size, then by name, ties in arrival order', () => {
    const s = store();
    s.applyBatches([
      batch(1, [
        entry('p', [item('p1', 900, 'protected')]),
        entry('b', [item('b1', 100)]),
        entry('a', [item('a1', 100)]),
        entry('big', [item('g1', 500)]),
        entry('twin', [item('t1', 50)], { name: 'same' }),
        entry('twin2', [item('t2', 50)], { name: 'same' }),
      ]),
    ]);
    expect(s.get().order).toEqual(['big', 'a', 'b', 'twin', 'twin2', 'p']);
    // A resize moves only that entry; the merge keeps the rest in place.
    s.applyBatches([batch(1, [entry('twin2', [item('t2', 600)], { name: 'same' })])]);
    expect(s.get().order).toEqual(['twin2', 'big', 'a', 'b', 'twin', 'p']);
  });

  it('keeps the order array when nothing moved', () => {
    const s = store();
    s.applyBatches([batch(1, [entry('a', [item('a1', 1)])])]);
    const order = s.get().order;
    s.applyBatches([batch(1, [entry('a', [{ ...item('a1', 1), reasons: ['new reason'] }])])]);
    expect(s.get().order).toBe(order);
  });

  it('takes progress and disk from the last batch', () => {
    const s = store();
    const disk = { name: 'Disk', totalBytes: 10, usedBytes: 5 };
    s.applyBatches([batch(1, [], { disk, progress: { phase: 'done', filesScanned: 77, elapsedMs: 9 } })]);
    expect(s.get()).toMatchObject({ disk, filesScanned: 77, elapsedMs: 9, phase: 'done', updatedAt: 1_000 });
  });
});

describe('hydrate', () => {
  const snapshot = { entries: [entry('a', [item('a1', 10), item('a2', 5, 'your_call')])], disk: null, updatedAtMs: 0, sample: false };

  it('a stale snapshot selects nothing', () => {
    const s = store();
    s.hydrate(snapshot);
    expect(s.get().selected.size).toBe(0);
    expect(s.get()).toMatchObject({ updatedAt: null, sample: false, phase: 'idle' });
  });

  it('a fresh snapshot is a finished scan with Safe items selected', () => {
    const s = store();
    s.hydrate({ ...snapshot, updatedAtMs: 42 }, true, 99);
    expect([...s.get().selected]).toEqual(['a1']);
    expect(s.get()).toMatchObject({ updatedAt: 42, phase: 'done', filesScanned: 99 });
  });
});

describe('selection actions and reads', () => {
  const seed = () => {
    const s = store();
    s.applyBatches([
      batch(1, [
        entry('a', [item('a1', 10), item('a2', 20, 'your_call'), item('a3', 30, 'protected')]),
        entry('b', [item('b1', 40, 'careful')]),
        entry('c', [item('c1', 1, 'protected')]),
      ]),
    ]);
    return s;
  };

  it.each([
    ['none selected', [], false],
    ['some selected', ['a1'], 'mixed'],
    ['all selectable selected', ['a1', 'a2'], true],
  ] as const)('entrySelection: %s', (_, ids, state) => {
    const s = seed();
    expect(entrySelection(s.get().entries.get('a') as ScanItem, new Set(ids))).toBe(state);
  });

  it('an entry with nothing selectable reads false', () => {
    const s = seed();
    expect(entrySelection(s.get().entries.get('c') as ScanItem, new Set(['c1']))).toBe(false);
  });

  it('toggleEntries selects all when not all are selected, else deselects them', () => {
    const s = seed();
    s.toggleEntries(['a', 'b']);
    expect([...s.get().selected].sort()).toEqual(['a1', 'a2', 'b1']);
    expect(selectionState([...s.get().entries.values()], s.get().selected)).toBe(true);
    s.toggleEntries(['a', 'b']);
    expect(s.get().selected.size).toBe(0);
    expect(s.get().touched).toEqual(new Set(['a', 'b']));
    expect(s.get().selectedBytes).toBe(0);
  });

  it('protected items are never selected', () => {
    const s = seed();
    s.toggleItem('a3');
    s.setItems(['c1', 'b1'], true);
    expect([...s.get().selected].sort()).toEqual(['a1', 'b1']);
    expect(s.get().touched.has('c')).toBe(false);
  });

  it('selection actions republish both counters', () => {
    const s = seed();
    const { version, selVersion } = s.get();
    s.toggleEntry('a');
    expect(s.get().version).toBe(version + 1);
    expect(s.get().selVersion).toBe(selVersion + 1);
    expect(s.get().stats).not.toBe(seed().get().stats);
  });

  it('scope totals', () => {
    const { stats } = seed().get();
    expect(scopeBytes(stats, 'safe')).toBe(10);
    expect(scopeBytes(stats, 'call')).toBe(20);
    expect(scopeBytes(stats, 'all')).toBe(70);
    expect(scopeValue(stats, 'call')).toEqual({ value: 20, now: 20, found: 70 });
  });

  it('settings remembers where it was opened from', () => {
    const s = seed();
    s.setScreen('projects');
    s.setScreen('settings');
    s.setScreen('settings');
    expect(s.get()).toMatchObject({ screen: 'settings', backTo: 'projects' });
  });

  it('toggleExpanded publishes a new set', () => {
    const s = seed();
    const before = s.get().expanded;
    s.toggleExpanded('a');
    expect(s.get().expanded).not.toBe(before);
    expect(s.get().expanded.has('a')).toBe(true);
  });
});

describe('incremental order', () => {
  it('matches a full sort after many small batches of new, resized, renamed and removed entries', () => {
    const s = store();
    const next = numbers(7);
    const risks: Risk[] = ['safe', 'your_call', 'careful', 'protected'];
    for (let round = 0; round < 60; round++) {
      const upserts = Array.from({ length: 1 + next(6) }, () => {
        const id = `e${next(300)}`;
        return entry(id, [item(`${id}/i`, next(5) * 100, risks[next(4)])], { name: `n${next(40)}` });
      });
      const removals = Array.from({ length: next(3) }, () => `e${next(300)}`);
      s.applyBatches([batch(1, upserts, { removals })]);
    }
    const { entries, order } = s.get();
    const key = (id: string) => entries.get(id) as ScanItem;
    const sorted = [...order].sort((a, b) => {
      const x = key(a);
      const y = key(b);
      const last = Number(x.risk === 'protected') - Number(y.risk === 'protected');
      if (last !== 0) return last;
      if (x.bytes !== y.bytes) return y.bytes - x.bytes;
      return x.name < y.name ? -1 : x.name > y.name ? 1 : 0;
    });
    expect(order).toHaveLength(entries.size);
    expect(new Set(order).size).toBe(order.length);
    expect(order.map((id) => [key(id).risk === 'protected', key(id).bytes, key(id).name])).toEqual(
      sorted.map((id) => [key(id).risk === 'protected', key(id).bytes, key(id).name]),
    );
  });
});

describe('running tallies', () => {
  it('the selection by risk and by engine and the shared repositories match a count from scratch', () => {
    const s = store();
    const next = numbers(11);
    const risks: Risk[] = ['safe', 'your_call', 'careful', 'protected'];
    const engines = ['projects', 'caches'] as const;
    for (let round = 0; round < 80; round++) {
      const upserts = Array.from({ length: 1 + next(5) }, () => {
        const id = `e${next(120)}`;
        const repo = next(3) === 0 ? null : `/r${next(15)}/.git`;
        return entry(
          id,
          [item(`${id}/a`, 1 + next(9) * 100, risks[next(4)]), item(`${id}/b`, 1 + next(9) * 100, risks[next(4)])],
          { engine: engines[next(2)], checkout: repo === null ? null : { repo, repoPath: repo, repoName: repo, branch: 'main', linked: false } },
        );
      });
      s.applyBatches([batch(1, upserts, { removals: Array.from({ length: next(2) }, () => `e${next(120)}`) })]);
      const ids = [...s.get().entries.keys()];
      if (ids.length > 0 && next(3) === 0) s.toggleEntry(ids[next(ids.length)]);
      if (ids.length > 0 && next(4) === 0) s.toggleItem(`${ids[next(ids.length)]}/b`);
    }
    const { entries, items, selected } = s.get();
    const byRisk: Record<Risk, number> = { safe: 0, your_call: 0, careful: 0, protected: 0 };
    const byEngine = new Map<string, { bytes: number; count: number }>(engines.map((engine) => [engine, { bytes: 0, count: 0 }]));
    for (const id of selected) {
      const ref = items.get(id);
      if (ref === undefined) throw new Error(`selected item ${id} is not known`);
      byRisk[ref.item.risk] += 1;
      const tally = byEngine.get((entries.get(ref.entryId) as ScanItem).engine) as { bytes: number; count: number };
      tally.bytes += ref.item.bytes;
      tally.count += 1;
    }
    expect(s.selectedByRisk()).toEqual(byRisk);
    for (const engine of engines) {
      expect(s.engineSelection(engine)).toEqual(byEngine.get(engine));
      const perRepo = new Map<string, number>();
      for (const found of entries.values()) {
        const repo = found.checkout?.repo;
        if (found.engine === engine && repo) perRepo.set(repo, (perRepo.get(repo) ?? 0) + 1);
      }
      expect(s.sharedRepos(engine)).toBe([...perRepo.values()].filter((count) => count >= 2).length);
      for (const [repo, count] of perRepo) expect(s.repoEntries(engine, repo)).toBe(count);
    }
  });
});

describe('engine lists', () => {
  /** A run of batches: new, resized, renamed, moved to another engine and removed entries, some published together. */
  function run(seed: number, rounds: number, spread: number, check: (s: ReturnType<typeof store>) => void) {
    const s = store();
    const next = numbers(seed);
    const risks: Risk[] = ['safe', 'your_call', 'careful', 'protected'];
    const engines = ['projects', 'caches', 'apps'] as const;
    for (let round = 0; round < rounds; round++) {
      const batches = Array.from({ length: 1 + next(3) }, () => {
        const upserts = Array.from({ length: next(8) }, () => {
          const id = `e${next(spread)}`;
          return entry(id, [item(`${id}/i`, next(4) * 100, risks[next(4)])], { name: `n${next(5)}`, engine: engines[next(5) === 0 ? next(3) : 0] });
        });
        return batch(1, upserts, { removals: Array.from({ length: next(3) }, () => `e${next(spread)}`) }, next(4) === 0 ? 'discover' : 'size');
      });
      s.applyBatches(batches);
      check(s);
    }
  }

  const inOrder = (s: ReturnType<typeof store>, engine: string) => {
    const { entries, order } = s.get();
    return order.map((id) => entries.get(id) as ScanItem).filter((found) => found.engine === engine);
  };

  it.each([
    { seed: 3, rounds: 80, spread: 40 },
    { seed: 5, rounds: 120, spread: 400 },
    { seed: 9, rounds: 60, spread: 8 },
  ])('each engine list is the store order of its entries (seed $seed)', ({ seed, rounds, spread }) => {
    run(seed, rounds, spread, (s) => {
      for (const engine of ['projects', 'caches', 'apps', 'system'] as const) {
        const list = s.get().lists[engine];
        const expected = inOrder(s, engine);
        expect(list.length).toBe(expected.length);
        expect(list.every((found, index) => found === expected[index])).toBe(true);
      }
    });
  });

  it.each([
    { seed: 4, spread: 300 },
    { seed: 8, spread: 30 },
  ])('the edits lead from an earlier list to the list now (seed $seed)', ({ seed, spread }) => {
    const seen: (readonly ScanItem[])[] = [];
    let followed = 0;
    run(seed, 100, spread, (s) => {
      const now = s.get().lists.projects;
      for (const earlier of seen.slice(-5)) {
        const edits = s.listEdits('projects', earlier);
        if (edits === null) continue;
        followed += 1;
        // Apply the edits with a mark for each place put in: every place kept holds the same entry as now.
        let list: (ScanItem | null)[] = [...earlier];
        for (const { dropped, inserted } of edits) {
          const gone = new Set(dropped);
          const kept = list.filter((_, index) => !gone.has(index));
          for (const at of inserted) kept.splice(at, 0, null);
          list = kept;
        }
        expect(list.length).toBe(now.length);
        list.forEach((found, index) => {
          if (found !== null) expect(found).toBe(now[index]);
        });
      }
      if (seen.at(-1) !== now) seen.push(now);
    });
    expect(followed).toBeGreaterThan(50);
    const fresh = store();
    expect(fresh.listEdits('projects', fresh.get().lists.projects)).toEqual([]);
    expect(fresh.listEdits('projects', [])).toBeNull();
  });

  it('entries sent again in their places replace them there, with the edit naming those places', () => {
    const s = store();
    const first = Array.from({ length: 100 }, (_, index) => entry(`e${index}`, [item(`e${index}/i`, 100 + index)]));
    s.applyBatches([batch(1, first)]);
    const before = s.get().lists.projects;
    const again = [first[7], first[40], first[3]].map((found) => ({ ...found, lastActiveDays: 3 }));
    s.applyBatches([batch(1, again)]);
    const now = s.get().lists.projects;
    expect(now).not.toBe(before);
    expect(now.map((found) => found.id)).toEqual(before.map((found) => found.id));
    const places = again.map((found) => before.findIndex((other) => other.id === found.id)).sort((a, b) => a - b);
    now.forEach((found, index) => expect(found).toBe(places.includes(index) ? again.find((other) => other.id === found.id) : before[index]));
    expect(s.listEdits('projects', before)).toEqual([{ dropped: places, inserted: places }]);
    expect(now.map((found) => found.id)).toEqual(inOrder(s, 'projects').map((found) => found.id));
  });

  it('entries sent again unchanged keep their objects and lists; the selection is made again in the same order', () => {
    const s = store();
    const first = Array.from({ length: 20 }, (_, index) => entry(`e${index}`, [item(`e${index}/a`, 100 + index), item(`e${index}/b`, 50, index % 2 ? 'your_call' : 'safe')]));
    s.applyBatches([batch(1, first)]);
    s.toggleItem('e2/a');
    s.toggleItem('e3/b');
    const before = s.get();
    const selectedBefore = [...before.selected];
    s.applyBatches([batch(1, first.map((found) => structuredClone(found)))]);
    const after = s.get();
    expect(after.lists.projects).toBe(before.lists.projects);
    for (const found of first) expect(after.entries.get(found.id)).toBe(found);
    expect(after.version).toBe(before.version + 1);
    expect(after.selVersion).toBe(before.selVersion + 1);
    // An untouched entry's items leave the selection and its safe ones come back last, as for any entry sent.
    const reference = store();
    reference.applyBatches([batch(1, first)]);
    reference.toggleItem('e2/a');
    reference.toggleItem('e3/b');
    reference.applyBatches([batch(1, first.map((found) => ({ ...found, path: `${found.path}/` })))]);
    expect([...after.selected]).toEqual([...reference.get().selected]);
    expect([...after.selected]).not.toEqual(selectedBefore);
    expect(after.stats).toEqual(reference.get().stats);
    expect(after.selectedBytes).toBe(reference.get().selectedBytes);
  });

  it.each([
    { name: 'same data', a: { x: [1, { y: 'z' }], n: null }, b: { n: null, x: [1, { y: 'z' }] }, same: true },
    { name: 'a number differs deep down', a: { x: [1, { y: 2 }] }, b: { x: [1, { y: 3 }] }, same: false },
    { name: 'a key more', a: { x: 1 }, b: { x: 1, y: undefined }, same: false },
    { name: 'an array against an object', a: { x: [] }, b: { x: {} }, same: false },
    { name: 'arrays of other lengths', a: [1, 2], b: [1, 2, 3], same: false },
    { name: 'null against an object', a: { x: null }, b: { x: {} }, same: false },
  ])('sameValue: $name', ({ a, b, same }) => {
    expect(sameValue(a, b)).toBe(same);
    expect(sameValue(b, a)).toBe(same);
  });

  it('a list not of the engine, or rebuilt whole since, has no edits', () => {
    const s = store();
    const first = Array.from({ length: 100 }, (_, index) => entry(`e${index}`, [item(`e${index}/i`, 100 + index)]));
    s.applyBatches([batch(1, first)]);
    const before = s.get().lists.projects;
    s.applyBatches([batch(1, [entry('e1', [item('e1/i', 5_000)])])]);
    expect(s.listEdits('projects', before)).toEqual([{ dropped: [98], inserted: [0] }]);
    expect(s.listEdits('caches', before)).toBeNull();
    // Most entries changed: the list is taken whole.
    s.applyBatches([batch(1, first.slice(0, 80).map((found) => ({ ...found, bytes: found.bytes * 3 })))]);
    expect(s.listEdits('projects', before)).toBeNull();
    expect(s.get().lists.projects.map((found) => found.id)).toEqual(inOrder(s, 'projects').map((found) => found.id));
  });
});
