// Tick dials: a gauge or ring of n ticks coloured by segments laid end to end,
// each as long as its bytes. A tick takes the segment under its middle; the
// tick where two segments with bytes meet is left blank; with no bytes at all
// every tick is neutral. Pure.

export type TickColour = number | 'blank' | 'neutral';

/** The segment index of each of `count` ticks over segments of the given sizes. */
export function dialTicks(count: number, sizes: readonly number[]): TickColour[] {
  const total = sizes.reduce((sum, size) => sum + Math.max(0, size), 0);
  if (total <= 0) return Array.from({ length: count }, () => 'neutral');
  const ends: number[] = [];
  let at = 0;
  for (const size of sizes) {
    at += Math.max(0, size);
    ends.push(at);
  }
  let lastFilled = 0;
  sizes.forEach((size, index) => {
    if (size > 0) lastFilled = index;
  });
  const ticks: TickColour[] = Array.from({ length: count }, (_, index) => {
    const middle = ((index + 0.5) / count) * total;
    const segment = ends.findIndex((end, k) => middle < end && sizes[k] > 0);
    return segment === -1 ? lastFilled : segment;
  });
  // Boundaries between two segments that both have bytes.
  const filled = sizes.map((size, index) => ({ size, end: ends[index] })).filter(({ size }) => size > 0);
  for (let k = 0; k + 1 < filled.length; k++) {
    const tick = Math.min(count - 1, Math.floor((filled[k].end / total) * count));
    ticks[tick] = 'blank';
  }
  return ticks;
}
