// Frame times of the main window's page on the browser mock, in Debian's
// Chromium (headless): scrolling each engine list for 5 s with rows=10000,
// a scan that streams 100 batches of 500 findings, and Review's click on the
// default home and with rows=10000 (the plan sheet's first paint, in one run,
// so that the two figures share the machine's load). Reports the page's own
// frame-time overlay (Shift+F) and every frame seen in the window, and the
// CPU time of the page's longest main-thread tasks from Chromium's trace
// (thread time: it holds on a busy machine, where frame times do not). Run by
// `make bench` with the bundle of that build:
//   KESTU_DIST=<build>/assets/dist node bench/page_frames.mjs
// KESTU_BENCH_PARTS picks parts among "scroll batches review" (all when unset).

import { readFileSync } from 'node:fs';
import { launch, serve } from '../tests/browser/harness.mjs';

const SCROLL_MS = 5_000;
// 36 demo projects and 23 fixed findings: 25,000 findings give 50 discover and 50 size batches of 500.
const BATCH_ROWS = 25_000 - 59;

// The page-side frame recorder and scroll fling, shared with the window benchmark.
const probes = readFileSync(new URL('./frame_probes.js', import.meta.url), 'utf8');

const parts = new Set((process.env.KESTU_BENCH_PARTS ?? 'scroll batches review').split(/\s+/).filter(Boolean));
// Review's clicks per home; the median and the spread are reported.
const REVIEW_RUNS = 7;

function figures(frames) {
  const sorted = [...frames].sort((a, b) => a - b);
  const median = sorted[Math.floor(sorted.length / 2)] ?? 0;
  const p95 = sorted[Math.floor(sorted.length * 0.95)] ?? 0;
  return {
    frames: frames.length,
    fps: median > 0 ? Math.round(1000 / median) : 0,
    median: median.toFixed(1),
    p95: p95.toFixed(1),
    worst: (sorted.at(-1) ?? 0).toFixed(1),
    // A frame longer than one refresh (with 1 ms of timer jitter) missed its deadline.
    over16: frames.filter((ms) => ms > 17.7).length,
    over33: frames.filter((ms) => ms > 33.4).length,
  };
}

const line = (label, f, hud = '') =>
  `  ${label.padEnd(26)} ${String(f.fps).padStart(3)} fps median · p95 ${f.p95} ms · worst ${f.worst} ms · ${f.over16}/${f.frames} frames over 16.7 ms · ${f.over33} over 33.4 ms${hud ? `  [overlay: ${hud}]` : ''}`;

const cpuLine = (c) =>
  `  ${''.padEnd(26)} main thread: longest task ${c.worst.toFixed(1)} ms CPU · ${c.over16}/${c.tasks} tasks over 16 ms CPU · ${c.busy.toFixed(0)} ms CPU in all`;

/** Runs `run` under Chromium's trace; answers its events and the page's main thread (the one that ran its script). */
async function tracing(cdp, run, extra = '') {
  const events = [];
  const collect = (data) => events.push(...data.value);
  cdp.on('Tracing.dataCollected', collect);
  await cdp.send('Tracing.start', { categories: `toplevel,devtools.timeline,disabled-by-default-devtools.timeline${extra}`, transferMode: 'ReportEvents' });
  const value = await run();
  const complete = new Promise((done) => cdp.once('Tracing.tracingComplete', done));
  await cdp.send('Tracing.end');
  await complete;
  cdp.off('Tracing.dataCollected', collect);
  const script = events.find((event) => event.name === 'FunctionCall');
  const tasks = events.filter((event) => event.ph === 'X' && event.name === 'RunTask' && event.tdur !== undefined && event.pid === script?.pid && event.tid === script?.tid);
  return { events, tasks, value };
}

/** Runs `run` under Chromium's trace; answers the CPU time of the page's main-thread tasks. */
async function traced(cdp, run) {
  const { tasks } = await tracing(cdp, run);
  const cpu = tasks.map((event) => event.tdur / 1000);
  return { tasks: cpu.length, worst: Math.max(0, ...cpu), over16: cpu.filter((ms) => ms > 16).length, busy: cpu.reduce((sum, ms) => sum + ms, 0) };
}

/** The scan started by the page has finished (the polite status says so). */
const scanFinished = (page) =>
  page.waitForFunction(
    () => (document.querySelector('[data-testid=announcer]')?.textContent ?? '').startsWith('Scan finished') && document.querySelector('.status-dot.is-scanning') === null,
    null,
    { timeout: 180_000, polling: 250 },
  );

const server = await serve();
// Composited scrolling, as the window's web view does it (Chromium's software mode would repaint the scroller on every frame).
const chrome = await launch(['--enable-prefer-compositing-to-lcd-text']);
const page = await chrome.browser.newPage();
await page.setViewportSize({ width: 1320, height: 860 });
// Every animation frame from page load on.
await page.addInitScript({ content: `${probes}\nwindow.__kestuProbes.record();` });
const cdp = await page.context().newCDPSession(page);

console.log('page frames: Chromium headless, viewport 1320x860, browser mock');

// 1. Scrolling each engine list with rows=10000.
if (parts.has('scroll')) {
  await page.goto(`${server.url}/?shot&rows=10000`);
  await scanFinished(page);
  await page.keyboard.press('Control+Shift+F');
  console.log(`scrolling each engine list for ${SCROLL_MS / 1000} s (rows=10000, 10,059 findings)`);
  for (const screen of ['projects', 'caches', 'system', 'apps', 'files']) {
    await page.click(`[data-screen=${screen}]`);
    await page.waitForSelector(`[data-testid=screen-${screen}] [data-testid=engine-list]`);
    await page.waitForTimeout(300);
    await page.evaluate(() => window.__frames.take());
    // 90 px a frame (a fast fling), down to the end and back up.
    let rows = 0;
    const cpu = await traced(cdp, async () => {
      rows = await page.evaluate((ms) => window.__kestuProbes.fling(ms), SCROLL_MS);
    });
    const frames = await page.evaluate(() => window.__frames.take());
    const hud = await page.textContent('[data-testid=perf-hud]');
    console.log(line(`${screen} (${rows} rows drawn)`, figures(frames), hud));
    console.log(cpuLine(cpu));
  }
}

// 2. A scan streaming 100 batches of 500 findings, on the Overview and on the projects list.
if (parts.has('batches')) {
  console.log('a scan streaming 100 batches of 500 findings (25,000 findings, one batch every 50 ms)');
  for (const screen of ['overview', 'projects']) {
    await page.goto(`${server.url}/?shot&rows=${BATCH_ROWS}`);
    await scanFinished(page);
    await page.click(`[data-screen=${screen}]`);
    await page.waitForTimeout(300);
    await page.keyboard.press('Control+Shift+F');
    await page.evaluate(() => window.__frames.take());
    await page.click('[data-testid=rescan]');
    // From the first batch on (the mock makes its 25,000 findings in one go when the scan starts).
    await page.waitForFunction(() => /· [1-9][\d,]* files/.test(document.querySelector('[data-testid=scan-status]')?.textContent ?? ''), null, { polling: 'raf', timeout: 60_000 });
    await page.evaluate(() => window.__frames.take());
    const cpu = await traced(cdp, () => scanFinished(page));
    const frames = await page.evaluate(() => window.__frames.take());
    const hud = await page.textContent('[data-testid=perf-hud]');
    console.log(line(`while on ${screen}`, figures(frames), hud));
    console.log(cpuLine(cpu));
  }
}

// 3. Review: from the click on the selection bar's button to the paint of the
// plan sheet with its rows (the frame after the one that drew them), and to
// the paint of the checked plan (Move enabled); Cancel between clicks. Also
// the CPU time of the page's main thread from the click to the sheet painted,
// from Chromium's trace (it holds on a busy machine, where the times to a
// frame do not). The default home and rows=10000 alternate, each in a page of
// its own, so that a change of the machine's load falls on both.
const reviewClick = (page) =>
  page.evaluate(async () => {
    const frames = [];
    let stop = false;
    const t0 = performance.now();
    const tick = () => {
      frames.push(performance.now() - t0);
      if (!stop) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
    const open = () =>
      [...document.querySelectorAll('[data-testid=plan-sheet]')].some((e) => !e.closest('.is-ghost') && e.querySelector('[data-testid=plan-row]') !== null);
    const checked = () => open() && document.querySelector('[data-testid=plan-apply]:not([disabled])') !== null;
    let clickAt = -1;
    let openAt = -1;
    let checkedAt = -1;
    let resolve;
    const finished = new Promise((done) => (resolve = done));
    const check = () => {
      const now = performance.now() - t0;
      if (openAt < 0 && open()) openAt = now;
      if (openAt >= 0 && checkedAt < 0 && checked()) {
        checkedAt = now;
        resolve();
      }
    };
    const observer = new MutationObserver(check);
    observer.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
    // The click is a task of its own, marked in the trace.
    setTimeout(() => {
      clickAt = performance.now() - t0;
      performance.mark('kestu-review-click');
      document.querySelector('[data-testid=review]').click();
      check();
    }, 0);
    await finished;
    observer.disconnect();
    while (frames.filter((at) => at > checkedAt).length < 3) await new Promise((done) => requestAnimationFrame(done));
    stop = true;
    // A change made before a frame's start is drawn in that frame and on screen by the start of the next.
    const painted = (at) => frames[frames.findIndex((f) => f > at) + 1] - clickAt;
    return { sheet: painted(openAt), checked: painted(checkedAt) };
  });

/** One Review under the trace: its times, and the main thread's CPU time from the click to the sheet painted. */
async function reviewTraced(page, cdp) {
  const { events, tasks, value } = await tracing(cdp, () => reviewClick(page), ',blink.user_timing');
  const mark = events.find((event) => event.name === 'kestu-review-click');
  const from = mark.ts;
  const to = from + value.sheet * 1000;
  const cpu = tasks.filter((task) => task.ts + task.dur > from && task.ts < to).reduce((sum, task) => sum + task.tdur / 1000, 0);
  return { ...value, cpu };
}

const reviewCancel = async (page) => {
  await page.click('[data-testid=plan-sheet] .shell-foot .btn-outline');
  await page.waitForFunction(() => [...document.querySelectorAll('[data-testid=plan-sheet]')].every((e) => e.closest('.is-ghost')), null, { polling: 'raf' });
  await page.waitForTimeout(300);
};

if (parts.has('review')) {
  const homes = [
    { label: 'default home', query: '' },
    { label: 'rows=10000', query: '&rows=10000' },
  ];
  const pages = [];
  for (const home of homes) {
    const own = await chrome.browser.newPage();
    await own.setViewportSize({ width: 1320, height: 860 });
    await own.goto(`${server.url}/?shot${home.query}`);
    await scanFinished(own);
    await own.click('[data-screen=projects]');
    await own.waitForSelector('[data-testid=review]:visible');
    const selected = await own.textContent('[data-testid=selection-count]');
    const session = await own.context().newCDPSession(own);
    pages.push({ ...home, page: own, cdp: session, selected, sheet: [], checked: [], cpu: [] });
  }
  console.log(`Review: click to the plan sheet painted with its rows, and to the checked plan painted; ${REVIEW_RUNS} clicks per home, alternating`);
  for (let run = 0; run < REVIEW_RUNS; run += 1) {
    for (const home of pages) {
      await home.page.bringToFront();
      // The pointer comes to the button first, as a user's does; the click itself is timed.
      await home.page.hover('[data-testid=review]');
      await home.page.waitForTimeout(300);
      const shown = await reviewTraced(home.page, home.cdp);
      home.sheet.push(shown.sheet);
      home.checked.push(shown.checked);
      home.cpu.push(shown.cpu);
      await reviewCancel(home.page);
    }
  }
  const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
  const spread = (values) => `median ${median(values).toFixed(0)} ms (min ${Math.min(...values).toFixed(0)}, max ${Math.max(...values).toFixed(0)})`;
  for (const home of pages) {
    console.log(`  ${`${home.label} (${home.selected})`.padEnd(28)} sheet painted ${spread(home.sheet)} · checked plan painted ${spread(home.checked)}`);
    console.log(`  ${''.padEnd(28)} main thread until the sheet painted: ${spread(home.cpu)} CPU`);
  }
  const [small, big] = pages;
  const ratio = (key) => (median(big[key]) / median(small[key])).toFixed(2);
  console.log(`  rows=10000 / default home: sheet painted ${ratio('sheet')}x · checked plan painted ${ratio('checked')}x · main thread CPU ${ratio('cpu')}x`);
  for (const home of pages) await home.page.close();
}

await chrome.close();
await server.close();
