// Browser test support: serves a built bundle on 127.0.0.1 and drives the
// system's Chromium (never a downloaded browser) through playwright-core.
//
// Time limits: each Playwright wait ends at WAIT_MS at the latest (below);
// `npm run test:browser` gives each test file ten minutes (--test-timeout),
// where the longest file takes well under a minute alone, so a file stuck in
// something no wait bounds (an evaluate that never returns) fails by name and
// the other files still run.

import { createServer } from 'node:http';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve, sep } from 'node:path';
import { chromium } from 'playwright-core';

const TYPES = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.woff2': 'font/woff2',
  '.txt': 'text/plain; charset=utf-8',
  '.json': 'application/json',
};

export const distDir = resolve(process.env.KESTU_DIST ?? new URL('../../dist', import.meta.url).pathname);
export const chromiumPath = process.env.KESTU_CHROMIUM ?? '/usr/bin/chromium';

/** Where screenshots are kept (beside the bundle unless KESTU_SHOTS says otherwise). */
export const shotsDir = resolve(process.env.KESTU_SHOTS ?? join(distDir, '..', 'page-screenshots'));
mkdirSync(shotsDir, { recursive: true });

/** Serves `root` on a free loopback port; answers { url, close }. */
export async function serve(root = distDir) {
  const server = createServer((request, reply) => {
    const path = decodeURIComponent(new URL(request.url ?? '/', 'http://127.0.0.1').pathname);
    const file = normalize(join(root, path === '/' ? 'index.html' : path));
    if (!file.startsWith(root + sep)) {
      reply.writeHead(403).end();
      return;
    }
    try {
      if (!statSync(file).isFile()) throw new Error('not a file');
      reply.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream' });
      reply.end(readFileSync(file));
    } catch {
      reply.writeHead(404).end();
    }
  });
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  const { port } = server.address();
  return { url: `http://127.0.0.1:${port}`, close: () => new Promise((done) => server.close(done)) };
}

/**
 * How long any Playwright wait of these tests lasts at most: a wait for a
 * selector or a condition, a click's wait for its target, a page load. Each
 * ends as soon as its condition holds; the longest take a few seconds alone
 * (a toast's 3.2 s on screen, the mock's scan, the launch intro), and
 * `make test` runs this suite beside the sanitized test programs, which has
 * made it ten times slower. A wait still unmet after a minute never ends.
 */
export const WAIT_MS = 60_000;

/** Chromium starts in a second or two alone; three minutes (Playwright's own default) is room for a loaded machine. */
const LAUNCH_MS = 180_000;

/** Launches Chromium headless with a fresh profile (and any extra switches); answers { browser, close }. */
export async function launch(extraArgs = []) {
  const profile = mkdtempSync(join(tmpdir(), 'kestu-chromium-'));
  const browser = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath,
    timeout: LAUNCH_MS,
    headless: true,
    locale: 'en-US',
    timezoneId: 'UTC',
    viewport: { width: 1320, height: 860 },
    env: { ...process.env, LANG: 'en_US.UTF-8', LC_ALL: 'en_US.UTF-8', TZ: 'UTC' },
    args: [
      ...extraArgs,
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
  // Every page of the browser waits at most WAIT_MS.
  browser.setDefaultTimeout(WAIT_MS);
  return {
    browser,
    close: async () => {
      await browser.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

/**
 * A stand-in for the window shell's bridge, installed before the page loads:
 * every command is recorded in `window.__kestu.calls` and answered from
 * `replies` (a value, { reject: text } for a failure, or { pending: true } for
 * an answer the test gives later with `settle`; unlisted commands answer null). Channel handlers are kept by id in `window.__kestu.channels`,
 * event handlers by name in `window.__kestu.listeners`. `globals` are set as
 * start-up globals of the window. `respond`, the source of a function
 * (command, args, state) run in the page, answers first when it returns
 * anything but undefined (a throw is a failure); tests steer it through
 * `window.__kestu`.
 */
export function bridgeScript({ replies = {}, globals = {}, respond = null } = {}) {
  return {
    content: `(() => {
      const replies = ${JSON.stringify(replies)};
      const globals = ${JSON.stringify(globals)};
      const respond = ${respond ?? 'null'};
      for (const [name, value] of Object.entries(globals)) window[name] = value;
      const state = { calls: [], channels: new Map(), listeners: new Map(), pending: [] };
      window.__kestu = state;
      let channels = 0;
      window.__KESTU_IPC__ = Object.freeze({
        invoke(command, args) {
          state.calls.push({ command, args: JSON.parse(JSON.stringify(args ?? {})) });
          if (respond !== null) {
            try {
              const answer = respond(command, JSON.parse(JSON.stringify(args ?? {})), state);
              if (answer !== undefined) return Promise.resolve(answer);
            } catch (failure) {
              return Promise.reject(failure);
            }
          }
          const reply = Object.prototype.hasOwnProperty.call(replies, command) ? replies[command] : null;
          if (reply !== null && typeof reply === 'object' && 'reject' in reply) return Promise.reject(reply.reject);
          if (reply !== null && typeof reply === 'object' && 'pending' in reply)
            return new Promise((resolve, reject) => state.pending.push({ command, resolve, reject }));
          return Promise.resolve(JSON.parse(JSON.stringify(reply)));
        },
        Channel: class {
          constructor(onmessage) {
            this.id = ++channels;
            state.channels.set(this.id, onmessage);
          }
          toJSON() {
            return '__CHANNEL__:' + this.id;
          }
        },
        listen(event, handler) {
          state.listeners.set(event, handler);
          return Promise.resolve(() => undefined);
        },
      });
    })();`,
  };
}

/** Answers the oldest pending call of `command` with `value` (or fails it with { reject: text }). */
export function settle(page, command, value) {
  return page.evaluate(
    ([name, reply]) => {
      const at = window.__kestu.pending.findIndex((entry) => entry.command === name);
      if (at < 0) throw new Error(`no pending ${name}`);
      const [entry] = window.__kestu.pending.splice(at, 1);
      if (reply !== null && typeof reply === 'object' && 'reject' in reply) entry.reject(reply.reject);
      else entry.resolve(JSON.parse(JSON.stringify(reply)));
    },
    [command, value],
  );
}

/** Sends `message` on the channel passed as argument `name` of the `nth` call of `command` (-1: the last). */
export function sendOn(page, command, name, message, nth = -1) {
  return page.evaluate(
    ([commandName, argument, value, index]) => {
      const calls = window.__kestu.calls.filter((entry) => entry.command === commandName);
      const call = calls.at(index);
      const id = Number(String(call.args[argument]).split(':')[1]);
      window.__kestu.channels.get(id)(value);
    },
    [command, name, message, nth],
  );
}

/** The commands the page called through the stand-in bridge, in order. */
export const bridgeCalls = (page) => page.evaluate(() => window.__kestu.calls);

/** Sends `batch` on the channel of the last scan_start or scan_attach call. */
export function sendBatch(page, batch) {
  return page.evaluate((message) => {
    const call = [...window.__kestu.calls].reverse().find((entry) => entry.command === 'scan_start' || entry.command === 'scan_attach');
    const id = Number(String(call.args.onBatch).split(':')[1]);
    window.__kestu.channels.get(id)(message);
  }, batch);
}

/**
 * One server and one browser for a test file. `open(path, options)` loads a
 * page and collects its requests and errors; `options.bridge` installs the
 * stand-in bridge (see bridgeScript), `options.setup` runs before loading,
 * `options.viewport` sets the size, `options.waitUntil` is Playwright's.
 */
export async function session() {
  const server = await serve();
  const chrome = await launch();
  async function open(path = '/', { bridge = null, setup = async () => undefined, viewport = null, waitUntil = 'load' } = {}) {
    const page = await chrome.browser.newPage();
    const requests = [];
    const errors = [];
    page.on('request', (request) => requests.push(new URL(request.url()).pathname));
    page.on('pageerror', (error) => errors.push(error.message));
    if (viewport !== null) await page.setViewportSize(viewport);
    if (bridge !== null) await page.addInitScript(bridgeScript(bridge));
    await setup(page);
    await page.goto(server.url + path, { waitUntil });
    return { page, requests, errors };
  }
  return {
    open,
    close: async () => {
      await chrome.close();
      await server.close();
    },
  };
}

/** Waits until a scan of the page has finished (the polite status says so and no scan runs). */
export const scanFinished = (page) =>
  page.waitForFunction(
    () =>
      (document.querySelector('[data-testid=announcer]')?.textContent ?? '').startsWith('Scan finished') &&
      document.querySelector('.status-dot.is-scanning') === null,
    null,
    { polling: 100 },
  );

/** Opens a section, through the "More" menu when the bar has folded it away. */
export async function section(page, screen) {
  const pill = page.locator(`[data-screen=${screen}]:visible`);
  if ((await pill.count()) > 0) await pill.first().click();
  else {
    await page.click('[data-testid=more]');
    await page.click(`[role=menu] [data-screen=${screen}]`);
  }
  await page.waitForSelector(`[data-testid=screen-${screen}]`);
}
