import { describe, expect, it } from 'vitest';
import { runIntro } from './intro';
import { startPage } from './start';
import type { RunInfo } from '../lib/records';

const runWith = (intro: boolean): RunInfo => ({ fresh: true, scanning: false, filesScanned: 0, open: { screen: 'overview', scope: null, plan: false, intro } });

describe('startPage', () => {
  it.each([
    { covered: false, atLoad: ['draw'], afterFrame: ['draw', 'ui_ready'] },
    { covered: true, atLoad: [], afterFrame: ['ui_ready', 'draw'] },
  ])('covered by the intro: $covered', ({ covered, atLoad, afterFrame }) => {
    const log: string[] = [];
    let frame: (() => void) | null = null;
    startPage({
      covered,
      draw: () => log.push('draw'),
      reportUiReady: () => log.push('ui_ready'),
      afterFirstFrame: (run) => {
        frame = run;
      },
    });
    expect(log).toEqual(atLoad);
    (frame as unknown as () => void)();
    expect(log).toEqual(afterFrame);
  });
});

describe('runIntro', () => {
  const intro = () => {
    const element = document.createElement('div');
    element.id = 'intro';
    document.body.append(element);
    return element;
  };

  it.each([
    { name: 'no start-up run', run: null, plays: true },
    { name: 'intro asked for', run: runWith(true), plays: true },
    { name: 'intro not asked for', run: runWith(false), plays: false },
  ])('$name: plays $plays', ({ run, plays }) => {
    const element = intro();
    expect(runIntro(run, element)).toBe(plays);
    expect(element.isConnected).toBe(plays);
    element.remove();
  });

  it('no intro element: nothing covers the window', () => {
    expect(runIntro(null, null)).toBe(false);
  });
});
