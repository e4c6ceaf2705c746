// Browser tests of the first-run setup on the mock: the reel driven by keys,
// the wheel, drags and clicks; the map and the hour grid; finish (with and
// without the free-now question) and skip; reduced motion and screenshots.

import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { session, shotsDir } from './harness.mjs';

let browser;
before(async () => {
  browser = await session();
});
after(async () => {
  await browser?.close();
});

// A leaving step fades out as a copy beside the new one: read only the live stage.
const REEL = '[data-testid=setup-stage]:not(.is-ghost) [data-testid=reel]';
const valueNow = async (page) => Number(await page.getAttribute(REEL, 'aria-valuenow'));
const waitValue = (page, value) =>
  page.waitForFunction(([selector, want]) => document.querySelector(selector)?.getAttribute('aria-valuenow') === String(want), [REEL, value]);
const stepKey = (page) => page.getAttribute('[data-testid=setup-stage]:not(.is-ghost)', 'data-step');
const waitStep = (page, key) => page.waitForSelector(`[data-testid=setup-stage][data-step=${key}]:not(.is-ghost)`);
const result = (page) => page.textContent('[data-testid=setup-stage]:not(.is-ghost) [data-testid=setup-result]');
const closed = (page) => page.waitForSelector('[data-testid=setup]', { state: 'detached' });
// The setup takes keys once it has drawn and given its reel the focus (the key
// handler is installed in the same pass): a key pressed earlier reaches the window.
const opened = async (page) => {
  await page.waitForSelector('[data-testid=setup]');
  await page.waitForFunction((selector) => document.activeElement !== null && document.activeElement === document.querySelector(selector), REEL);
};

async function openSettings(page) {
  await page.click('[data-testid=settings-button]');
  await page.waitForSelector('[data-testid=settings-main]');
}

const fieldValue = (page, key) => page.inputValue(`[data-testid=threshold-${key}]`);
// An open Settings field follows a saved value one frame after the store has it.
const waitField = (page, key, value) =>
  page.waitForFunction(([selector, want]) => document.querySelector(selector)?.value === want, [`[data-testid=threshold-${key}]`, value]);

describe('first-run setup', () => {
  it('keys, wheel, drag and clicks choose stops; finish saves every answer; skip saves only setupDone; setup shows once', async () => {
    const { page, errors } = await browser.open('/?setup=1&motion=reduced&shot');
    await opened(page);
    assert.equal(await page.locator('.reel-column.is-still').count(), 1, 'reduced motion: the reel jumps');
    assert.equal(await page.getAttribute('.frame', 'inert'), '', 'the window under the overlay is inert');
    // The apps step starts at 30 days (the setting), its slider text names the stop.
    assert.equal(await stepKey(page), 'apps');
    assert.equal(await valueNow(page), 2);
    assert.equal(await page.getAttribute(REEL, 'aria-valuemax'), '7');
    await page.waitForSelector('.setup-tile');
    assert.match(await page.getAttribute(REEL, 'aria-valuetext'), /^30 days\. \d+ apps? on this Mac not used in 30 days · /);
    assert.equal(await page.locator('.setup-tile.is-kept').count(), 1);
    await page.screenshot({ path: join(shotsDir, 'setup-apps-light.png') });

    // Keys: Up/Right later, Down/Left earlier; the window's shortcuts do not fire.
    await page.keyboard.press('ArrowUp');
    await waitValue(page, 3);
    await page.keyboard.press('ArrowRight');
    await waitValue(page, 4);
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowLeft');
    await waitValue(page, 2);
    await page.keyboard.press('Control+2');
    assert.equal(await page.locator('[data-testid=screen-projects]').count(), 0);
    // Lit tiles follow the stop at once: at 2 years no app is listed.
    for (let i = 0; i < 6; i++) await page.keyboard.press('ArrowUp');
    await waitValue(page, 7);
    assert.equal(await result(page), 'No apps on this Mac unused for 2 years');
    assert.equal(await page.locator('.setup-tile.is-lit').count(), 0);

    // The wheel: one stop per pass of 36.
    const box = await page.locator(REEL).boundingBox();
    const middle = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
    await page.mouse.move(middle.x, middle.y);
    await page.mouse.wheel(0, -100);
    await waitValue(page, 6);
    await page.mouse.wheel(0, -20);
    await page.mouse.wheel(0, -20);
    await waitValue(page, 5);

    // A drag upwards: one stop per 90 units; released still, it settles on the nearest.
    await page.mouse.down();
    await page.mouse.move(middle.x, middle.y + 100, { steps: 4 });
    await page.mouse.move(middle.x, middle.y + 185, { steps: 4 });
    await page.waitForTimeout(150);
    await page.mouse.move(middle.x + 1, middle.y + 185);
    await page.mouse.up();
    await waitValue(page, 3);
    // A click without movement picks the stop at that height (one row below: the next stop).
    await page.mouse.click(middle.x, middle.y + 96);
    await waitValue(page, 4);

    // Escape on the first step stays; Enter continues; Escape goes back with the stop kept.
    await page.keyboard.press('Escape');
    assert.equal(await stepKey(page), 'apps');
    await page.evaluate(() => document.activeElement?.blur());
    await page.keyboard.press('Enter');
    await waitStep(page, 'projects');
    assert.equal(await valueNow(page), 2);
    await page.keyboard.press('Escape');
    await waitStep(page, 'apps');
    assert.equal(await valueNow(page), 4);
    // Dots jump to their step.
    await page.click('[aria-label="Step 3: A big file is at least"]');
    await waitStep(page, 'files');
    assert.equal(await result(page), 'Files of 500 MB or more, unopened for 90 days, are listed for you');
    await page.keyboard.press('ArrowUp');
    await waitValue(page, 3);
    await page.click('[data-testid=setup-next]');
    await waitStep(page, 'undo');
    // The hour grid: 24 lit hours, then 72.
    assert.equal(await page.locator('.hour-cell.is-lit').count(), 24);
    assert.equal(await page.locator('.hour-cell.is-now').count(), 1);
    await page.keyboard.press('ArrowUp');
    await waitValue(page, 1);
    assert.equal(await page.locator('.hour-cell.is-lit').count(), 72);
    assert.match(await result(page), /^A clean made now can be undone until .+, then it is deleted$/);
    await page.screenshot({ path: join(shotsDir, 'setup-undo-light.png') });
    assert.equal(await page.textContent('[data-testid=setup-next]'), 'Finish');
    // Finish: a longer window asks nothing.
    await page.keyboard.press('Enter');
    await closed(page);
    assert.equal(await page.getAttribute('.frame', 'inert'), null);

    await openSettings(page);
    assert.equal(await fieldValue(page, 'unusedAppDays'), '90');
    assert.equal(await fieldValue(page, 'staleDays'), '30');
    assert.equal(await fieldValue(page, 'bigFileMb'), '1000');
    assert.equal(await page.getAttribute('[data-testid=free-after] [data-value="72h"]', 'aria-checked'), 'true');
    // Opening Settings reads the settings again: the setup does not show again.
    assert.equal(await page.locator('[data-testid=setup]').count(), 0);

    // Run it again with full motion (the reel animates) and skip after moving the reels: nothing but setupDone is saved.
    await page.click('[data-testid=motion] [data-value=full]');
    await page.waitForFunction(() => document.documentElement.dataset.motion === 'full');
    await page.click('[data-testid=run-setup]');
    await opened(page);
    assert.equal(await page.locator('.reel-column.is-still').count(), 0, 'full motion animates the reel');
    assert.equal(await valueNow(page), 4, 'the stops start from the saved settings');
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('Enter');
    await waitStep(page, 'projects');
    await page.keyboard.press('ArrowUp');
    await page.click('[data-testid=setup-skip]');
    await closed(page);
    assert.equal(await fieldValue(page, 'unusedAppDays'), '90');
    assert.equal(await fieldValue(page, 'staleDays'), '30');
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('a shorter undo window asks through the free-now dialog: Keep saves the rest with the old window, Free frees', async () => {
    const { page } = await browser.open('/?setup=1&motion=reduced&shot');
    await page.waitForSelector('[data-testid=setup]');
    await page.click('[data-testid=setup-skip]');
    await closed(page);
    await openSettings(page);
    await page.click('[data-testid=free-after] [data-value="7d"]');
    await page.waitForFunction(() => document.querySelector('[data-testid=free-after-text]').textContent.includes('7 days'));
    const held = await page.textContent('[data-testid=quarantine-size]');

    const runToUndo = async () => {
      await page.click('[data-testid=run-setup]');
      await opened(page);
      await page.keyboard.press('ArrowUp');
      await page.click('[aria-label="Step 4: You can undo a clean for"]');
      await waitStep(page, 'undo');
      assert.equal(await valueNow(page), 2, 'the undo step starts at the saved window');
      await page.keyboard.press('ArrowDown');
      await page.keyboard.press('ArrowDown');
      await waitValue(page, 0);
      await page.click('[data-testid=setup-next]');
      await page.waitForSelector('[data-testid=free-now]');
    };

    await runToUndo();
    assert.match(await page.textContent('[data-testid=free-now-question]'), /^2 cleans are older than 24 h\./);
    // No key reaches the reel while the dialog is open.
    await page.keyboard.press('ArrowUp');
    assert.equal(await valueNow(page), 0);
    await page.click('[data-testid=free-now-keep]');
    await closed(page);
    assert.equal(await page.getAttribute('[data-testid=free-after] [data-value="7d"]', 'aria-checked'), 'true');
    await waitField(page, 'unusedAppDays', '60'); // the other answers are saved
    assert.equal(await page.textContent('[data-testid=quarantine-size]'), held);

    await runToUndo();
    await page.click('[data-testid=free-now-free]');
    await closed(page);
    await page.waitForFunction(() => document.querySelector('[data-testid=free-after] [data-value="24h"]').getAttribute('aria-checked') === 'true');
    await page.waitForFunction(() => document.querySelector('[data-testid=quarantine-size]').textContent === '0 B held');
    await waitField(page, 'unusedAppDays', '90');
    await page.close();
  });

  it('dark screenshots with reduced motion', async () => {
    const { page } = await browser.open('/?setup=1&motion=reduced&shot', {
      setup: (p) => p.addInitScript(() => localStorage.setItem('kestu.theme', 'dark')),
    });
    await page.waitForSelector('[data-testid=reel]');
    assert.equal(await page.locator('.reel-column.is-still').count(), 1);
    await page.waitForSelector('.setup-tile');
    await page.screenshot({ path: join(shotsDir, 'setup-apps-dark.png') });
    await page.click('[aria-label="Step 2: A project counts as stale after"]');
    await waitStep(page, 'projects');
    await page.waitForSelector('[data-testid=setup-stage]:not(.is-ghost) .setup-tile');
    await page.screenshot({ path: join(shotsDir, 'setup-projects-dark.png') });
    await page.click('[aria-label="Step 4: You can undo a clean for"]');
    await waitStep(page, 'undo');
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('ArrowUp');
    await page.screenshot({ path: join(shotsDir, 'setup-undo-dark.png') });
    await page.close();
  });

  it("the undo step's promise counts from the time it is drawn, and follows the clock while it stays open", async () => {
    // The window opens at 11:47 on a Friday; the user reaches the undo step at 11:50.
    const { page, errors } = await browser.open('/?setup=1&motion=reduced&shot', {
      setup: (p) => p.clock.install({ time: new Date('2026-12-18T11:47:00Z') }),
    });
    await opened(page);
    await page.clock.pauseAt(new Date('2026-12-18T11:50:00Z'));
    await page.click('[aria-label="Step 4: You can undo a clean for"]');
    await waitStep(page, 'undo');
    assert.equal(await valueNow(page), 0, 'the undo step starts at the saved 24 h');
    assert.equal(await result(page), 'A clean made now can be undone until Sat, Dec 19, 11:50 AM, then it is deleted');
    // The step stays open: two minutes later, and across the hour, it names the new time, and the grid's now moves with it.
    await page.clock.runFor('02:00');
    await page.waitForFunction(
      (selector) => document.querySelector(selector)?.textContent.includes('11:52 AM'),
      '[data-testid=setup-stage]:not(.is-ghost) [data-testid=setup-result]',
    );
    assert.equal(await result(page), 'A clean made now can be undone until Sat, Dec 19, 11:52 AM, then it is deleted');
    await page.keyboard.press('ArrowUp');
    await waitValue(page, 1);
    assert.equal(await result(page), 'A clean made now can be undone until Mon, Dec 21, 11:52 AM, then it is deleted');
    const nowCell = () => page.evaluate(() => [...document.querySelectorAll('[data-testid=setup-stage]:not(.is-ghost) .hour-cell')].findIndex((cell) => cell.classList.contains('is-now')));
    assert.equal(await nowCell(), 11);
    await page.clock.runFor('10:00');
    await page.waitForFunction(
      (selector) => document.querySelector(selector)?.textContent.includes('12:02 PM'),
      '[data-testid=setup-stage]:not(.is-ghost) [data-testid=setup-result]',
    );
    assert.equal(await result(page), 'A clean made now can be undone until Mon, Dec 21, 12:02 PM, then it is deleted');
    assert.equal(await nowCell(), 12);
    assert.equal(await page.locator('[data-testid=setup-stage]:not(.is-ghost) .hour-cell.is-lit').count(), 72);
    assert.deepEqual(errors, []);
    await page.close();
  });
});
