// Browser tests of the plan sheet, History, the Organizer and the project
// sheet: a clean reviewed, typed, applied item by item and undone on the
// mock; one check after a burst of ticks with the plan id and hash sent back
// as answered; Escape refused while a plan applies; the History notice once;
// Free now with its dialog; the organizer keeping the user's choices after a
// cancelled confirmation; focus back on the opener whenever a sheet closes.

import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { bridgeCalls, scanFinished, section, sendOn, session, settle, shotsDir } from './harness.mjs';
import { finding, item, runInfo, settings, settingsReply, snapshot } from './fixtures.mjs';

let browser;
before(async () => {
  browser = await session();
});
after(async () => {
  await browser?.close();
});

const GB = 1_000_000_000;

/** Screenshots in the light and the dark theme. */
async function shots(page, name) {
  for (const theme of ['light', 'dark']) {
    await page.evaluate((word) => document.documentElement.setAttribute('data-theme', word), theme);
    await page.screenshot({ path: join(shotsDir, `${name}-${theme}.png`) });
  }
  await page.evaluate(() => document.documentElement.removeAttribute('data-theme'));
}

const focusedTestId = (page) => page.evaluate(() => document.activeElement?.closest('[data-testid]')?.dataset.testid ?? document.activeElement?.id ?? null);
const calls = async (page, command) => (await bridgeCalls(page)).filter((call) => call.command === command);

describe('plan sheet', () => {
  it('on the mock: review, type the word, apply item by item with one item refused, then undo', async () => {
    const { page, errors } = await browser.open('/?motion=reduced&shot&state=raised,blocked');
    await scanFinished(page);
    await section(page, 'projects');
    await page.click('[data-testid=review]');
    await page.waitForSelector('[data-testid=plan-sheet]');
    assert.equal(await page.getAttribute('[data-testid=plan-sheet]', 'aria-labelledby'), 'plan-title');
    await page.waitForSelector('[data-testid=plan-sub]:has-text("checked just now")');
    // A dependency folder turned Careful: the button waits for the word, whose field ends the long list.
    const apply = page.locator('[data-testid=plan-apply]');
    assert.equal(await apply.isDisabled(), true);
    await page.$eval('[data-testid=plan-list]', (list) => {
      list.scrollTop = list.scrollHeight;
    });
    await page.waitForSelector('[data-testid=plan-section][data-risk=careful]');
    assert.match(await page.textContent('.plan-typed'), /^1 Careful item included\. Type clean to confirm\./);
    await page.fill('[data-testid=plan-typed]', 'cleaned');
    assert.equal(await apply.isDisabled(), true);
    await page.fill('[data-testid=plan-typed]', ' Clean ');
    assert.equal(await apply.isDisabled(), false);
    assert.match(await apply.textContent(), /^Move [\d.]+ [KMG]B, run 1 command$/);
    await shots(page, 'plan-review');
    await apply.click();
    await page.waitForSelector('[data-testid=plan-title]:has-text("Moving…")');
    await page.waitForSelector('[data-testid=plan-done]');
    assert.equal(await page.textContent('[data-testid=plan-title]'), 'Moved to quarantine');
    const lead = await page.textContent('[data-testid=plan-done] .plan-done-lead');
    const moved = Number(/^(\d+) items · [\d.]+ GB held in quarantine\. Nothing was deleted\.$/.exec(lead)?.[1]);
    assert.ok(moved > 10, lead);
    assert.match(await page.textContent('[data-testid=plan-done]'), /1 command ran and freed [\d.]+ GB \(measured on the disk\)\. Output is in History\./);
    assert.match(await page.textContent('[data-testid=plan-not-moved]'), /^Not moved · 1.*In use by Preview$/);
    await shots(page, 'plan-done');
    await page.click('[data-testid=plan-undo]');
    await page.waitForSelector('[data-testid=plan-sheet]', { state: 'detached' });
    await page.waitForSelector('[data-testid=toast]');
    assert.match(await page.textContent('[data-testid=toast]'), new RegExp(`^Put back ${moved} items \\([\\d.]+ GB\\)\\.$`));
    // The item that was not moved is still selected: focus is back on the button that opened the sheet.
    assert.equal(await focusedTestId(page), 'review');
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('a burst of ticks gives one check with the plan shown as `replaces`; id and hash go back as answered; Escape waits while applying', async () => {
    const entries = [
      finding('one', [item('one/build', 3 * GB), item('one/dist', GB)]),
      finding('two', [item('two/target', 2 * GB)]),
      finding('three', [item('three/out', 4 * GB)]),
    ];
    const planOf = (id, ids) => ({
      id,
      hash: `hash-${id}`,
      items: ids.map((one) => ({ id: one, path: `/home/dev/${one}`, project: one.split('/')[0], bytes: GB, risk: 'safe', reasons: ['Rebuilt by the build'], restore: null, isDir: true, inside: 40 })),
      blocked: [],
      totalBytes: ids.length * GB,
      needsTyped: false,
    });
    const { page, errors } = await browser.open('/?motion=reduced', {
      bridge: {
        replies: { scan_attach: 1, settings_get: settingsReply(settings()), plan_build: { pending: true }, plan_apply: { pending: true }, history_list: [] },
        globals: { __KESTU_PLATFORM__: 'linux', __KESTU_SNAPSHOT__: snapshot(entries), __KESTU_RUN__: runInfo() },
      },
    });
    await section(page, 'projects');
    await page.focus('[data-testid=review]');
    await page.keyboard.press('Enter');
    await page.waitForSelector('[data-testid=plan-sub]:has-text("checking: 0 of 4")');
    assert.equal(await page.locator('[data-testid=plan-apply]').isDisabled(), true);
    const first = await calls(page, 'plan_build');
    assert.equal(first.length, 1);
    assert.equal(first[0].args.replaces, null);
    await sendOn(page, 'plan_build', 'onProgress', { checked: 3, total: 4, inside: 9 });
    await page.waitForSelector('[data-testid=plan-sub]:has-text("checking: 3 of 4")');
    await settle(page, 'plan_build', planOf(41, ['three/out', 'one/build', 'two/target', 'one/dist']));
    await page.waitForSelector('[data-testid=plan-sub]:has-text("checked just now")');

    // Three quick ticks: one check, 400 ms after the last.
    for (const id of ['one/dist', 'two/target', 'one/build']) await page.click(`[data-testid=plan-row][data-id="${id}"] .check`);
    assert.equal(await page.textContent('[data-testid=plan-apply]'), 'Checking…');
    assert.equal(await page.locator('[data-testid=plan-apply]').isDisabled(), true);
    await page.waitForFunction(() => window.__kestu.calls.filter((call) => call.command === 'plan_build').length === 2);
    const second = await calls(page, 'plan_build');
    assert.deepEqual(second[1].args.itemIds, ['three/out']);
    assert.equal(second[1].args.replaces, 41);
    await settle(page, 'plan_build', planOf(42, ['three/out']));
    await page.waitForSelector('[data-testid=plan-apply]:not(:disabled)');
    assert.equal(await page.textContent('[data-testid=plan-apply]'), 'Move 1.0 GB to quarantine');
    // One more tick: when its check arrives, 400 ms after it, the burst has caused no other.
    await page.click('[data-testid=plan-row][data-id="one/build"] .check');
    await page.waitForFunction(() => window.__kestu.calls.filter((call) => call.command === 'plan_build').length >= 3);
    const third = await calls(page, 'plan_build');
    assert.equal(third.length, 3, 'one check per burst');
    assert.deepEqual(third[2].args.itemIds, ['three/out', 'one/build']);
    assert.equal(third[2].args.replaces, 42);
    await sendOn(page, 'plan_build', 'onProgress', { checked: 1, total: 2, inside: 0 });
    await settle(page, 'plan_build', planOf(43, ['three/out', 'one/build']));
    await page.waitForSelector('[data-testid=plan-sub]:has-text("2 of 4 items · 2.0 GB · checked just now")');
    // The list is a list of items.
    assert.equal(await page.getAttribute('[data-testid=plan-list]', 'role'), 'list');
    assert.ok((await page.locator('[data-testid=plan-list] [role=listitem]').count()) >= 5);

    await page.click('[data-testid=plan-apply]');
    const [applied] = await calls(page, 'plan_apply');
    assert.deepEqual({ planId: applied.args.planId, planHash: applied.args.planHash, typed: applied.args.typed }, { planId: 43, planHash: 'hash-43', typed: null });
    await page.waitForSelector('[data-testid=plan-applying]');
    await sendOn(page, 'plan_apply', 'onEvent', { itemId: 'three/out', moved: true, reason: null, done: 0, total: 2, output: 'Removing 40 files' });
    await page.waitForSelector('[data-testid=plan-output]:has-text("Removing 40 files")');
    assert.equal(await page.textContent('[data-testid=plan-apply-count]'), '0 of 2 · each item is checked again just before it moves');
    await page.keyboard.press('Escape');
    await page.mouse.click(20, 400);
    assert.equal(await page.locator('[data-testid=sheet-close]').count(), 0, 'no close button while applying');
    assert.equal(await page.textContent('[data-testid=plan-title]'), 'Moving…');
    await sendOn(page, 'plan_apply', 'onEvent', { itemId: 'three/out', moved: true, reason: null, done: 1, total: 2, output: null });
    await page.waitForSelector('[data-testid=plan-apply-count]:has-text("1 of 2")');
    await settle(page, 'plan_apply', { applyId: 7, moved: 1, movedBytes: GB, ran: 0, freedBytes: 0, organized: 0, blocked: [{ id: 'one/build', path: '/home/dev/one/build', reason: 'In use by Preview' }] });
    await page.waitForSelector('[data-testid=plan-done]');
    // Done closes; focus goes back to the button that opened the sheet.
    await page.keyboard.press('Escape');
    await page.waitForSelector('[data-testid=plan-sheet]', { state: 'detached' });
    assert.equal(await focusedTestId(page), 'review');
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe('History, Organizer and the project sheet', () => {
  it('Delete permanently shows at once that it deletes: the sweep above the disabled buttons until the core answers', async () => {
    const clean = { id: 3, atMs: Date.now() - 3_600_000, items: [{ id: 'a', path: '/home/dev/.npm/_cacache', project: '.npm', bytes: GB, state: 'quarantined', output: [] }] };
    const { page, errors } = await browser.open('/?motion=reduced', {
      bridge: {
        replies: { scan_attach: 1, settings_get: settingsReply(settings()), history_list: [clean], quarantine_free: { pending: true } },
        globals: { __KESTU_PLATFORM__: 'linux', __KESTU_SNAPSHOT__: snapshot([finding('one')]), __KESTU_RUN__: runInfo() },
      },
    });
    await section(page, 'history');
    await page.click('[data-testid=history-free]');
    await page.waitForSelector('[data-testid=delete-dialog]');
    assert.equal(await page.locator('[data-testid=delete-busy]').count(), 0);
    await page.click('[data-testid=delete-confirm]');
    await page.waitForSelector('[data-testid=delete-busy]');
    assert.equal(await page.locator('[data-testid=delete-dialog] button[disabled]').count(), 2);
    await settle(page, 'quarantine_free', { freedItems: 1, freedBytes: GB, diskDelta: GB, failed: [] });
    await page.waitForSelector('[data-testid=delete-dialog]', { state: 'detached' });
    await page.waitForSelector('[data-testid=toast]:has-text("Freed 1.0 GB of disk space.")');
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('shows the notice once, frees with its dialog, keeps the organizer choices after a cancel, and gives focus back', async () => {
    const { page, errors } = await browser.open('/?motion=reduced&shot&state=journal,blocked');
    await scanFinished(page);

    // History: the notice shows the first time only.
    await section(page, 'history');
    await page.waitForSelector('[data-testid=history-notice]:has-text("journal.json.bad")');
    assert.equal(await page.locator('[data-testid=history-card]').count(), 2);
    await page.click('[data-testid=history-card] >> nth=0 >> [data-testid=history-items-button]');
    await page.waitForSelector('[data-testid=history-item]');
    await shots(page, 'history');
    await section(page, 'overview');
    await section(page, 'history');
    await page.waitForSelector('[data-testid=history-card]');
    assert.equal(await page.locator('[data-testid=history-notice]').count(), 0);

    // Free now: the confirmation; Escape gives focus back to the button.
    const card = page.locator('[data-testid=history-card]').first();
    await card.locator('[data-testid=history-free]').click();
    await page.waitForSelector('[data-testid=delete-dialog] h2:has-text("Delete permanently?")');
    assert.match(await page.textContent('[data-testid=delete-dialog] .shell-text'), /^2 items \(496 MB\) will be deleted from Kestu's quarantine\./);
    await shots(page, 'history-delete');
    await page.keyboard.press('Escape');
    await page.waitForSelector('[data-testid=delete-dialog]', { state: 'detached' });
    assert.equal(await focusedTestId(page), 'history-free');
    await card.locator('[data-testid=history-free]').click();
    await page.click('[data-testid=delete-confirm]');
    await page.waitForSelector('[data-testid=toast]:has-text("Freed 496 MB of disk space.")');
    await page.waitForSelector('[data-testid=history-chip]:has-text("Freed · 496 MB")');
    assert.equal(await card.locator('[data-testid=history-free]').count(), 0);
    assert.equal(await card.locator('[data-testid=history-countdown]').count(), 0);

    // Organizer: leave one file out, meet a file that cannot move, cancel.
    await section(page, 'organizer');
    await page.waitForSelector('[data-testid=organizer-title]:has-text("5 files to tidy in Desktop")');
    await page.click('[data-testid=organizer-move][data-id="Desktop/holiday.jpg"] .check');
    await page.waitForSelector('[data-testid=organize]:has-text("Organize 4 files")');
    assert.match(await page.textContent('[data-testid=organizer-summary]'), /^4 of 5 files · [\d.]+ MB selected · into 4 folders/);
    await page.click('[data-testid=organize]');
    await page.waitForSelector('[data-testid=organize-dialog] h2:has-text("Organize 3 of 4 files?")');
    assert.match(await page.textContent('[data-testid=organize-blocked]'), /Docker\.dmgChanged in the last 10 minutes/);
    await shots(page, 'organizer-confirm');
    await page.click('[data-testid=organize-cancel]');
    await page.waitForSelector('[data-testid=organize-dialog]', { state: 'detached' });
    assert.equal(await focusedTestId(page), 'organize');
    // The proposal comes again without the blocked file, and holiday.jpg stays left out.
    await page.waitForSelector('[data-testid=organizer-title]:has-text("4 files to tidy in Desktop")');
    assert.equal(await page.getAttribute('[data-testid=organizer-move][data-id="Desktop/holiday.jpg"] .check', 'aria-checked'), 'false');
    assert.match(await page.textContent('[data-testid=organizer-left]'), /Changed in the last 10 minutes · 2: notes\.txt, Docker\.dmg/);
    await page.click('[data-testid=organize]');
    await page.waitForSelector('[data-testid=organize-dialog] h2:has-text("Organize 3 files?")');
    await page.click('[data-testid=organize-confirm]');
    await page.waitForSelector('[data-testid=toast]:has-text("Moved 2 files; 1 file left where it is (Changed in the last 10 minutes). Undo in History.")');
    await page.waitForSelector('[data-testid=organize-dialog]', { state: 'detached' });
    await page.waitForSelector('[data-testid=organize]:has-text("Organize")');
    await shots(page, 'organizer');

    // The project sheet: opened from a project row, closed with Escape, focus back on its link.
    await section(page, 'projects');
    await page.click('[data-testid=entry-row] >> nth=0 >> .row-link');
    await page.waitForSelector('[data-testid=project-sheet] .shell-kicker:has-text("What Kestu sees in")');
    await shots(page, 'project-sheet');
    await page.keyboard.press('Escape');
    await page.waitForSelector('[data-testid=project-sheet]', { state: 'detached' });
    assert.equal(await page.evaluate(() => document.activeElement?.classList.contains('row-link')), true);
    assert.deepEqual(errors, []);
    await page.close();
  });
});
