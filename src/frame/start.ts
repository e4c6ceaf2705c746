// When the page draws its frame. The first frame is what is on screen: while
// the launch intro plays it covers the whole window, so that frame is the
// intro alone and `ui_ready` goes at once; the saved findings, the frame and
// the rest of the start follow right after it, under the intro. Without the
// intro the findings and the frame are drawn before the first frame.

export interface PageStart {
  /** The launch intro plays and covers the window. */
  covered: boolean;
  /** Draws the saved findings and the frame, then continues the start. */
  draw: () => void;
  /** Tells the window that the first frame is painted. */
  reportUiReady: () => void;
  /** Runs once the next frame is painted. */
  afterFirstFrame?: (run: () => void) => void;
}

/** After the next animation frame, in a task of its own. */
export const afterNextFrame = (run: () => void): void => {
  requestAnimationFrame(() => setTimeout(run, 0));
};

export function startPage({ covered, draw, reportUiReady, afterFirstFrame = afterNextFrame }: PageStart): void {
  if (!covered) draw();
  afterFirstFrame(() => {
    reportUiReady();
    if (covered) draw();
  });
}
