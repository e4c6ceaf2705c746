import { describe, expect, it } from 'vitest';
import { dialTicks } from './ticks';

const runs = (ticks: ReturnType<typeof dialTicks>) => {
  const out: string[] = [];
  for (const tick of ticks) {
    const word = String(tick);
    const last = out[out.length - 1];
    if (last !== undefined && last.startsWith(`${word}×`)) out[out.length - 1] = `${word}×${Number(last.split('×')[1]) + 1}`;
    else out.push(`${word}×1`);
  }
  return out.join(' ');
};

describe('gauge and ring ticks', () => {
  it.each([
    ['no bytes at all: every tick neutral', 8, [0, 0, 0], 'neutral×8'],
    ['one segment fills every tick', 8, [0, 0, 500], '2×8'],
    ['two segments: the tick at the boundary is blank', 8, [1, 0, 1], '0×4 blank×1 2×3'],
    ['three equal segments over 88 ticks', 88, [1, 1, 1], '0×29 blank×1 1×28 blank×1 2×29'],
    ['an empty segment between two makes one boundary', 10, [3, 0, 7], '0×3 blank×1 2×6'],
    ['a tiny segment still gets its blank tick', 10, [1000, 1], '0×9 blank×1'],
  ])('%s', (_, count, sizes, expected) => {
    expect(runs(dialTicks(count, sizes))).toBe(expected);
  });

  it('has one entry per tick', () => {
    expect(dialTicks(88, [5, 4, 3])).toHaveLength(88);
    expect(dialTicks(72, [1, 2, 3, 4, 5])).toHaveLength(72);
  });
});
