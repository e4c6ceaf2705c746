import { describe, expect, it } from 'vitest';
import type { ScanItem } from '../../lib/records';
import { defaultSettings } from '../../lib/types';
import { checkout, finding, subItem } from '../../testing/items';
import {
  MAP_H,
  MAP_W,
  dragPosition,
  fingerprint,
  finishedSettings,
  hourGrid,
  mapData,
  pick,
  plainText,
  resultLine,
  safeOnceStale,
  settleStop,
  setupSteps,
  sliderText,
  squarify,
  tileLabel,
  tileWeights,
  treemap,
  wheelStepper,
} from './setup_math';

const steps = setupSteps(true);
const stopsOf = (key: string) => steps.find((step) => step.key === key)!.stops;

describe('setup steps', () => {
  it('macOS asks four questions, other platforms three without the apps step', () => {
    expect(setupSteps(true).map((step) => step.key)).toEqual(['apps', 'projects', 'files', 'undo']);
    expect(setupSteps(false).map((step) => step.key)).toEqual(['projects', 'files', 'undo']);
  });

  it('the apps stops start at 14 days, as the native clamp does', () => {
    expect(stopsOf('apps').map((stop) => stop.value)).toEqual([14, 21, 30, 60, 90, 180, 365, 730]);
    expect(stopsOf('files').map((stop) => stop.words)).toEqual(['100 MB', '250 MB', '500 MB', '1 GB', '2 GB', '5 GB', '10 GB']);
    expect(stopsOf('projects').at(-1)).toEqual({ n: '1', unit: 'year', words: 'a year', value: 365 });
  });
});

describe('pick', () => {
  it.each([
    ['projects', 45, 60],
    ['projects', 1, 7],
    ['projects', 0, 7],
    ['projects', 10_000, 365],
    ['projects', 30, 30],
    ['files', 700, 500],
    ['files', 100_000, 10000],
    ['apps', 30, 30],
    ['apps', 1, 14],
    // Between 14 and 21 the nearer on the log scale wins: sqrt(14 x 21) = 17.1.
    ['apps', 17, 14],
    ['apps', 18, 21],
    ['undo', '72h', '72h'],
    ['undo', 'manual', 'manual'],
  ] as const)('%s from %s starts at %s', (key, current, expected) => {
    const stops = stopsOf(key);
    expect(stops[pick(stops, current)].value).toBe(expected);
  });

  it('an unknown word starts the undo step at its first stop', () => {
    expect(pick(stopsOf('undo'), 'weekly' as never)).toBe(0);
  });
});

describe('finishing', () => {
  it('saves every step into its key and marks the setup done', () => {
    const next = finishedSettings(defaultSettings, steps, [0, 1, 3, 3]);
    expect(next.thresholds).toEqual({ ...defaultSettings.thresholds, unusedAppDays: 14, staleDays: 14, bigFileMb: 1000 });
    expect(next.freeAfter).toBe('manual');
    expect(next.setupDone).toBe(true);
    expect(defaultSettings.thresholds.staleDays).toBe(30);
  });
});

const entry = (id: string, engine: ScanItem['engine'], bytes: number, extra: Partial<ScanItem> = {}): ScanItem =>
  finding(id, [], { engine, bytes, ...extra });

describe('map data', () => {
  const entries = [
    entry('apps:app:figma', 'apps', 2e9, { lastActiveDays: 200, reasons: ['Not opened for 200 days'] }),
    entry('apps:kept:safari', 'apps', 1e8, { lastActiveDays: 900 }),
    entry('apps:in-use:slack', 'apps', 3e8, { lastActiveDays: 3 }),
    entry('apps:cache-slack', 'apps', 5e8),
    entry('apps:app:empty', 'apps', 0),
    entry('p1', 'projects', 4e9, { lastActiveDays: 40 }),
    entry('p2', 'projects', 1e9),
    entry('f1', 'files', 2.5e9),
  ];

  it('apps: only app entries with bytes; kept ones are never lit', () => {
    const data = mapData('apps', entries, 'size');
    expect(data.state).toBe('ready');
    expect(data.items.map((item) => [item.id, item.v, item.kept])).toEqual([
      ['apps:app:figma', 200, false],
      ['apps:kept:safari', -1, true],
      ['apps:in-use:slack', 3, false],
    ]);
    expect(data.items[0].sub).toBe('Not opened for 200 days · 2.0 GB');
    expect(data.items[1].sub).toBe('100 MB');
    const stop = stopsOf('apps')[0];
    expect(plainText(resultLine('apps', stop, data, { mac: true, bigFileDays: 90, now: 0 }))).toBe('1 app on this Mac not used in 14 days · 2.0 GB');
    expect(plainText(resultLine('apps', stopsOf('apps')[7], data, { mac: true, bigFileDays: 90, now: 0 }))).toBe('No apps on this Mac unused for 2 years');
  });

  it('projects: v is the days since last activity, -1 when unknown; files: megabytes', () => {
    expect(mapData('projects', entries, 'done').items.map((item) => item.v)).toEqual([40, -1]);
    expect(mapData('files', entries, 'done').items.map((item) => item.v)).toEqual([2500]);
  });

  it('counting while nothing is found and the scan is not done', () => {
    expect(mapData('apps', [], 'size').state).toBe('counting');
    expect(mapData('apps', [], 'done').state).toBe('ready');
    expect(mapData('undo', entries, 'size')).toEqual({ state: 'counting', items: [] });
    const context = { mac: true, bigFileDays: 90, now: 0 };
    expect(plainText(resultLine('apps', stopsOf('apps')[0], mapData('apps', [], 'size'), context))).toBe('Counting your apps…');
    expect(plainText(resultLine('projects', stopsOf('projects')[1], mapData('projects', [], 'done'), context))).toBe(
      'Build folders untouched for 14 days become Safe to clean',
    );
  });

  it('the fingerprint changes with sizes and activity, not with names', () => {
    const base = mapData('projects', entries, 'done');
    const renamed = mapData('projects', entries.map((e) => ({ ...e, name: `${e.name}!` })), 'done');
    const grown = mapData('projects', entries.map((e) => (e.id === 'p1' ? { ...e, bytes: 5e9 } : e)), 'done');
    expect(fingerprint(renamed)).toBe(fingerprint(base));
    expect(fingerprint(grown)).not.toBe(fingerprint(base));
    expect(fingerprint(base)).toMatch(/^ready:2:\d+$/);
  });
});

describe('result line', () => {
  const context = { mac: false, bigFileDays: 30, now: Date.UTC(2026, 11, 16, 9, 41) };
  const empty = { state: 'ready' as const, items: [] };

  it('files name the days and the word of the platform', () => {
    expect(plainText(resultLine('files', stopsOf('files')[3], empty, context))).toBe('Files of 1 GB or more, not opened for 30 days, are listed for you');
    expect(plainText(resultLine('files', stopsOf('files')[0], empty, { ...context, mac: true }))).toBe(
      'Files of 100 MB or more, unopened for 30 days, are listed for you',
    );
  });

  it('undo: the end of the window in the locale, or until freed', () => {
    const pieces = resultLine('undo', stopsOf('undo')[0], empty, context);
    expect(plainText(pieces)).toBe('A clean made now can be undone until Thu, Dec 17, 9:41 AM, then it is deleted');
    expect(pieces[1]).toEqual({ text: 'Thu, Dec 17, 9:41 AM', bold: true });
    expect(plainText(resultLine('undo', stopsOf('undo')[3], empty, context))).toBe('Cleaned items stay until you free them in History');
    expect(sliderText(stopsOf('undo')[3], resultLine('undo', stopsOf('undo')[3], empty, context))).toBe(
      'Always. Cleaned items stay until you free them in History',
    );
  });
});

describe('treemap', () => {
  const box = { x: 0, y: 0, w: 600, h: 400 };
  const area = (r: { w: number; h: number }) => r.w * r.h;

  it.each([
    ['one', [6]],
    ['two equal', [1, 1]],
    ['the classic example', [6, 6, 4, 3, 2, 2, 1]],
    ['unsorted', [1, 9, 3, 27, 2]],
    ['many small', Array.from({ length: 40 }, (_, i) => 1 + (i % 7))],
  ])('%s: areas proportional to the weights, all inside the box, no overlap', (_name, weights) => {
    const rects = squarify(weights, box);
    const total = weights.reduce((sum, w) => sum + w, 0);
    rects.forEach((rect, index) => {
      expect(area(rect)).toBeCloseTo((weights[index] / total) * box.w * box.h, 6);
      expect(rect.x).toBeGreaterThanOrEqual(-1e-9);
      expect(rect.y).toBeGreaterThanOrEqual(-1e-9);
      expect(rect.x + rect.w).toBeLessThanOrEqual(box.w + 1e-9);
      expect(rect.y + rect.h).toBeLessThanOrEqual(box.h + 1e-9);
    });
    for (let a = 0; a < rects.length; a++)
      for (let b = a + 1; b < rects.length; b++) {
        const [p, q] = [rects[a], rects[b]];
        const overlapW = Math.min(p.x + p.w, q.x + q.w) - Math.max(p.x, q.x);
        const overlapH = Math.min(p.y + p.h, q.y + q.h) - Math.max(p.y, q.y);
        expect(overlapW <= 1e-6 || overlapH <= 1e-6).toBe(true);
      }
  });

  it('squarifies: the classic example has no tile thinner than 1:3', () => {
    for (const rect of squarify([6, 6, 4, 3, 2, 2, 1], { x: 0, y: 0, w: 6, h: 4 }))
      expect(Math.max(rect.w / rect.h, rect.h / rect.w)).toBeLessThan(3);
  });

  it('weights follow size^0.65 and small items are raised to 1.2 % of the sum', () => {
    const [big, tiny] = tileWeights([1e12, 1]);
    expect(big).toBeCloseTo(1000 ** 0.65, 6);
    expect(tiny).toBeCloseTo(0.012 * (1000 ** 0.65 + 1e-9 ** 0.65), 6);
  });

  it('tiles keep a 4-unit gap and stay inside the 496 x 436 map', () => {
    const items = [5e9, 3e9, 2e9, 1e9, 4e8, 1e6, 0].map((bytes) => ({ bytes }));
    const tiles = treemap(items);
    for (const tile of tiles) {
      expect(tile.x + tile.w).toBeLessThanOrEqual(MAP_W + 1e-9);
      expect(tile.y + tile.h).toBeLessThanOrEqual(MAP_H + 1e-9);
      expect(tile.w).toBeGreaterThan(0);
    }
    expect(tiles[0].w * tiles[0].h).toBeGreaterThan(tiles[1].w * tiles[1].h);
  });
});

describe('hour grid', () => {
  const at = (day: number, hour: number) => new Date(2026, 11, day, hour, 30).getTime();

  it.each([
    ['24 h from 9:30 lights 9:00 today up to 8:00 tomorrow', at(16, 9), 24, 9, 24],
    ['72 h from 23:30', at(16, 23), 72, 23, 72],
    ['7 days from 0:30', at(16, 0), 168, 0, 168],
    ['7 days from 23:30 ends at the last but one cell', at(16, 23), 168, 23, 168],
    ['manual lights every cell from now', at(16, 5), null, 5, 192 - 5],
  ])('%s', (_name, opened, hours, now, count) => {
    const grid = hourGrid(opened, hours);
    expect(grid.now).toBe(now);
    expect(grid.lit.size).toBe(count);
    expect(grid.lit.has(now)).toBe(true);
    expect(grid.lit.has(now - 1)).toBe(false);
    expect(Math.max(...grid.lit)).toBeLessThan(192);
  });

  it('rows are today and the next seven weekdays', () => {
    expect(hourGrid(at(16, 9), 24).days).toEqual(['Today', 'Thu', 'Fri', 'Sat', 'Sun', 'Mon', 'Tue', 'Wed']);
  });
});

describe('reel', () => {
  it('the wheel chooses one stop each time its sum passes 36, then starts again', () => {
    const wheel = wheelStepper();
    expect([wheel(0, 20), wheel(0, 16), wheel(0, 1)]).toEqual([0, 0, 1]);
    expect(wheel(0, -100)).toBe(-1);
    expect(wheel(50, 10)).toBe(1);
    expect(wheel(-5, 30)).toBe(0);
  });

  it('drag: right and up count towards later stops, with resistance beyond the ends', () => {
    expect(dragPosition(2, 90, 0, 6)).toBe(3);
    expect(dragPosition(2, 0, -180, 6)).toBe(4);
    expect(dragPosition(0, -90, 0, 6)).toBeCloseTo(-0.35);
    expect(dragPosition(6, 0, -90, 6)).toBeCloseTo(6.35);
  });

  it('a release settles on the nearest stop after 0.14 s of speed, clamped', () => {
    expect(settleStop(2.4, 0, 6)).toBe(2);
    expect(settleStop(2.4, 2, 6)).toBe(3);
    expect(settleStop(5.8, 20, 6)).toBe(6);
    expect(settleStop(-0.3, -5, 6)).toBe(0);
  });
});

describe('projects step: the tiles count projects as every other place does, the estimate what turns Safe', () => {
  const MB = 1_000_000;
  const context = { mac: false, bigFileDays: 90, now: 0 };
  const project = (id: string, days: number | null, items: ReturnType<typeof subItem>[], extra: Partial<ScanItem> = {}) =>
    finding(id, items, { lastActiveDays: days, ...extra });
  // py-api: its .venv stays Your call (no lockfile) whatever the age; only its cache turns Safe.
  const pyApi = project('py-api', 45, [subItem('py-api/.venv', 36 * MB, 'your_call', ['No lockfile: reinstall may pick newer versions']), subItem('py-api/__pycache__', 12_000, 'safe')]);
  const shop = project('shop', 40, [subItem('shop/node_modules', 29 * MB, 'safe')]);
  // Worked on 20 days ago: Safe once the stop is at or below 20 days.
  const blog = project('blog', 20, [subItem('blog/target', 10 * MB, 'your_call', ['Cargo build output', 'Worked on 20 days ago'])]);
  // One repository with a main checkout and a worktree: one project.
  const app = project('app', 90, [subItem('app/build', 5 * MB, 'safe')], { checkout: checkout('app') });
  const appWt = project('app-wt', 3, [subItem('app-wt/build', 2 * MB, 'your_call', ['Worked on 3 days ago'])], {
    name: 'app (fix)',
    checkout: checkout('app', 'fix', true),
  });
  const none = project('none', null, [subItem('none/dist', 1 * MB, 'safe')]);
  const entries = [pyApi, shop, blog, app, appWt, none];
  const stop = (value: number) => stopsOf('projects').find((candidate) => candidate.value === value)!;

  it('draws a worktree inside its repository: as many tiles as projects', () => {
    const data = mapData('projects', entries, 'done');
    expect(data.items.map((item) => [item.id, item.name, item.bytes, item.v])).toEqual([
      ['py-api', 'py-api', 36 * MB + 12_000, 45],
      ['shop', 'shop', 29 * MB, 40],
      ['blog', 'blog', 10 * MB, 20],
      ['repo:app', 'app', 7 * MB, 90],
      ['none', 'none', 1 * MB, -1],
    ]);
  });

  it.each([
    [7, '4 projects untouched for 7 days: build folders become Safe · 44.0 MB'],
    [14, '4 projects untouched for 14 days: build folders become Safe · 44.0 MB'],
    [30, '3 projects untouched for 30 days: build folders become Safe · 34.0 MB'],
    [60, '1 project untouched for 60 days: build folders become Safe · 5.0 MB'],
    [90, '1 project untouched for 90 days: build folders become Safe · 5.0 MB'],
    [180, 'No projects untouched for 6 months'],
  ] as const)('at %i days: %s', (days, text) => {
    expect(plainText(resultLine('projects', stop(days), mapData('projects', entries, 'done'), context))).toBe(text);
  });

  it.each([
    ['Safe items', [subItem('a', 3, 'safe'), subItem('b', 4, 'safe')], 7],
    ['kept back only by recent work', [subItem('a', 3, 'your_call', ['Cargo build output', 'Worked on 4 days ago'])], 3],
    ['Your call for another reason', [subItem('a', 3, 'your_call', ['Not a git repo'])], 0],
    ['Careful and Protected', [subItem('a', 3, 'careful', ['Worked on 4 days ago']), subItem('b', 4, 'protected')], 0],
  ] as const)('safe once stale: %s', (_, items, bytes) => expect(safeOnceStale({ items: [...items] })).toBe(bytes));

  it('the fingerprint changes when what turns Safe changes', () => {
    const base = mapData('projects', entries, 'done');
    const raised = mapData('projects', entries.map((e) => (e.id === 'shop' ? { ...e, items: e.items.map((i) => ({ ...i, risk: 'your_call' as const })) } : e)), 'done');
    expect(fingerprint(raised)).not.toBe(fingerprint(base));
  });
});

describe('tile labels: never a size without its name', () => {
  it.each([
    [120, 80, 'both'],
    [80, 44, 'both'],
    [79, 60, 'name'],
    [200, 43, 'name'],
    [44, 24, 'name'],
    [43, 60, 'none'],
    [60, 23, 'none'],
    [34, 18, 'none'],
  ] as const)('%i x %i shows %s', (w, h, label) => expect(tileLabel(w, h)).toBe(label));
});
