// The launch intro (the element in index.html): removed at once when the
// window asks for none or motion is reduced; otherwise a press or a key skips
// it, and it goes when its own animation ends or after 2 s at the latest.

import { motionReduced } from '../lib/motion';
import type { RunInfo } from '../lib/records';

export const INTRO_LIMIT_MS = 2_000;

/** Runs or removes the intro; answers whether it plays (and so covers the window). */
export function runIntro(run: RunInfo | null, intro: HTMLElement | null = document.getElementById('intro')): boolean {
  if (intro === null) return false;
  if (run?.open.intro === false || motionReduced()) {
    intro.remove();
    return false;
  }
  const skip = () => intro.classList.add('is-skipping');
  const remove = () => {
    clearTimeout(timer);
    window.removeEventListener('keydown', skip);
    intro.remove();
  };
  const timer = setTimeout(remove, INTRO_LIMIT_MS);
  intro.addEventListener('pointerdown', skip);
  window.addEventListener('keydown', skip);
  intro.addEventListener('animationend', (event) => {
    if (event.target === intro) remove();
  });
  return true;
}
