// The main window's page. At module load, in this order: the user's motion
// on the root, the launch intro, the overlay title-bar class (macOS windows
// only), the saved findings the window brought, the frame; then the rest of
// the start without waiting, and `ui_ready` once after the first frame. While
// the intro covers the window, its first frame is the intro alone: the
// findings (taken only then: the window brings them as JSON text, parsed
// when taken), the frame and the rest of the start come right after it.

import { render } from 'preact';
import { hasBridge, isMac, reportUiReady, setMotion, startupRun, takeSnapshot } from './lib/app';
import { installDragRegions } from './lib/drag';
import type { IndexSnapshot, RunInfo } from './lib/records';
import { loadSettings, ui_store } from './store/ghost';
import { scanFlow } from './frame/flow';
import { Frame } from './frame/frame';
import { runIntro } from './frame/intro';
import { installShortcuts } from './frame/keys';
import { startPage } from './frame/start';
import { applyTheme } from './frame/theme';

/** Draws the saved findings the window brought; answers whether there were any. */
function hydrateFromBoot(snapshot: IndexSnapshot | null, run: RunInfo | null): boolean {
  if (snapshot === null) return false;
  ui_store.hydrate(snapshot, run?.fresh ?? false, run?.filesScanned ?? 0);
  return true;
}

const run = startupRun();
setMotion(ui_store.get().motion);
const covered = runIntro(run);
if (hasBridge && isMac) document.documentElement.classList.add('mac-overlay');

applyTheme(ui_store.get().theme);
ui_store.subscribe((next, previous) => {
  if (next.theme !== previous.theme) applyTheme(next.theme);
  if (next.motion !== previous.motion) setMotion(next.motion);
});
installShortcuts();
installDragRegions();

startPage({
  covered,
  draw() {
    // Taken with the frame (the global is deleted), not at load: under the
    // intro that keeps parsing the findings out of the first frame.
    const drawn = hydrateFromBoot(takeSnapshot(), run);
    render(<Frame />, document.getElementById('root') as HTMLElement);
    void scanFlow.continueStart(drawn, run, {
      loadSettings,
      onFocus: (revalidate) => window.addEventListener('focus', revalidate),
    });
  },
  reportUiReady: () => void reportUiReady(),
});
