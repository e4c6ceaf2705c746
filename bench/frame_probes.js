// Page-side probes of the frame benchmarks, run as a script in the page by
// bench/page_frames.mjs (Chromium on the browser mock) and by the window
// benchmark (the program's own window). Defines window.__kestuProbes:
//   record()   records every animation frame from then on (once per page);
//              window.__frames.take() answers the frame times and clears them
//   fling(ms)  scrolls the shown engine list 90 px a frame (a fast fling), down
//              to the end and back up, for `ms`; answers how many rows it drew
window.__kestuProbes = {
  record() {
    if (window.__frames) return;
    const times = [];
    let last = null;
    const tick = (now) => {
      if (last !== null) times.push(now - last);
      last = now;
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
    window.__frames = { take: () => times.splice(0, times.length) };
  },

  async fling(ms) {
    const list = document.querySelector('.screen-frame:not(.is-leaving) [data-testid=engine-list]');
    const max = list.scrollHeight - list.clientHeight;
    const end = performance.now() + ms;
    let at = 0;
    let by = 90;
    await new Promise((done) => {
      const step = () => {
        if (performance.now() >= end) return done();
        if (max > 0) {
          at = Math.max(0, Math.min(max, at + by));
          if (at === max || at === 0) by = -by;
          list.scrollTop = at;
        }
        requestAnimationFrame(step);
      };
      requestAnimationFrame(step);
    });
    return list.querySelectorAll('.vrow').length;
  },
};
