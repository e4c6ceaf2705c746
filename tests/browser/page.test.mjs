// Browser tests of the built bundle on the browser mock, in Debian's Chromium.
// Every wait is for the condition it checks; screenshots are kept as artefacts.

import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { launch, serve, shotsDir as shots, scanFinished } from './harness.mjs';

let server;
let chrome;
before(async () => {
  server = await serve();
  chrome = await launch();
});
after(async () => {
  await chrome?.close();
  await server?.close();
});

async function open(path = '/', setup = async () => undefined) {
  const page = await chrome.browser.newPage();
  const requests = [];
  const errors = [];
  page.on('request', (request) => requests.push(new URL(request.url()).pathname));
  page.on('pageerror', (error) => errors.push(error.message));
  await setup(page);
  await page.goto(server.url + path);
  return { page, requests, errors };
}

// A duration token in milliseconds, whatever unit the minified sheet writes.
const durationMs = (text) => (text.endsWith('ms') ? parseFloat(text) : parseFloat(text) * 1000);

const rootToken = (page, name) =>
  page.evaluate((token) => getComputedStyle(document.documentElement).getPropertyValue(token).trim(), name);

/** The rows the projects screen draws, as text. */
async function projectRows(page) {
  await page.click('[data-screen=projects]');
  await page.waitForSelector('[data-testid=entry-row]');
  return page.$$eval('[data-testid=entry-row]', (rows) => rows.map((row) => row.textContent));
}

/** Waits for the Overview's biggest wins. */
const loaded = (page) => page.waitForSelector('[data-testid=win-row]');

describe('main page on the mock', () => {
  it('loads the same demo list on every load, from the mock and no native facility', async () => {
    const first = await open('/?motion=reduced&shot');
    await first.page.waitForSelector('[data-testid=sample-chip]');
    const rows = await projectRows(first.page);
    assert.ok(rows.length > 8, `only ${rows.length} rows`);
    const second = await open('/?motion=reduced&shot');
    assert.deepEqual(await projectRows(second.page), rows);
    for (const { requests, errors } of [first, second]) {
      assert.ok(requests.some((path) => /^\/assets\/mock-[0-9a-f]{8}\.js$/.test(path)), 'mock module loaded');
      assert.ok(!requests.some((path) => /^\/assets\/(core|event)-/.test(path)), 'no bridge facility loaded');
      assert.deepEqual(errors, []);
    }
    await first.page.close();
    await second.page.close();
  });

  it('picks the native client when the bridge global is there', async () => {
    const { page, requests } = await open('/?motion=reduced', (p) =>
      p.addInitScript(() => {
        window.__KESTU_PLATFORM__ = 'linux';
        window.__bridgeCalls = [];
        let channels = 0;
        window.__KESTU_IPC__ = Object.freeze({
          invoke(command) {
            window.__bridgeCalls.push(command);
            if (command === 'index_load')
              return Promise.resolve({ entries: [], disk: null, updatedAtMs: 0, sample: false });
            return Promise.resolve(null);
          },
          Channel: class {
            constructor() {
              this.id = ++channels;
            }
            toJSON() {
              return `__CHANNEL__:${this.id}`;
            }
          },
          listen: () => Promise.resolve(() => undefined),
        });
      }),
    );
    await page.waitForFunction(() => window.__bridgeCalls.includes('index_load') && window.__bridgeCalls.includes('ui_ready'));
    assert.ok(requests.some((path) => /^\/assets\/core-[0-9a-f]{8}\.js$/.test(path)));
    assert.ok(!requests.some((path) => /^\/assets\/mock-/.test(path)), 'the mock is never loaded with the bridge');
    assert.equal(await page.locator('text=Sample data').count(), 0);
    await page.close();
  });

  it('a scan on the mock streams into the list and finishes', async () => {
    const { page } = await open('/?motion=reduced&shot');
    await scanFinished(page);
    const before = await projectRows(page);
    await page.click('[data-testid=rescan]');
    await page.waitForSelector('[data-testid=scan-status]:has-text("Scanning")');
    await scanFinished(page);
    assert.deepEqual(await projectRows(page), before);
    await page.close();
  });
});

describe('visual style', () => {
  const cases = [
    { name: 'light', stored: 'light', scheme: 'dark', bg: '#f3f5f4', surface: '#fff' },
    { name: 'dark', stored: 'dark', scheme: 'light', bg: '#0b0c0c', surface: '#141616' },
    { name: 'system-dark', stored: null, scheme: 'dark', bg: '#0b0c0c', surface: '#141616' },
    { name: 'system-light', stored: null, scheme: 'light', bg: '#f3f5f4', surface: '#fff' },
  ];
  for (const { name, stored, scheme, bg, surface } of cases) {
    it(`theme ${name} switches the colour tokens`, async () => {
      const { page } = await open('/?motion=reduced', async (p) => {
        await p.emulateMedia({ colorScheme: scheme });
        await p.addInitScript((theme) => {
          if (theme === null) localStorage.removeItem('kestu.theme');
          else localStorage.setItem('kestu.theme', theme);
        }, stored);
      });
      await loaded(page);
      assert.equal(await rootToken(page, '--bg'), bg);
      assert.equal(await rootToken(page, '--surface-1'), surface);
      assert.equal(await page.evaluate(() => document.documentElement.getAttribute('data-theme')), stored);
      // A careful chip keeps near-black text on orange in both themes.
      const chip = page.locator('.risk-chip.risk-careful').first();
      assert.equal(await chip.evaluate((el) => getComputedStyle(el).color), 'rgb(10, 10, 10)');
      if (name === 'light' || name === 'dark') await page.screenshot({ path: join(shots, `main-${name}.png`) });
      await page.close();
    });
  }

  const motion = [
    { name: 'reduced switch', path: '/?motion=reduced', reduce: 'no-preference', fast: 0, attr: 'reduced' },
    { name: 'full switch', path: '/?motion=full', reduce: 'no-preference', fast: 150, attr: 'full' },
    { name: 'system asking for less', path: '/', reduce: 'reduce', fast: 0, attr: 'system' },
    { name: 'full overrides the system', path: '/?motion=full', reduce: 'reduce', fast: 150, attr: 'full' },
  ];
  for (const { name, path, reduce, fast, attr } of motion) {
    it(`motion: ${name}`, async () => {
      const { page } = await open(path, (p) => p.emulateMedia({ reducedMotion: reduce }));
      await loaded(page);
      assert.equal(await page.evaluate(() => document.documentElement.getAttribute('data-motion')), attr);
      assert.equal(durationMs(await rootToken(page, '--dur-fast')), fast);
      if (fast === 0) assert.equal(await page.locator('#intro').count(), 0, 'no intro with reduced motion');
      await page.close();
    });
  }

  it('the intro stays invisible until the style sheet has loaded', async () => {
    // Looked at in the page on every frame from the page script's start until the intro
    // leaves (after 2 s at most): a loaded machine can spend that between two round trips.
    const { page } = await open('/', async (p) => {
      await p.route('**/*.css', (route) => route.abort());
      await p.addInitScript(() => {
        const seen = [];
        window.__introSeen = seen;
        const look = () => {
          const intro = document.getElementById('intro');
          if (intro === null || !intro.isConnected) return;
          seen.push({ opacity: getComputedStyle(intro).opacity, scripted: document.documentElement.hasAttribute('data-motion') });
          requestAnimationFrame(look);
        };
        document.addEventListener('DOMContentLoaded', look);
      });
    });
    await page.waitForSelector('#intro', { state: 'detached' });
    const seen = await page.evaluate(() => window.__introSeen);
    assert.ok(seen.length > 0 && seen[0].scripted, 'the intro is seen after the page script has run');
    assert.deepEqual([...new Set(seen.map((look) => look.opacity))], ['0']);
    await page.close();
  });

  it('the intro shows the mark on the night background, in Cairo', async () => {
    const { page } = await open('/?motion=full');
    await page.waitForFunction(() => document.documentElement.hasAttribute('data-motion'));
    // Read in one step: on a slow machine the intro can end between two round trips, and a
    // removed element has no computed style.
    const shown = await page.evaluate(() => {
      const intro = document.getElementById('intro');
      if (intro === null || !intro.isConnected) return null;
      return { background: getComputedStyle(intro).backgroundColor, cairo: document.fonts.check('300 15px Cairo') };
    });
    if (shown !== null) {
      assert.equal(shown.background, 'rgb(5, 6, 10)');
      assert.ok(shown.cairo);
      await page.screenshot({ path: join(shots, 'intro.png') });
    }
    await page.waitForSelector('#intro', { state: 'detached' });
    await page.close();
  });

  it('the panel page draws its card on a transparent page', async () => {
    const { page } = await open('/panel.html?theme=dark');
    await page.waitForSelector('[data-testid=panel-primary]');
    assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgba(0, 0, 0, 0)');
    assert.equal(await rootToken(page, '--surface-1'), '#141616');
    await page.screenshot({ path: join(shots, 'panel-dark.png') });
    await page.close();
  });
});
