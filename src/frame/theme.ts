// The theme on the document root: "data-theme" with "light" or "dark", or no
// attribute for "system". After the first time a change runs inside a view
// transition when the web view offers one and motion is not reduced.

import { motionReduced } from '../lib/motion';
import type { Theme } from '../lib/records';

interface Transition {
  ready?: Promise<unknown>;
  finished?: Promise<unknown>;
  updateCallbackDone?: Promise<unknown>;
}

type WithTransitions = Document & { startViewTransition?: (update: () => void) => Transition | undefined };

let applied = false;

export function applyTheme(theme: Theme, doc: WithTransitions = document): void {
  const write = () => {
    if (theme === 'system') doc.documentElement.removeAttribute('data-theme');
    else doc.documentElement.setAttribute('data-theme', theme);
  };
  const animated = applied && typeof doc.startViewTransition === 'function' && !motionReduced();
  applied = true;
  if (!animated) {
    write();
    return;
  }
  // A quick second change skips the running transition; its promises then reject.
  const transition = doc.startViewTransition?.(write);
  for (const done of [transition?.ready, transition?.finished, transition?.updateCallbackDone]) done?.catch(() => undefined);
}
