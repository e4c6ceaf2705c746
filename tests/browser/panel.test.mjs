// Browser tests of the panel page, on the stand-in bridge: its first state
// from the start-up globals or the two commands, the events it follows, its
// buttons, Escape and the live region. Screenshots are kept as artefacts.

import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { bridgeCalls, session, shotsDir } from './harness.mjs';

const GB = 1_000_000_000;
const summary = (over = {}) => ({
  scanning: false,
  source: 'this_run',
  primary: 'review',
  canGoBytes: 12_400_000_000,
  risks: [
    { risk: 'safe', bytes: 12_400_000_000, items: 1204 },
    { risk: 'your_call', bytes: 2_000_000, items: 3 },
    { risk: 'careful', bytes: 640_000_000, items: 12 },
  ],
  disk: { name: 'Macintosh HD', totalBytes: 500 * GB, usedBytes: 480 * GB },
  scannedAtMs: Date.now() - 5 * 60_000,
  filesScanned: 1234567,
  customArea: false,
  attention: 'plenty',
  ...over,
});

let s;
before(async () => {
  s = await session();
});
after(async () => {
  await s?.close();
});

const viewport = { width: 364, height: 504 };
const calls = async (page, command) => (await bridgeCalls(page)).filter((call) => call.command === command);

describe('panel page', () => {
  it('draws the start-up summary, sends its buttons and Escape as tray actions', async () => {
    const { page, errors } = await s.open('/panel.html?motion=reduced', {
      viewport,
      bridge: { globals: { __KESTU_PLATFORM__: 'linux', __KESTU_TRAY__: summary() } },
    });
    await page.waitForSelector('[data-testid=panel-number]');
    assert.equal(await page.textContent('[data-testid=panel-caption]'), 'Safe items. Nothing moves until you review a plan.');
    assert.equal(await page.textContent('[data-testid=panel-primary]'), 'Review plan');
    assert.ok(await page.$('[data-testid=panel-open]'));
    assert.equal(await page.getAttribute('[data-testid=panel-row-safe]', 'aria-label'), 'Safe: 12.4 GB in 1,204 items. Opens Kestu.');
    // The card takes the focus once the summary is known.
    await page.waitForFunction(() => document.activeElement?.getAttribute('aria-label') === 'Kestu summary');
    await page.screenshot({ path: join(shotsDir, 'panel-this-run.png') });

    await page.click('[data-testid=panel-row-your_call]');
    await page.click('[data-testid=panel-primary]');
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => window.__kestu.calls.filter((c) => c.command === 'tray_action').length === 3);
    assert.deepEqual(
      (await calls(page, 'tray_action')).map((call) => call.args.action),
      ['open_call', 'review', 'close'],
    );
    // With both globals given nothing is asked.
    assert.equal((await calls(page, 'tray_summary')).length, 0);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('asks for the summary and the update once without start-up globals, then follows the events', async () => {
    const { page, errors } = await s.open('/panel.html?motion=reduced', {
      viewport,
      bridge: { replies: { tray_summary: summary({ source: 'last_run', primary: 'open', scanning: true, attention: null }) } },
    });
    await page.waitForSelector('.panel-stale');
    assert.equal(await page.textContent('[data-testid=panel-status]'), 'Scanning · 1,234,567 files');
    assert.equal((await calls(page, 'tray_summary')).length, 1);
    await page.waitForFunction(() => window.__kestu.listeners.has('update://state'));
    assert.equal((await calls(page, 'update_get')).length, 1);
    await page.screenshot({ path: join(shotsDir, 'panel-last-run-scanning.png') });

    // The scan ends while the panel is open: the live region says so.
    await page.evaluate((next) => window.__kestu.listeners.get('tray://summary')({ payload: next }), summary());
    await page.waitForFunction(
      () => document.querySelector('[data-testid=panel-live]')?.textContent === 'Scan finished: 12.4 GB can go now.',
    );
    assert.equal(await page.$('.panel-stale'), null);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('shows dashes and no disk chip before any scan', async () => {
    const { page } = await s.open('/panel.html?motion=reduced&theme=dark', {
      viewport,
      bridge: {
        globals: { __KESTU_TRAY__: summary({ source: 'none', primary: 'open', canGoBytes: 0, scannedAtMs: 0, attention: null }) },
      },
    });
    await page.waitForSelector('[data-testid=panel-headline]');
    assert.equal(await page.textContent('[data-testid=panel-headline]'), 'Nothing scanned yet');
    assert.equal(await page.$('[data-testid=panel-disk]'), null);
    assert.equal(await page.getAttribute('[data-testid=panel-row-safe]', 'aria-label'), 'Safe: nothing yet. Opens Kestu.');
    assert.equal(await page.getAttribute('html', 'data-theme'), 'dark');
    await page.screenshot({ path: join(shotsDir, 'panel-none-dark.png') });
    await page.close();
  });
});
