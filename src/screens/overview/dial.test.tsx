import { render } from 'preact';
import { describe, expect, it } from 'vitest';
import { Dial, type DialSegment } from './dial';

// The page's tick of the entrance, as the tokens set it.
document.documentElement.style.setProperty('--tick-stagger', '5ms');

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
      expect(tick.getAttribute('style') ?? '').not.toMatch(/--|var\(/);
      const segment = tick.dataset.tick === 'neutral' ? null : segments[Number(tick.dataset.tick)];
      expect(tick.dataset.colour).toBe(segment === null ? undefined : segment.colour.slice(2));
      expect(tick.style.opacity).toBe(segment !== null && segment.strong === false ? '0.22' : '1');
    }
  });

  it('ticks enter one after the other, a plain delay each', () => {
    const delays = ticksOf([{ bytes: 1, colour: '--safe' }]).map((tick) => tick.style.animationDelay);
    expect(delays).toEqual(Array.from({ length: 12 }, (_, index) => `${index * 5}ms`));
  });
});
