import { describe, expect, it } from 'vitest';
import { hudFigures, hudText } from './perf';
import { fitSections, type SectionMeasures } from './section_fit';
import { sectionsFor } from './sections';
import { settingsToggle, shortcutFor, type KeyPress } from './shortcuts';

// Eight pills of 80 (plain) and 120 (sized), gap 4: all plain 668, all sized 988.
const base: Omit<SectionMeasures, 'bar'> = {
  wordmark: 70,
  detail: 110,
  wordmarkShown: true,
  detailShown: true,
  plain: Array(8).fill(80),
  sized: Array(8).fill(120),
  more: 90,
  gap: 4,
};

describe('section bar fitting', () => {
  it.each([
    ['everything, with sizes', 1200, { wordmark: true, detail: true, sizes: true, shown: 8 }],
    ['no room for sizes', 900, { wordmark: true, detail: true, sizes: false, shown: 8 }],
    ['the status detail goes before the wordmark', 800, { wordmark: true, detail: false, sizes: false, shown: 8 }],
    ['then the wordmark', 700, { wordmark: false, detail: false, sizes: false, shown: 8 }],
    ['then pills go into "More"', 600, { wordmark: false, detail: false, sizes: false, shown: 6 }],
    ['at most all but two pills show beside "More"', 660, { wordmark: false, detail: false, sizes: false, shown: 6 }],
    ['a narrow bar keeps only what fits', 300, { wordmark: false, detail: false, sizes: false, shown: 2 }],
    ['nothing fits: every section in the menu', 50, { wordmark: false, detail: false, sizes: false, shown: 0 }],
  ])('%s (%i)', (_, total, fit) => {
    // The bar's width now is what is left after the wordmark and detail as they show.
    expect(fitSections({ ...base, bar: total - base.wordmark - base.detail })).toEqual(fit);
  });

  it('the same room gives the same answer whatever shows now', () => {
    const shown = fitSections({ ...base, bar: 800 - 180 });
    const hidden = fitSections({ ...base, wordmarkShown: false, detailShown: false, bar: 800 });
    expect(hidden).toEqual(shown);
  });

  it('sections: Windows has no Apps', () => {
    expect(sectionsFor(false).map((section) => section.label)).toEqual([
      'Overview',
      'Projects',
      'Dev caches',
      'System',
      'Apps',
      'Big files',
      'Organizer',
      'History',
    ]);
    expect(sectionsFor(true).map((section) => section.screen)).not.toContain('apps');
  });
});

const press = (key: string, mods: Partial<KeyPress> = {}): KeyPress => ({ key, metaKey: false, ctrlKey: false, altKey: false, shiftKey: false, ...mods });
const cmd = { metaKey: true };
const ctrl = { ctrlKey: true };

describe('shortcuts', () => {
  it.each([
    ['Command+,', press(',', cmd), { kind: 'settings' }],
    ['Control+,', press(',', ctrl), { kind: 'settings' }],
    ['Command+Shift+F', press('F', { ...cmd, shiftKey: true }), { kind: 'perf-hud' }],
    ['Command+F alone does nothing', press('f', cmd), null],
    ['Command+Shift+L', press('L', { ...cmd, shiftKey: true }), { kind: 'scan', wide: true }],
    ['Command+R', press('r', cmd), { kind: 'scan', wide: false }],
    ['Control+R', press('r', ctrl), { kind: 'scan', wide: false }],
    ['Command+Shift+R', press('R', { ...cmd, shiftKey: true }), { kind: 'scan', wide: false }],
    ['Command+Option+R does nothing', press('r', { ...cmd, altKey: true }), null],
    ['R alone does nothing', press('r'), null],
    ['Command+1', press('1', cmd), { kind: 'section', index: 0 }],
    ['Command+8', press('8', cmd), { kind: 'section', index: 7 }],
    ['Command+9 does nothing', press('9', cmd), null],
  ])('%s', (_, key, shortcut) => {
    expect(shortcutFor(key, 8)).toEqual(shortcut);
  });

  it('only sections that exist', () => {
    expect(shortcutFor(press('8', cmd), 7)).toBeNull();
  });

  it('"," goes to Settings and back to where it was opened from', () => {
    expect(settingsToggle('caches', 'overview')).toBe('settings');
    expect(settingsToggle('settings', 'caches')).toBe('caches');
  });
});

describe('frame-time overlay', () => {
  it('fps from the median, the worst frame, frames slower than 1.5 times the median', () => {
    const frames = [...Array(30).fill(16.7), 40, 25.1, 24.9];
    const figures = hudFigures(frames);
    expect(figures).toEqual({ fps: 60, worst: 40, slow: 2, n: 33 });
    expect(hudText(figures)).toBe('60 fps · worst 40.0 ms · 2/33 slow');
  });

  it('an even count takes the middle two', () => {
    expect(hudFigures([10, 20, 30, 40]).fps).toBe(40);
    expect(hudFigures([])).toEqual({ fps: 0, worst: 0, slow: 0, n: 0 });
  });
});
