// Browser tests of the feedback sheet on the mock: write, review (the exact
// JSON that is sent) and sent; the draft kept across openings and after a
// failed send; a test run that may review but never send.

import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { session, shotsDir } from './harness.mjs';
import { shootMain } from './settings_shots.mjs';

let browser;
before(async () => {
  browser = await session();
});
after(async () => {
  await browser?.close();
});

const status = (page) => page.textContent('[data-testid=fb-status]');
const reviewDisabled = (page) => page.isDisabled('[data-testid=fb-review]');

async function openFeedback(page, kind = 'bug') {
  if ((await page.locator('[data-testid=settings-main]').count()) === 0) {
    await page.click('[data-testid=settings-button]');
    await page.waitForSelector('[data-testid=settings-main]');
  }
  await page.click(`[data-testid=feedback-${kind}]`);
  await page.waitForSelector('[data-testid=fb-title]');
  await page.waitForFunction(() => !document.querySelector('[data-testid=fb-status]')?.textContent.startsWith('Reading'));
}

async function closeSheet(page) {
  await page.keyboard.press('Escape');
  await page.waitForSelector('[data-testid=feedback]', { state: 'detached' });
}

async function write(page, title = 'Scan stops at Dev caches', details = 'It stops every time at the Dev caches step.') {
  await page.fill('[data-testid=fb-title]', title);
  await page.fill('[data-testid=fb-details]', details);
}

describe('feedback sheet', () => {
  it('write, review the exact JSON, send; the draft survives closing and is cleared when sent', async () => {
    const { page, errors } = await browser.open('/?motion=reduced&shot');
    await openFeedback(page);
    assert.equal(await page.textContent('#feedback-title'), 'Report an issue');
    assert.equal(await page.getAttribute('[data-testid=fb-title]', 'placeholder'), 'The scan stops at Dev caches');
    // Validation, the first that applies.
    assert.equal(await status(page), 'Add a title: at least 3 characters.');
    assert.equal(await reviewDisabled(page), true);
    await page.fill('[data-testid=fb-title]', 'ab ');
    assert.equal(await status(page), 'Add a title: at least 3 characters.');
    await page.fill('[data-testid=fb-title]', 'x'.repeat(130));
    assert.equal(await status(page), 'Shorten the title to 120 characters.');
    assert.equal(await page.textContent('.fb-counter.is-over'), '130 / 120');
    // The field takes at most 140 code points; astral characters count once.
    await page.fill('[data-testid=fb-title]', '😀'.repeat(150));
    assert.equal(await page.evaluate(() => [...document.querySelector('[data-testid=fb-title]').value].length), 140);
    await page.fill('[data-testid=fb-title]', '😀'.repeat(120));
    assert.equal(await status(page), 'Add details: at least 10 characters.');
    await write(page, 'Scan\tstops  at\nDev caches ', '  It stops every time\nat the Dev caches step.  ');
    assert.equal(await status(page), 'Next: see exactly what will be sent.');
    assert.equal(await reviewDisabled(page), false);
    // The facts: a reply address must look like one; the system can be left out; the last scan put in.
    await page.click('text=You may email me about this');
    assert.equal(await status(page), 'Add an email for the reply, or untick it.');
    await page.fill('[aria-label="Email for a reply"]', 'me@localhost');
    assert.equal(await reviewDisabled(page), true);
    await page.fill('[aria-label="Email for a reply"]', ' me@example.org ');
    assert.equal(await reviewDisabled(page), false);
    assert.match(await page.textContent('[data-testid=fb-fact] >> nth=0'), /Kestu 0\.3\.3 · macOS 14\.5 · Apple silicon/);
    await page.click('[aria-label="App version and system"]');
    await page.click('text=The last scan’s numbers');
    assert.match(await page.textContent('[data-testid=fb-fact] >> nth=1'), / could go in projects( · .*)?\. No names or paths\.$/);

    // Closing keeps the draft; the card says so; opening as an idea keeps it with the new kind.
    await closeSheet(page);
    assert.equal(await page.textContent('[data-testid=feedback-text]'), 'Your draft is kept until you send it or quit Kestu.');
    await openFeedback(page, 'idea');
    assert.equal(await page.textContent('#feedback-title'), 'Request a feature');
    assert.match(await page.inputValue('[data-testid=fb-title]'), /^Scan\tstops {2}at ?Dev caches $/);
    assert.equal(await page.getAttribute('[data-testid=fb-kind] [data-value=idea]', 'aria-checked'), 'true');
    assert.equal(await page.getAttribute('[aria-label="App version and system"]', 'aria-checked'), 'false');
    await page.click('[data-testid=fb-kind] [data-value=bug]');

    // Review: exactly the JSON that is sent, keys in their order, texts trimmed.
    await page.click('[data-testid=fb-review]');
    await page.waitForSelector('[data-testid=fb-json]');
    assert.equal(await page.textContent('[data-testid=fb-review-lead]'), 'This is exactly what will be sent to kestu.example over HTTPS.');
    assert.equal(await status(page), 'Nothing has been sent yet.');
    const json = await page.textContent('[data-testid=fb-json]');
    const body = JSON.parse(json);
    assert.equal(json, JSON.stringify(body, null, 2));
    assert.deepEqual(Object.keys(body), ['v', 'kind', 'title', 'details', 'reply_to', 'system', 'last_scan']);
    assert.deepEqual(
      { ...body, last_scan: null },
      { v: 1, kind: 'bug', title: 'Scan stops at Dev caches', details: 'It stops every time\nat the Dev caches step.', reply_to: 'me@example.org', system: null, last_scan: null },
    );
    assert.deepEqual(Object.keys(body.last_scan), ['ended', 'started_by', 'took_ms', 'folders', 'files', 'projects', 'items', 'can_go_bytes', 'unreadable', 'area', 'roots', 'excluded', 'rules_off']);
    await page.screenshot({ path: join(shotsDir, 'feedback-review-light.png') });
    await page.click('[data-testid=fb-back]');
    await page.waitForSelector('[data-testid=fb-title]');
    await page.click('[data-testid=fb-review]');

    await page.click('[data-testid=fb-send]');
    assert.equal(await page.textContent('[data-testid=fb-send]'), 'Sending…');
    await page.waitForSelector('[data-testid=fb-sent]');
    assert.equal(await page.textContent('.fb-sent-title'), 'Sent. Report fb-1 is with the Kestu team.');
    assert.match(await page.textContent('[data-testid=fb-sent]'), /^Sent from this computer to kestu\.example\..*Replies go to me@example\.org\.There is no automatic reply\.$/);
    await page.click('[data-testid=fb-done]');
    await page.waitForSelector('[data-testid=feedback]', { state: 'detached' });
    assert.equal(await page.textContent('[data-testid=feedback-text]'), 'Goes to the people who make Kestu. You see every word before it is sent.');
    await openFeedback(page);
    assert.equal(await page.inputValue('[data-testid=fb-title]'), '', 'a sent draft is gone');
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('a failed send shows the native text, offers Try again and keeps the draft', async () => {
    const { page } = await browser.open('/?motion=reduced&shot&feedback=offline', {
      setup: (p) => p.addInitScript(() => localStorage.setItem('kestu.theme', 'dark')),
    });
    await page.click('[data-testid=settings-button]');
    await page.waitForSelector('[data-testid=settings-main]');
    await shootMain(page, 'dark');
    await openFeedback(page);
    await write(page);
    await page.click('[data-testid=fb-review]');
    await page.click('[data-testid=fb-send]');
    const failure = "Not sent: couldn't reach kestu.example. Your draft is kept. Try again when you're online.";
    await page.waitForSelector(`[data-testid=fb-status]:has-text(${JSON.stringify(failure)})`);
    assert.equal(await status(page), failure);
    assert.equal(await page.textContent('[data-testid=fb-send]'), 'Try again');
    await page.screenshot({ path: join(shotsDir, 'feedback-failed-dark.png') });
    await closeSheet(page);
    await openFeedback(page);
    assert.equal(await page.inputValue('[data-testid=fb-title]'), 'Scan stops at Dev caches');
    assert.equal(await page.inputValue('[data-testid=fb-details]'), 'It stops every time at the Dev caches step.');
    await page.close();
  });

  it('a test run may review but never send', async () => {
    const { page } = await browser.open('/?motion=reduced&shot&feedback=test&login=stand_in');
    await page.click('[data-testid=settings-button]');
    await page.waitForSelector('[data-testid=settings-main]');
    // A test build has the stand-in login item.
    await page.waitForFunction(
      () =>
        document.querySelector('[data-testid=login-text]')?.textContent ===
        'Starts in the menu bar without a window and scans about a minute after you log in. This build doesn’t add a login item (development or test mode).',
    );
    await openFeedback(page, 'idea');
    await write(page, 'Archives', 'Clean Xcode archives older than a year.');
    await page.click('[data-testid=fb-review]');
    assert.equal(await page.textContent('[data-testid=fb-blocked]'), "Test run: this build doesn't send reports.");
    assert.equal(await page.isDisabled('[data-testid=fb-send]'), true);
    assert.equal(JSON.parse(await page.textContent('[data-testid=fb-json]')).kind, 'idea');
    await page.close();
  });
});
