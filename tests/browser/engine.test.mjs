// Browser tests of the engine screens: the pinned order and Re-sort, tick
// boxes that never tick Protected items, repository folding and search over
// ten thousand rows, rows scrolled into view, batched icon requests, the
// keyboard tree, the selection bar.

import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { bridgeCalls, sendBatch, session, shotsDir, scanFinished } from './harness.mjs';
import { batch, finding, item, runInfo, snapshot } from './fixtures.mjs';

let browser;
before(async () => {
  browser = await session();
});
after(async () => {
  await browser?.close();
});

const GB = 1_000_000_000;
const rowIds = (page) => page.$$eval('[data-testid=engine-list] .vrow > [data-id]', (rows) => rows.map((row) => row.dataset.id));

/** A window started on fresh saved findings, joined to the core's scan (id 1). */
const withFindings = (entries, extra = {}) => ({
  bridge: {
    replies: { scan_attach: 1, ...(extra.replies ?? {}) },
    globals: { __KESTU_PLATFORM__: 'linux', __KESTU_SNAPSHOT__: snapshot(entries), __KESTU_RUN__: runInfo(extra.run ?? {}) },
  },
});

describe('engine screens', () => {
  it('the list does not move under the pointer: new rows go last until Re-sort', async () => {
    const entries = ['one', 'two', 'three'].map((id, k) => finding(id, [item(`${id}/build`, (3 - k) * GB)]));
    const { page } = await browser.open('/', withFindings(entries));
    await page.click('[data-screen=projects]');
    await page.waitForSelector('[data-testid=screen-projects] [data-testid=entry-row]');
    assert.deepEqual(await rowIds(page), ['one', 'two', 'three']);
    const list = await page.locator('[data-testid=engine-list]').boundingBox();
    await page.mouse.move(list.x + list.width / 2, list.y + 20);
    await sendBatch(page, batch(1, [finding('huge', [item('huge/target', 50 * GB)])]));
    await page.waitForSelector('[data-testid=resort]');
    assert.deepEqual(await rowIds(page), ['one', 'two', 'three', 'huge']);
    await page.click('[data-testid=resort]');
    await page.waitForSelector('[data-testid=resort]', { state: 'detached' });
    assert.deepEqual(await rowIds(page), ['huge', 'one', 'two', 'three']);
    // Away from the list the sort order holds by itself.
    await page.mouse.move(list.x + list.width / 2, list.y - 200);
    await sendBatch(page, batch(1, [finding('bigger', [item('bigger/target', 80 * GB)])]));
    await page.waitForFunction(() => document.querySelector('[data-testid=engine-list] .vrow > [data-id]')?.dataset.id === 'bigger');
    await page.close();
  });

  it('Protected items are never ticked: their boxes are disabled with the reason, the header box passes them by', async () => {
    const { page } = await browser.open('/?motion=reduced&shot');
    await scanFinished(page);
    await page.click('[data-screen=apps]');
    const xcode = page.locator('[data-testid=entry-row][data-id="apps:/Applications/Xcode.app"] .check');
    await xcode.waitFor();
    assert.equal(await xcode.isDisabled(), true);
    assert.equal(await xcode.getAttribute('title'), 'Protected · Running now');
    const header = page.locator('.list-head .check');
    await header.click();
    await page.waitForSelector('.list-head .check[aria-checked=true]');
    assert.equal(await xcode.getAttribute('aria-checked'), 'false');
    assert.equal(await page.locator('[data-testid=entry-row] .check:disabled[aria-checked=true]').count(), 0);
    // With only Protected rows shown the header box cannot tick anything.
    await page.fill('[data-testid=search]', 'Xcode');
    await page.waitForFunction(() => document.querySelectorAll('[data-testid=entry-row]').length === 1);
    assert.equal(await header.isDisabled(), true);
    assert.equal(await header.getAttribute('aria-label'), 'Nothing here can be ticked: Protected items are never offered');
    // Its size is shown muted, and nothing of it is offered.
    assert.equal(await page.getAttribute('[data-testid=entry-row] .row-size', 'title'), 'Its size. Nothing here is offered.');
    await page.close();
  });

  it('ten thousand projects: only the rows near the view exist; worktrees fold into a repository row that search opens and closes', async () => {
    const { page } = await browser.open('/?motion=reduced&shot&state=worktrees&rows=10000');
    await scanFinished(page);
    await page.click('[data-screen=projects]');
    await page.waitForSelector('[data-testid=risk-filter] [data-value=all]:has-text("10,036")');
    const drawn = await page.locator('[data-testid=engine-list] .vrow').count();
    assert.ok(drawn > 5 && drawn < 60, `${drawn} rows in the document`);
    // Scrolling to the end draws the last rows.
    await page.locator('[data-testid=engine-list]').evaluate((list) => (list.scrollTop = list.scrollHeight));
    await page.waitForFunction(() => Math.max(...[...document.querySelectorAll('[data-testid=engine-list] .vrow')].map((row) => Number(row.dataset.index))) === 10_035);
    assert.ok((await page.locator('[data-testid=engine-list] .vrow').count()) < 60);

    await page.fill('[data-testid=search]', 'feature-1');
    await page.waitForSelector('[data-testid=repo-row] .row-open[aria-expanded=true]');
    assert.equal(await page.locator('[data-testid=repo-row]').count(), 1);
    assert.match(await page.textContent('[data-testid=repo-caption]'), /^1 of 2 checkouts/);
    const member = page.locator('[data-testid=entry-row].level-2');
    assert.equal(await member.count(), 1);
    assert.match(await member.textContent(), /feature-1\s*Worktree/);
    await page.screenshot({ path: join(shotsDir, 'projects-search-light.png') });
    await page.fill('[data-testid=search]', '');
    await page.waitForFunction(() => document.querySelectorAll('[data-testid=engine-list] .vrow').length > 5);
    assert.equal(await page.locator('[data-testid=repo-row] .row-open[aria-expanded=true]').count(), 0, 'closed again');
    assert.equal(await page.locator('[data-testid=entry-row].level-2').count(), 0);
    await page.close();
  });

  it('rows scrolled into view show their size bars and ticks as they stand: their entrance animations do not play again', async () => {
    const { page } = await browser.open('/?shot&rows=2000');
    await scanFinished(page);
    await page.click('[data-screen=projects]');
    await page.waitForSelector('[data-testid=screen-projects] [data-testid=entry-row]');
    await page.locator('[data-testid=engine-list]').evaluate((list) => (list.scrollTop = 64 * 600));
    await page.waitForFunction(() => Number(document.querySelector('[data-testid=engine-list] .vrow')?.dataset.index) > 500);
    // Only the rows count: the list head's own check may still be popping in from the screen's first frame.
    const replayed = await page.evaluate(() =>
      document
        .getAnimations()
        .filter(
          (animation) =>
            animation.playState === 'running' &&
            ['bar-grow', 'tick-pop'].includes(animation.animationName) &&
            animation.effect?.target?.closest('[data-testid=engine-list] .vrow') != null,
        ).length,
    );
    assert.equal(replayed, 0);
    // Their parts were settled by a mark the style answers, not through the animations API; a tick box
    // that came in ticked still pops when the user ticks it again.
    const check = await page.locator('[data-testid=engine-list] .vrow[data-settled] .check[data-state=on]').first().elementHandle();
    assert.equal(await check.getAttribute('data-settled'), 'on');
    await check.click();
    await page.waitForFunction((box) => box.dataset.state === 'off', check);
    await check.evaluate((box) => box.addEventListener('animationstart', (event) => (box.popped ||= event.animationName === 'tick-pop')));
    await check.click();
    await page.waitForFunction((box) => box.dataset.state === 'on' && box.popped === true, check);
    await page.close();
  });

  it("a list's first frame draws only the rows in view; the rows beyond come after it is painted, with their entrances", async () => {
    const { page } = await browser.open('/?shot&rows=2000');
    await scanFinished(page);
    const rowsOf = () => [...document.querySelectorAll('[data-testid=screen-projects] [data-testid=engine-list] .vrow')];
    const first = await page.evaluate(
      (rowsText) =>
        new Promise((done) => {
          const rows = eval(rowsText);
          document.querySelector('[data-screen=projects]').click();
          // Before the first paint of the new screen.
          requestAnimationFrame(() => {
            const list = document.querySelector('[data-testid=screen-projects] [data-testid=engine-list]');
            const drawn = rows();
            done({ drawn: drawn.length, beyond: drawn.filter((row) => parseFloat(row.style.top) >= list.clientHeight).length });
          });
        }),
      rowsOf.toString(),
    );
    assert.ok(first.drawn > 5, `${first.drawn} rows drawn first`);
    // Rows beyond the view come only from the guess of its height and the steps rows are drawn in, fewer than the 10 drawn beyond it once painted.
    assert.ok(first.beyond < 10, `${first.beyond} of ${first.drawn} rows drawn first lie beyond the view`);
    await page.waitForFunction((rowsText) => eval(rowsText)().length >= 20, rowsOf.toString());
    // The rows drawn after come as in a list drawn whole: unmarked, their entrances made.
    const later = await page.evaluate((rowsText) => eval(rowsText)().filter((row) => row.hasAttribute('data-settled')).length, rowsOf.toString());
    assert.equal(later, 0);
    await page.close();
  });

  it('a list that comes with a screen sliding in draws the rows beyond its view once the screen is in place', async () => {
    const { page } = await browser.open('/?shot&rows=2000');
    await scanFinished(page);
    // The rows the list holds as the leaving screen is dropped, the slide over.
    const atEnd = await page.evaluate(
      () =>
        new Promise((done) => {
          const content = document.querySelector('.screen-frame').parentElement;
          new MutationObserver((records, observer) => {
            if (!records.some((record) => [...record.removedNodes].some((node) => node.classList?.contains('is-leaving')))) return;
            observer.disconnect();
            const list = document.querySelector('[data-testid=screen-projects] [data-testid=engine-list]');
            const rows = [...list.querySelectorAll('.vrow')];
            done({ drawn: rows.length, beyond: rows.filter((row) => parseFloat(row.style.top) >= list.clientHeight).length });
          }).observe(content, { childList: true });
          document.querySelector('[data-screen=projects]').click();
        }),
    );
    assert.ok(atEnd.drawn > 5, `${atEnd.drawn} rows drawn as the slide ended`);
    assert.ok(atEnd.beyond < 10, `${atEnd.beyond} of ${atEnd.drawn} rows beyond the view drawn while the screen slid in`);
    await page.waitForFunction(() => document.querySelectorAll('[data-testid=screen-projects] [data-testid=engine-list] .vrow').length >= 20);
    await page.close();
  });

  it('the selection bar slides out as the window leaves the engine screens and back in as it returns', async () => {
    const { page } = await browser.open('/?shot&rows=2000');
    await scanFinished(page);
    await page.click('[data-screen=projects]');
    await page.waitForSelector('[data-testid=selection-bar].is-shown');
    await page.waitForFunction(() => getComputedStyle(document.querySelector('[data-testid=selection-bar]')).opacity === '1');
    // The bar as the first frame after a click draws it: whether it is shown, and the transitions it runs.
    const firstFrame = (screen) =>
      page.evaluate(
        (name) =>
          new Promise((done) => {
            document.querySelector(`[data-screen=${name}]`).click();
            requestAnimationFrame(() => {
              const bar = document.querySelector('[data-testid=selection-bar]');
              done(
                bar === null
                  ? null
                  : {
                      shown: bar.classList.contains('is-shown'),
                      hidden: bar.getAttribute('aria-hidden'),
                      moving: bar
                        .getAnimations()
                        .map((transition) => transition.transitionProperty)
                        .sort(),
                    },
              );
            });
          }),
        screen,
      );
    assert.deepEqual(await firstFrame('overview'), { shown: false, hidden: 'true', moving: ['opacity', 'transform'] });
    await page.waitForFunction(() => getComputedStyle(document.querySelector('[data-testid=selection-bar]')).opacity === '0');
    assert.deepEqual(await firstFrame('caches'), { shown: true, hidden: 'false', moving: ['opacity', 'transform'] });
    await page.close();
    // With reduced motion it only fades, in its place.
    const reduced = await browser.open('/?shot&rows=2000&motion=reduced');
    await scanFinished(reduced.page);
    await reduced.page.click('[data-screen=projects]');
    await reduced.page.waitForFunction(() => getComputedStyle(document.querySelector('[data-testid=selection-bar].is-shown')).opacity === '1');
    const moving = await reduced.page.evaluate(
      () =>
        new Promise((done) => {
          document.querySelector('[data-screen=overview]').click();
          requestAnimationFrame(() => done(document.querySelector('[data-testid=selection-bar]').getAnimations().map((transition) => transition.transitionProperty)));
        }),
    );
    assert.deepEqual(moving, ['opacity']);
    await reduced.page.close();
  });

  it('rows scrolled into view come marked: no entrance animation is made for their parts', async () => {
    const { page } = await browser.open('/?shot&rows=2000');
    await scanFinished(page);
    await page.click('[data-screen=projects]');
    // The list filled: the rows beyond the view its first frames left out are drawn (with their entrances) once the screen slid in.
    await page.waitForFunction(() => document.querySelectorAll('[data-testid=screen-projects] [data-testid=engine-list] .vrow').length >= 20);
    // Each row as it enters the document (before any size report): its mark, its ticked boxes' marks and
    // the animations its parts have once its style is computed.
    await page.evaluate(() => {
      window.arrivals = [];
      new MutationObserver((records) => {
        for (const record of records)
          for (const row of record.addedNodes) {
            if (!(row instanceof HTMLElement) || !row.classList.contains('vrow')) continue;
            const ticked = [...row.querySelectorAll('.check[data-state=on]')];
            window.arrivals.push({
              marked: row.hasAttribute('data-settled'),
              ticks: ticked.length,
              ticksMarked: ticked.filter((check) => check.dataset.settled === 'on').length,
              animations: row.getAnimations({ subtree: true }).filter((a) => ['bar-grow', 'tick-pop'].includes(a.animationName)).length,
            });
          }
      }).observe(document.querySelector('[data-testid=engine-list] .vlist-rows'), { childList: true });
    });
    for (const top of [64 * 100, 64 * 300, 64 * 600]) {
      await page.locator('[data-testid=engine-list]').evaluate((list, at) => (list.scrollTop = at), top);
      await page.waitForFunction((at) => Number(document.querySelector('[data-testid=engine-list] .vrow')?.dataset.index) > at / 64 - 20, top);
    }
    const arrivals = await page.evaluate(() => window.arrivals);
    assert.ok(arrivals.length > 30, `${arrivals.length} rows came into view`);
    assert.ok(arrivals.some((row) => row.ticks > 0), 'some came ticked');
    assert.deepEqual(
      arrivals.filter((row) => !row.marked || row.ticksMarked !== row.ticks || row.animations > 0),
      [],
    );
    await page.close();
  });

  it('icons are asked for in one batch, each path once; a path without an answer keeps its monogram', async () => {
    const png = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';
    const apps = [
      finding('a1', undefined, { engine: 'apps', name: 'Blender', icon: '/Applications/Blender.app' }),
      finding('a2', undefined, { engine: 'apps', name: 'Blender cache', icon: '/Applications/Blender.app' }),
      finding('a3', undefined, { engine: 'apps', name: 'Slack', icon: '/Applications/Slack.app', stacks: ['Slack'] }),
    ];
    const { page } = await browser.open('/', withFindings(apps, { replies: { icons_get: { '/Applications/Blender.app': png } } }));
    await page.click('[data-screen=apps]');
    await page.waitForSelector('[data-testid=entry-row][data-id=a1] img.entry-icon');
    await page.waitForSelector('[data-testid=entry-row][data-id=a2] img.entry-icon');
    assert.equal(await page.textContent('[data-testid=entry-row][data-id=a3] .entry-monogram'), 'SL');
    // Back and forth: the page never asks again.
    await page.click('[data-screen=overview]');
    await page.waitForSelector('[data-testid=screen-overview]');
    await page.click('[data-screen=apps]');
    await page.waitForSelector('[data-testid=entry-row][data-id=a1] img.entry-icon');
    const asked = (await bridgeCalls(page)).filter((call) => call.command === 'icons_get').map((call) => call.args.paths);
    assert.deepEqual(asked, [['/Applications/Blender.app', '/Applications/Slack.app']]);
    await page.close();
  });

  it('the keyboard moves through the tree: down, open, into, out, close', async () => {
    const entries = ['one', 'two'].map((id, k) => finding(id, [item(`${id}/build`, (2 - k) * GB, 'safe', ['Build output']), item(`${id}/cache`, GB / 10)], { reasons: ['Idle for 40 days'] }));
    const { page } = await browser.open('/', withFindings(entries, { run: { fresh: false } }));
    await page.click('[data-screen=projects]');
    await page.focus('[data-testid=entry-row][data-id=one] .check');
    const focusedRow = () => page.evaluate(() => document.activeElement?.closest('[data-id]')?.dataset.id);
    await page.keyboard.press('ArrowDown');
    assert.equal(await focusedRow(), 'two');
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('ArrowRight');
    await page.waitForSelector('[data-testid=entry-row][data-id=one] .row-open[aria-expanded=true]');
    await page.keyboard.press('ArrowRight');
    assert.equal(await focusedRow(), 'one/build', 'past the reasons row to the first item');
    await page.keyboard.press('ArrowDown');
    assert.equal(await focusedRow(), 'one/cache');
    await page.keyboard.press('ArrowLeft');
    assert.equal(await focusedRow(), 'one');
    await page.keyboard.press('ArrowLeft');
    await page.waitForSelector('[data-testid=entry-row][data-id=one] .row-open[aria-expanded=false]');
    await page.close();
  });

  it('ticking one item shows "1 item" in the selection bar and "Review" with its size', async () => {
    const entries = [finding('solo', [item('solo/build', 2 * GB), item('solo/dist', GB)])];
    const { page } = await browser.open('/', withFindings(entries, { run: { fresh: false } }));
    await page.click('[data-screen=projects]');
    assert.equal(await page.locator('[data-testid=selection-bar].is-shown').count(), 0, 'stale findings select nothing');
    await page.click('[data-testid=entry-row][data-id=solo]');
    await page.click('[data-testid=item-row][data-id="solo/dist"] .check');
    await page.waitForSelector('[data-testid=selection-bar].is-shown');
    assert.equal(await page.textContent('[data-testid=selection-count]'), '1 item');
    assert.equal(await page.textContent('[data-testid=review]'), 'Review 1.0 GB');
    assert.equal(await page.textContent('[data-testid=tick-summary]'), '1 of 2 items · 1.0 GB');
    await page.close();
  });
});
