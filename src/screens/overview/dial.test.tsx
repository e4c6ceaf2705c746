import { readFileSync } from 'node:fs';
import { render } from 'preact';
import { describe, expect, it } from 'vitest';
import { Dial, type DialSegment } from './dial';

function ticksOf(segments: DialSegment[]) {
  const root = document.createElement('div');
  render(<Dial count={12} segments={segments} start={90} sweep={360} centre={[100, 100]} inner={78} outer={94} width={200} height={200} />, root);
  return [...root.querySelectorAll('line')];
}

describe('Dial', () => {
  it.each([
    ['three segments, one weak', [{ bytes: 1, colour: '--careful', strong: false }, { bytes: 1, colour: '--call' }, { bytes: 2, colour: '--safe' }]],
    ['engine colours', [{ bytes: 3, colour: '--cat-projects' }, { bytes: 1, colour: '--cat-files' }]],
    ['nothing found', [{ bytes: 0, colour: '--safe' }]],
  ])('%s: each tick names its colour and keeps no style variable in its own style', (_, segments) => {
    const ticks = ticksOf(segments);
    expect(ticks.length).toBeGreaterThan(0);
    for (const tick of ticks) {
      expect(tick.getAttribute('style')).toBeNull();
      const segment = tick.dataset.tick === 'neutral' ? null : segments[Number(tick.dataset.tick)];
      expect(tick.dataset.colour).toBe(segment === null ? undefined : segment.colour.slice(2));
      expect(tick.hasAttribute('data-weak')).toBe(segment !== null && segment.strong === false);
    }
  });

  it('ticks enter one after the other: each names its step, the stylesheet gives a tick of delay more per step', () => {
    const steps = ticksOf([{ bytes: 1, colour: '--safe' }]).map((tick) => tick.dataset.step);
    expect(steps).toEqual(Array.from({ length: 12 }, (_, index) => String(index)));
    // The tests run from the top of the project.
    const css = readFileSync('src/screens/overview/overview.css', 'utf8');
    for (let step = 0; step < 88; step++) {
      expect(css).toContain(`.dial-tick[data-step='${step}'] {\n  animation-delay: calc(var(--tick-stagger) * ${step});\n}`);
    }
    expect(css).toContain(`.dial-tick[data-weak] {\n  opacity: 0.22;\n}`);
  });
});
