// One animation-frame loop for every counting animation of the page. Each
// run has a start, a duration and a writer that gets the progress 0..1; the
// loop stops when no run is left.

interface Run {
  start: number;
  duration: number;
  write: (progress: number) => void;
}

const runs = new Set<Run>();
let frame: number | null = null;

function tick(now: number): void {
  frame = null;
  for (const run of [...runs]) {
    const progress = run.duration <= 0 ? 1 : Math.min(1, Math.max(0, (now - run.start) / run.duration));
    if (progress >= 1) runs.delete(run);
    run.write(progress);
  }
  if (runs.size > 0) frame = requestAnimationFrame(tick);
}

/** Starts a run; answers its cancellation. */
export function animate(duration: number, write: (progress: number) => void): () => void {
  const run: Run = { start: performance.now(), duration, write };
  runs.add(run);
  if (frame === null) frame = requestAnimationFrame(tick);
  return () => {
    runs.delete(run);
  };
}

/** Runs in flight (for tests and the performance overlay). */
export const runningAnimations = (): number => runs.size;

export const easeOutCubic = (t: number): number => 1 - (1 - t) ** 3;
