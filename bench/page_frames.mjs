// Frame times of the main window's page on the browser mock, in Debian's
// Chromium (headless): scrolling each engine list for 5 s with rows=10000,
// and a scan that streams 100 batches of 500 findings. Reports the page's own
// frame-time overlay (Shift+F) and every frame seen in the window, and the
// CPU time of the page's longest main-thread tasks from Chromium's trace
// (thread time: it holds on a busy machine, where frame times do not). Run by
// `make bench` with the bundle of that build:
//   KESTU_DIST=<build>/assets/dist node bench/page_frames.mjs

import { readFileSync } from 'node:fs';
import { launch, serve } from '../tests/browser/harness.mjs';

const SCROLL_MS = 5_000;
// 36 demo projects and 23 fixed findings: 25,000 findings give 50 discover and 50 size batches of 500.
const BATCH_ROWS = 25_000 - 59;

// The page-side frame recorder and scroll fling, shared with the window benchmark.
const probes = readFileSync(new URL('./frame_probes.js', import.meta.url), 'utf8');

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

/** Runs `run` under Chromium's trace; answers the CPU time of the page's main-thread tasks. */
async function traced(cdp, run) {
  const events = [];
  const collect = (data) => events.push(...data.value);
  cdp.on('Tracing.dataCollected', collect);
  await cdp.send('Tracing.start', { categories: 'toplevel,devtools.timeline,disabled-by-default-devtools.timeline', transferMode: 'ReportEvents' });
  await run();
  const complete = new Promise((done) => cdp.once('Tracing.tracingComplete', done));
  await cdp.send('Tracing.end');
  await complete;
  cdp.off('Tracing.dataCollected', collect);
  // The page's main thread is the one that ran its script.
  const script = events.find((event) => event.name === 'FunctionCall');
  const cpu = events
    .filter((event) => event.ph === 'X' && event.name === 'RunTask' && event.tdur !== undefined && event.pid === script?.pid && event.tid === script?.tid)
    .map((event) => event.tdur / 1000);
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

// 2. A scan streaming 100 batches of 500 findings, on the Overview and on the projects list.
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

await chrome.close();
await server.close();
