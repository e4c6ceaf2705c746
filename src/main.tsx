// The main window's page. At module load, in this order: the user's motion
// on the root, the launch intro, the overlay title-bar class (macOS windows
// only), the saved findings the window brought, the frame; then the rest of
// the start without waiting, and `ui_ready` once after the first frame.

import { render } from 'preact';
import { hasBridge, isMac, reportUiReady, setMotion, startupRun, takeSnapshot } from './lib/app';
import { installDragRegions } from './lib/drag';
import type { RunInfo } from './lib/records';
import { loadSettings, ui_store } from './store/ghost';
import { scanFlow } from './frame/flow';
import { Frame } from './frame/frame';
import { runIntro } from './frame/intro';
import { installShortcuts } from './frame/keys';
import { applyTheme } from './frame/theme';

/** Draws `__KESTU_SNAPSHOT__` (the global is deleted); answers whether there was one. */
function hydrateFromBoot(run: RunInfo | null): boolean {
  const snapshot = takeSnapshot();
  if (snapshot === null) return false;
  ui_store.hydrate(snapshot, run?.fresh ?? false, run?.filesScanned ?? 0);
  return true;
}

const run = startupRun();
setMotion(ui_store.get().motion);
runIntro(run);
if (hasBridge && isMac) document.documentElement.classList.add('mac-overlay');
const drawn = hydrateFromBoot(run);

applyTheme(ui_store.get().theme);
ui_store.subscribe((next, previous) => {
  if (next.theme !== previous.theme) applyTheme(next.theme);
  if (next.motion !== previous.motion) setMotion(next.motion);
});
installShortcuts();
installDragRegions();

render(<Frame />, document.getElementById('root') as HTMLElement);

void scanFlow.continueStart(drawn, run, {
  loadSettings,
  onFocus: (revalidate) => window.addEventListener('focus', revalidate),
});

requestAnimationFrame(() => setTimeout(() => void reportUiReady(), 0));
