// Window drags from the header: a primary press on an element marked with
// the drag-region attribute (and not on a control inside it) asks the window
// shell to start moving the window. Only inside a window of the program.

import { hasBridge } from './bridge';

export const DRAG_REGION = 'data-drag-region';

const CONTROLS = 'button, a, input, textarea, select, [role=menu], [role=menuitem], [role=radio], [role=checkbox]';

/** Listens for presses on drag regions; does nothing in an ordinary browser. */
export function installDragRegions(root: Document = document): void {
  if (!hasBridge) return;
  root.addEventListener('mousedown', (event) => {
    if (event.button !== 0 || event.detail > 1) return;
    const target = event.target as Element | null;
    if (target === null || target.closest(`[${DRAG_REGION}]`) === null || target.closest(CONTROLS) !== null) return;
    void import('./native/core').then((core) => core.startDragging()).catch(() => undefined);
  });
}
