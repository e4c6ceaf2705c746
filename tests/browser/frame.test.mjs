// Browser tests of the main window's frame: the start with and without saved
// findings (through a stand-in bridge), failures shown as toasts, the open
// requests, the focus rescan, the intro, the shortcuts and the section bar.

import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { bridgeCalls, session, shotsDir, scanFinished } from './harness.mjs';
import { MIN, finding, openRequest, runInfo, settings, settingsReply, snapshot } from './fixtures.mjs';

let browser;
before(async () => {
  browser = await session();
});
after(async () => {
  await browser?.close();
});

const commands = async (page) => (await bridgeCalls(page)).map((call) => call.command);
const waitForCall = (page, command) =>
  page.waitForFunction((name) => window.__kestu.calls.some((call) => call.command === name), command);
const entries = [finding('alpha'), finding('beta', undefined, { engine: 'caches' }), finding('gamma')];

describe('page start', () => {
  it('with fresh saved findings: drawn at once, joins the running scan, shows what was asked, no overlay gap on Linux', async () => {
    const { page, errors } = await browser.open('/', {
      bridge: {
        replies: { scan_attach: 41, settings_get: settingsReply(settings()) },
        globals: {
          __KESTU_PLATFORM__: 'linux',
          __KESTU_SNAPSHOT__: snapshot(entries, { updatedAtMs: Date.now() - 4 * MIN }),
          __KESTU_RUN__: runInfo({ open: openRequest({ screen: 'caches' }) }),
          __KESTU_SETTINGS__: settings(),
        },
      },
    });
    await page.waitForSelector('[data-testid=screen-caches] [data-testid=entry-row]');
    await waitForCall(page, 'ui_ready');
    await waitForCall(page, 'settings_get');
    const called = await commands(page);
    assert.ok(called.includes('scan_attach'));
    assert.ok(!called.includes('index_load') && !called.includes('scan_start'), called.join());
    assert.equal(await page.locator('#intro').count(), 0, 'open.intro false removes the intro');
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains('mac-overlay')), false);
    assert.equal(await page.evaluate(() => '__KESTU_SNAPSHOT__' in window), false, 'the snapshot global is deleted');
    assert.equal(await page.getAttribute('[data-testid=rescan]', 'aria-label'), 'Rescan (Ctrl+R)');
    assert.equal(await page.getAttribute('[data-testid=settings-button]', 'title'), 'Settings (Ctrl+,)');
    assert.equal(await page.locator('.frame-bar').evaluate((el) => getComputedStyle(el).paddingLeft), '16px');
    // Fresh findings are drawn as a finished scan with their Safe items selected.
    await page.waitForSelector('[data-testid=selection-bar].is-shown');
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('without saved findings: index_load, then a scan with the trigger "launch"; a macOS window gets the overlay class', async () => {
    const { page } = await browser.open('/?rows=12', {
      bridge: { replies: { index_load: snapshot(entries), scan_start: 1 } },
    });
    await waitForCall(page, 'scan_start');
    const calls = await bridgeCalls(page);
    assert.ok(calls.findIndex((call) => call.command === 'index_load') < calls.findIndex((call) => call.command === 'scan_start'));
    const start = calls.find((call) => call.command === 'scan_start');
    assert.deepEqual(start.args.scope, { rows: 12, startedBy: 'launch' });
    assert.match(start.args.onBatch, /^__CHANNEL__:\d+$/);
    await page.waitForSelector('[data-testid=scan-status]:has-text("Scanning")');
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains('mac-overlay')), true);
    assert.equal(await page.getAttribute('[data-testid=rescan]', 'aria-label'), 'Rescan (⌘R)');
    await page.close();
  });

  it('a failed index_load shows its text; the scan, the open listener, the settings and the focus check still start', async () => {
    const { page } = await browser.open('/', {
      bridge: { replies: { index_load: { reject: 'Kestu could not read its saved findings.' }, scan_start: 1 }, globals: { __KESTU_PLATFORM__: 'linux' } },
    });
    await page.waitForSelector('[data-testid=toast]:has-text("Kestu could not read its saved findings.")');
    await waitForCall(page, 'scan_start');
    await waitForCall(page, 'settings_get');
    assert.ok(await page.evaluate(() => window.__kestu.listeners.has('kestu://open')));
    await page.close();
  });

  it('a failed scan_start puts the status back and shows its text; the toast goes after 3.2 s', async () => {
    const { page } = await browser.open('/', {
      bridge: {
        replies: { scan_start: { reject: 'A scan could not start: the service is gone.' }, scan_attach: 3 },
        globals: { __KESTU_PLATFORM__: 'linux', __KESTU_SNAPSHOT__: snapshot(entries), __KESTU_RUN__: runInfo() },
      },
    });
    await page.waitForSelector('[data-testid=scan-status]:has-text("Live")');
    await page.click('[data-testid=rescan]');
    await page.waitForSelector('[data-testid=toast]:has-text("A scan could not start: the service is gone.")');
    await page.waitForSelector('[data-testid=scan-status]:has-text("Live")');
    await page.waitForSelector('[data-testid=toast]', { state: 'detached' });
    await page.close();
  });

  it('"kestu://open" shows the screen and scope; with nothing selected no plan opens', async () => {
    const { page } = await browser.open('/', {
      bridge: { replies: { scan_attach: 1 }, globals: { __KESTU_SNAPSHOT__: snapshot(entries), __KESTU_RUN__: runInfo({ fresh: false }) } },
    });
    await page.waitForFunction(() => window.__kestu.listeners.has('kestu://open'));
    await page.evaluate((open) => window.__kestu.listeners.get('kestu://open')({ event: 'kestu://open', id: 1, payload: open }), openRequest({ screen: 'overview', scope: 'call', plan: true }));
    await page.waitForSelector('[data-testid=scope] [aria-checked=true]:has-text("Your call")');
    assert.equal(await page.locator('[data-testid=review-plan]').isDisabled(), true);
    await page.evaluate((open) => window.__kestu.listeners.get('kestu://open')({ event: 'kestu://open', id: 2, payload: open }), openRequest({ screen: 'files' }));
    await page.waitForSelector('[data-testid=screen-files]');
    await page.close();
  });

  it('focus rescans finished findings once they are older than 5 minutes', async () => {
    const savedAt = Date.now() - 4 * MIN;
    const { page } = await browser.open('/', {
      bridge: { replies: { scan_attach: 9, scan_start: 10 }, globals: { __KESTU_SNAPSHOT__: snapshot(entries, { updatedAtMs: savedAt }), __KESTU_RUN__: runInfo() } },
      setup: (p) => p.clock.install(),
    });
    await waitForCall(page, 'scan_attach');
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    assert.ok(!(await commands(page)).includes('scan_start'), 'younger than 5 minutes: nothing');
    await page.clock.setSystemTime(Date.now() + 2 * MIN);
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await waitForCall(page, 'scan_start');
    const start = (await bridgeCalls(page)).find((call) => call.command === 'scan_start');
    assert.deepEqual(start.args.scope, { rows: 0, startedBy: 'revalidate' });
    await page.close();
  });

  it('a press on the header asks the shell to drag the window; a press on a button does not', async () => {
    const { page } = await browser.open('/', { bridge: { replies: { index_load: snapshot(entries) }, globals: { __KESTU_PLATFORM__: 'linux' } } });
    await page.waitForSelector('[data-testid=scan-status]');
    await page.click('[data-testid=settings-button]');
    assert.ok(!(await commands(page)).includes('plugin:window|start_dragging'));
    const bar = await page.locator('.frame-bar').boundingBox();
    await page.mouse.click(bar.x + bar.width / 2, bar.y + 4);
    await waitForCall(page, 'plugin:window|start_dragging');
    await page.close();
  });
});

describe('engine screen warm-up', () => {
  it('after the first scan the first engine screen is laid out once, unseen and inert, for a few frames, while the Overview stays as it was', async () => {
    const { page, errors } = await browser.open('/', {
      setup: (page) =>
        page.addInitScript(() => {
          window.__warmups = [];
          new MutationObserver((records) => {
            for (const record of records) {
              for (const node of record.addedNodes) {
                if (!(node instanceof HTMLElement) || !node.classList.contains('screen-warmup')) continue;
                window.__warmups.push({
                  visibility: getComputedStyle(node).visibility,
                  inert: node.inert,
                  hidden: node.getAttribute('aria-hidden'),
                  screen: node.querySelector('[data-testid^=screen-]')?.dataset.testid,
                  focusInside: node.contains(document.activeElement),
                  frames: 0,
                });
                const counting = window.__warmups.at(-1);
                const tick = () => {
                  if (!node.isConnected) return;
                  counting.frames += 1;
                  requestAnimationFrame(tick);
                };
                requestAnimationFrame(tick);
              }
              for (const node of record.removedNodes) {
                if (node instanceof HTMLElement && node.classList.contains('screen-warmup')) window.__warmups.at(-1).removed = true;
              }
            }
          }).observe(document, { childList: true, subtree: true });
        }),
    });
    await scanFinished(page);
    await page.waitForFunction(() => window.__warmups.length > 0 && window.__warmups.every((warmup) => warmup.removed));
    const [warmup, ...more] = await page.evaluate(() => window.__warmups);
    assert.deepEqual(more, []);
    // Two frames of its own once its effects ran, which come after the frame that drew it.
    assert.deepEqual(
      { ...warmup, frames: warmup.frames <= 5 },
      { visibility: 'hidden', inert: true, hidden: 'true', screen: 'screen-projects', focusInside: false, frames: true, removed: true },
    );
    assert.equal(await page.locator('.screen-frame:not(.is-leaving) [data-testid=screen-overview]').count(), 1);
    // The next visit of the screen is the one drawn for it, in sight.
    await page.click('[data-screen=projects]');
    await page.waitForSelector('[data-testid=screen-projects] [data-testid=entry-row]');
    assert.equal(await page.locator('.screen-warmup').count(), 0);
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe('launch intro', () => {
  it('a key press skips it, and it is gone within 2 s', async () => {
    // The key goes in as soon as the page has set its motion (the machine may be slow to get there).
    const { page } = await browser.open('/?motion=full', {
      setup: (p) =>
        p.addInitScript(() => {
          window.__introLog = [];
          const watch = new MutationObserver(() => {
            const intro = document.getElementById('intro');
            if (!document.documentElement.hasAttribute('data-motion') || window.__introLog.length > 0) return;
            window.__introLog.push(intro === null ? 'gone' : 'shown');
            window.dispatchEvent(new KeyboardEvent('keydown', { key: 'a' }));
            window.__introLog.push(document.getElementById('intro')?.className ?? 'gone');
            watch.disconnect();
          });
          watch.observe(document, { subtree: true, attributes: true, attributeFilter: ['data-motion'] });
        }),
    });
    await page.waitForFunction(() => window.__introLog.length === 2);
    assert.deepEqual(await page.evaluate(() => window.__introLog), ['shown', 'intro is-skipping']);
    await page.waitForSelector('#intro', { state: 'detached' });
    await page.close();
  });

  it('reduced motion removes it before anything is drawn', async () => {
    const { page } = await browser.open('/', { setup: (p) => p.emulateMedia({ reducedMotion: 'reduce' }) });
    await page.waitForSelector('[data-testid=section-bar]');
    assert.equal(await page.locator('#intro').count(), 0);
    await page.close();
  });
});

describe('shortcuts', () => {
  it('Control works as the shortcut key: sections, Settings and back, the overlay, scans; others do nothing', async () => {
    const { page } = await browser.open('/', {
      bridge: { replies: { scan_attach: 2, scan_start: 3 }, globals: { __KESTU_PLATFORM__: 'linux', __KESTU_SNAPSHOT__: snapshot(entries), __KESTU_RUN__: runInfo() } },
    });
    await page.waitForSelector('[data-testid=screen-overview]');
    const sectionKeys = [
      ['2', 'projects'],
      ['3', 'caches'],
      ['4', 'system'],
      ['5', 'apps'],
      ['6', 'files'],
      ['7', 'organizer'],
      ['8', 'history'],
      ['1', 'overview'],
    ];
    for (const [key, screen] of sectionKeys) {
      await page.keyboard.press(`Control+${key}`);
      await page.waitForSelector(`[data-testid=screen-${screen}]:not(.is-leaving *)`);
    }
    await page.keyboard.press('Control+3');
    await page.keyboard.press('Control+,');
    await page.waitForSelector('[data-testid=screen-settings]');
    assert.equal(await page.getAttribute('[data-testid=settings-button]', 'aria-pressed'), 'true');
    await page.keyboard.press('Control+,');
    await page.waitForSelector('.screen-frame:not(.is-leaving) [data-testid=screen-caches]');

    await page.keyboard.press('Control+Shift+F');
    await page.waitForFunction(() => /^\d+ fps · worst \d+\.\d ms · \d+\/\d+ slow$/.test(document.querySelector('[data-testid=perf-hud]')?.textContent ?? ''));
    await page.keyboard.press('Control+Shift+F');
    await page.waitForSelector('[data-testid=perf-hud]', { state: 'detached' });

    await page.keyboard.press('Control+Alt+R');
    await page.keyboard.press('Control+9');
    assert.ok(!(await commands(page)).includes('scan_start'), 'Control+Option+R does nothing');
    await page.keyboard.press('Control+R');
    await page.keyboard.press('Control+Shift+L');
    await page.waitForFunction(() => window.__kestu.calls.filter((call) => call.command === 'scan_start').length === 2);
    const scopes = (await bridgeCalls(page)).filter((call) => call.command === 'scan_start').map((call) => call.args.scope);
    assert.deepEqual(scopes, [
      { rows: 0, startedBy: 'rescan' },
      { rows: 10_000, startedBy: 'rescan' },
    ]);
    // The second scan cancelled the first, which was still running.
    assert.ok((await bridgeCalls(page)).some((call) => call.command === 'scan_cancel'));
    await page.close();
  });
});

describe('header', () => {
  const pills = (page) =>
    page.$$eval('[data-testid=section-bar] .section-pill:not(.is-more)', (list) => list.map((pill) => pill.textContent));

  it('"More" at three widths: everything with sizes, everything without, the first sections beside "More"', async () => {
    const cases = [
      { width: 1440, shown: 8, sizes: true, wordmark: true, more: false },
      { width: 1060, shown: 8, sizes: false, wordmark: true, more: false },
      { width: 720, shown: 4, sizes: false, wordmark: false, more: true },
    ];
    for (const { width, shown, sizes, wordmark, more } of cases) {
      const { page } = await browser.open('/?motion=reduced&shot', { viewport: { width, height: 700 } });
      await scanFinished(page);
      await page.waitForFunction((count) => document.querySelectorAll('[data-testid=section-bar] .section-pill:not(.is-more)').length === count, shown);
      const labels = await pills(page);
      assert.ok(labels.length <= 8 && (more ? labels.length <= 6 : labels.length === 8), `${width}: ${labels}`);
      assert.equal(labels.some((label) => /\d (GB|MB)/.test(label)), sizes, `${width}: ${labels}`);
      assert.equal(await page.locator('.frame-bar .frame-wordmark.visually-hidden').count(), wordmark ? 0 : 1, `wordmark at ${width}`);
      assert.equal(await page.locator('[data-testid=more]').count(), more ? 1 : 0);
      if (more) {
        await page.click('[data-testid=more]');
        await page.waitForSelector('[data-testid=more-menu]');
        const items = await page.$$eval('[data-testid=more-menu] [role=menuitem]', (list) => list.map((entry) => entry.dataset.screen));
        assert.equal(items.length, 8 - labels.length);
        assert.equal(items.at(-1), 'history');
        // Arrow keys wrap; Escape closes and gives focus back to the button.
        const focused = () => page.evaluate(() => document.activeElement?.dataset.screen);
        await page.keyboard.press('End');
        assert.equal(await focused(), 'history');
        await page.keyboard.press('ArrowDown');
        assert.equal(await focused(), items[0]);
        await page.keyboard.press('ArrowUp');
        assert.equal(await focused(), 'history');
        await page.keyboard.press('Escape');
        await page.waitForSelector('[data-testid=more-menu]', { state: 'detached' });
        assert.equal(await page.evaluate(() => document.activeElement?.dataset.testid), 'more');
        // Choosing a section from the menu names it on the button.
        await page.click('[data-testid=more]');
        await page.click('[data-testid=more-menu] [data-screen=history]');
        await page.waitForSelector('[data-testid=screen-history]');
        assert.equal(await page.getAttribute('[data-testid=more]', 'aria-label'), 'More sections, History is open');
        assert.equal(await page.textContent('[data-testid=more] .pill-label'), 'History');
        await page.screenshot({ path: join(shotsDir, 'header-narrow.png'), clip: { x: 0, y: 0, width, height: 120 } });
      }
      await page.close();
    }
  });

  it('the skip link comes first and moves focus to the content', async () => {
    const { page } = await browser.open('/?motion=reduced');
    await page.waitForSelector('[data-testid=section-bar]');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Skip to content');
    await page.keyboard.press('Enter');
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'content');
    await page.close();
  });

  it('"Sample data" says what is real', async () => {
    const { page } = await browser.open('/?motion=reduced');
    const hint = await page.getAttribute('[data-testid=sample-chip]', 'title');
    assert.equal(hint, 'The scan, file counts and disk numbers are real. Projects and sizes in the lists are examples until the project engine arrives.');
    await page.close();
  });
});
