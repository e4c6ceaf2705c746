// Figures of the frame-time overlay over the last frame times held.

export const HUD_FRAMES = 240;
export const HUD_EVERY_MS = 250;
export const HUD_MIN_FRAMES = 20;

export interface HudFigures {
  fps: number;
  worst: number;
  slow: number;
  n: number;
}

/** fps from the median frame time, the worst frame, and how many took over 1.5 times the median. */
export function hudFigures(frames: readonly number[]): HudFigures {
  const sorted = [...frames].sort((a, b) => a - b);
  const n = sorted.length;
  const median = n === 0 ? 0 : n % 2 === 1 ? sorted[(n - 1) / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
  return {
    fps: median > 0 ? Math.round(1000 / median) : 0,
    worst: n === 0 ? 0 : Math.round(sorted[n - 1] * 10) / 10,
    slow: frames.filter((ms) => ms > 1.5 * median).length,
    n,
  };
}

export function hudText({ fps, worst, slow, n }: HudFigures): string {
  return `${fps} fps · worst ${worst.toFixed(1)} ms · ${slow}/${n} slow`;
}
