// Browser tests of names and paths that carry their own direction: a name
// with a right-to-left override reads in its stored order, with the override
// shown as its code, in the rows, the project sheet and the plan sheet, the
// Organizer's list of what stays, a History card's line and the Overview's
// Activity card; a right-to-left name does not reorder what follows it. The
// same holds for the lines that carry such a name inside them: the core's
// reasons, the project sheet's evidence and a tool's output in History.

import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { section, session, settle, shotsDir } from './harness.mjs';
import { finding, item, runInfo, settings, settingsReply, snapshot } from './fixtures.mjs';

let browser;
before(async () => {
  browser = await session();
});
after(async () => {
  await browser?.close();
});

const GB = 1_000_000_000;
const RLO = '\u202e';
const EVIL = `evil${RLO}gnp.exe`;

/**
 * How the name inside `selector` is drawn (its `nth` isolating element): its
 * text, whether it is isolated, and whether its characters stand left to
 * right in their stored order (the left edges of "e", "v", "i", "l", the code
 * box, "g", "n", "p", ".", "e", "x", "e").
 */
const drawn = (page, selector, nth = 0) =>
  page.$eval(
    selector,
    (element, index) => {
      const bdi = element.querySelectorAll('bdi')[index];
      const lefts = [];
      const walker = document.createTreeWalker(bdi, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node !== null; node = walker.nextNode()) {
        if (node.parentElement.classList.contains('char-code')) {
          lefts.push(node.parentElement.getBoundingClientRect().left);
          continue;
        }
        for (let at = 0; at < node.data.length; at += 1) {
          const range = document.createRange();
          range.setStart(node, at);
          range.setEnd(node, at + 1);
          lefts.push(range.getBoundingClientRect().left);
        }
      }
      return {
        text: bdi.textContent,
        dir: bdi.getAttribute('dir'),
        isolated: getComputedStyle(bdi).unicodeBidi,
        hasOverride: element.textContent.includes('\u202e'),
        inOrder: lefts.every((left, at) => at === 0 || left > lefts[at - 1]),
        count: lefts.length,
      };
    },
    nth,
  );

function assertStoredOrder(seen, text, dir = 'auto') {
  assert.equal(seen.text, text);
  assert.equal(seen.dir, dir);
  assert.equal(seen.isolated, 'isolate');
  assert.equal(seen.hasOverride, false);
  assert.ok(seen.count > 3);
  assert.equal(seen.inOrder, true, 'the characters stand left to right as stored');
}

describe('names with their own direction', () => {
  it('a name holding U+202E reads in its stored order in the rows, the project sheet and the plan sheet', async () => {
    const entries = [
      finding(EVIL, [item(`${EVIL}/build`, 3 * GB)], {
        name: EVIL,
        path: `/home/dev/${EVIL}`,
        stack: { summary: 'Rust', items: [{ id: 'rust', name: 'Rust', kind: 'language', version: null, installed: null, evidence: [] }], languages: [], packageManagers: [], neverTouched: [] },
      }),
      finding('שלום', [item('שלום/target', GB)], { name: 'שלום' }),
    ];
    const plan = {
      id: 7,
      hash: 'hash-7',
      items: [{ id: `${EVIL}/build`, path: `/home/dev/${EVIL}/build`, project: EVIL, bytes: 3 * GB, risk: 'safe', reasons: [], restore: null, isDir: true, inside: 4 }],
      blocked: [{ id: 'x', path: `/home/dev/${EVIL}/in-use`, reason: 'In use' }],
      totalBytes: 3 * GB,
      needsTyped: false,
    };
    const { page, errors } = await browser.open('/?motion=reduced', {
      bridge: {
        replies: { scan_attach: 1, settings_get: settingsReply(settings()), plan_build: { pending: true }, history_list: [] },
        globals: { __KESTU_PLATFORM__: 'linux', __KESTU_SNAPSHOT__: snapshot(entries), __KESTU_RUN__: runInfo() },
      },
    });
    await section(page, 'projects');
    const row = `[data-testid=entry-row][data-id="${EVIL}"]`;
    await page.waitForSelector(row);
    assertStoredOrder(await drawn(page, `${row} .row-name`), 'evilU+202Egnp.exe');
    assertStoredOrder(await drawn(page, `${row} .row-path`), '/home/dev/evilU+202Egnp.exe');
    // The right-to-left name is isolated too: the caption after it stays after it.
    const hebrew = await page.$eval('[data-testid=entry-row][data-id="שלום"] .row-name bdi', (bdi) => getComputedStyle(bdi).unicodeBidi);
    assert.equal(hebrew, 'isolate');

    // The open row's item.
    await page.click(`${row} .row-main`);
    await page.waitForSelector(`[data-testid=item-row][data-id="${EVIL}/build"]`);
    assertStoredOrder(await drawn(page, `[data-testid=item-row][data-id="${EVIL}/build"] .irow-path`), 'build');

    // The project sheet.
    await page.click(`${row} .row-link`);
    await page.waitForSelector('.shell-kicker bdi');
    assertStoredOrder(await drawn(page, '.shell-kicker'), 'evilU+202Egnp.exe');
    await page.keyboard.press('Escape');
    await page.waitForSelector('.shell-kicker', { state: 'detached' });

    // The plan sheet.
    await page.click('[data-testid=review]');
    await page.waitForSelector('[data-testid=plan-sheet]');
    await settle(page, 'plan_build', plan);
    const planRow = `[data-testid=plan-row][data-id="${EVIL}/build"]`;
    await page.waitForSelector(`${planRow} .plan-row-path bdi`);
    assertStoredOrder(await drawn(page, `${planRow} .plan-row-path`), '/home/dev/evilU+202Egnp.exe/build');
    assertStoredOrder(await drawn(page, `${planRow} .plan-row-project`), 'evilU+202Egnp.exe');
    await page.screenshot({ path: join(shotsDir, 'names-plan.png') });
    assertStoredOrder(await drawn(page, '.plan-blocked-path'), '/home/dev/evilU+202Egnp.exe/in-use');
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('a name holding U+202E reads in its stored order in the Organizer, a History card and the Activity card', async () => {
    const entries = [finding(EVIL, [item(`${EVIL}/build`, 3 * GB)], { name: EVIL, path: `/home/dev/${EVIL}`, lastActiveDays: 12 }), finding('beta')];
    const preview = {
      key: 'Desktop',
      folder: '~/Desktop',
      moves: [],
      left: [
        { name: EVIL, reason: 'Unknown type: left in place' },
        { name: 'notes.zzz', reason: 'Unknown type: left in place' },
      ],
      available: ['Desktop'],
      notes: [],
    };
    const clean = {
      id: 5,
      atMs: Date.now() - 3_600_000,
      items: [{ id: `${EVIL}/build`, path: `/home/dev/${EVIL}/build`, project: EVIL, bytes: 3 * GB, state: 'quarantined', output: [] }],
    };
    const { page, errors } = await browser.open('/?motion=reduced', {
      bridge: {
        replies: { scan_attach: 1, settings_get: settingsReply(settings()), history_list: [clean], organizer_preview: preview },
        globals: { __KESTU_PLATFORM__: 'linux', __KESTU_SNAPSHOT__: snapshot(entries), __KESTU_RUN__: runInfo() },
      },
    });

    // The Overview's Activity card: the project's choice, its accessible name, and the caption once chosen.
    const choice = `[data-testid=calendar-choices] [data-value="${EVIL}"]`;
    await page.waitForSelector(`${choice} .choice-name bdi`);
    assertStoredOrder(await drawn(page, `${choice} .choice-name`), 'evilU+202Egnp.exe');
    assert.equal(await page.getAttribute(choice, 'aria-label'), '\u2068evil⟨U+202E⟩gnp.exe\u2069');
    await page.click(choice);
    await page.waitForSelector('[data-testid=activity-caption] bdi');
    assertStoredOrder(await drawn(page, '[data-testid=activity-caption]'), 'evilU+202Egnp.exe');
    assert.match(await page.textContent('[data-testid=activity-caption]'), /^evilU\+202Egnp\.exe: no git history\. Last worked on /);
    await page.screenshot({ path: join(shotsDir, 'names-activity.png') });

    // A History card's line.
    await section(page, 'history');
    await page.waitForSelector('[data-testid=history-card-line] bdi');
    assertStoredOrder(await drawn(page, '[data-testid=history-card-line]'), 'evilU+202Egnp.exe');
    assert.match(await page.textContent('[data-testid=history-card-line]'), /^1 item · [\d.]+ GB · evilU\+202Egnp\.exe$/);
    await page.screenshot({ path: join(shotsDir, 'names-history.png') });

    // The Organizer's "Left where they are".
    await section(page, 'organizer');
    await page.waitForSelector('[data-testid=organizer-left] li bdi');
    // The first isolated part of the line is its reason, the second the first name.
    assertStoredOrder(await drawn(page, '[data-testid=organizer-left] li', 1), 'evilU+202Egnp.exe');
    assert.equal(await page.textContent('[data-testid=organizer-left] li'), 'Unknown type: left in place · 2: evilU+202Egnp.exe, notes.zzz');
    await page.screenshot({ path: join(shotsDir, 'names-organizer.png') });
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('a name holding U+202E inside a reason, an evidence line and a tool output line reads in its stored order', async () => {
    const kept = `A newer version is kept: ${EVIL}`;
    const shares = `Data it shares with ${EVIL} stays`;
    const entries = [
      finding('sdk', [{ ...item('sdk/17.0', 3 * GB, 'your_call', [kept, 'Changed 2 years ago']), path: '/home/dev/sdk/17.0' }], {
        engine: 'system',
        name: 'Old SDKs',
        path: '/home/dev/sdk',
        reasons: [kept],
      }),
      finding('app', [item('app/Foo', GB, 'your_call', ['Not opened for 200 days', 'Uninstall: the app moves to Kestu\'s quarantine', shares])], {
        engine: 'apps',
        name: 'Foo',
        path: '/home/dev/app',
      }),
      finding('web', [item('web/node_modules', GB)], {
        stack: {
          summary: 'Node',
          items: [{ id: 'node', name: 'Node', kind: 'runtime', version: null, installed: null, evidence: [{ file: `${EVIL}/package.json`, says: `requires ${EVIL} ^1` }] }],
          languages: [],
          packageManagers: [],
          neverTouched: [],
        },
      }),
    ];
    const clean = {
      id: 5,
      atMs: Date.now() - 3_600_000,
      items: [{ id: 'cache', path: '~/.npm/_cacache', project: 'npm', bytes: GB, state: 'ran', output: ['Cleaning', `removed\t${EVIL}/cache`] }],
    };
    const plan = {
      id: 8,
      hash: 'hash-8',
      items: [{ id: 'app/Foo', path: '/home/dev/app/Foo', project: 'Foo', bytes: GB, risk: 'your_call', reasons: ['Uninstall: the app moves', shares], restore: null, isDir: true, inside: 4 }],
      blocked: [{ id: 'x', path: '/home/dev/sdk/16.0', reason: `Kestu can't write in ${EVIL}` }],
      totalBytes: GB,
      needsTyped: false,
    };
    const { page, errors } = await browser.open('/?motion=reduced', {
      bridge: {
        replies: { scan_attach: 1, settings_get: settingsReply(settings()), history_list: [clean], plan_build: { pending: true } },
        globals: { __KESTU_PLATFORM__: 'linux', __KESTU_SNAPSHOT__: snapshot(entries), __KESTU_RUN__: runInfo() },
      },
    });

    // The System screen: the entry's reason chip and its item's reason, in the page's direction.
    await section(page, 'system');
    await page.click('[data-testid=entry-row][data-id=sdk] .row-main');
    await page.waitForSelector('.reasons-row .reason-chip bdi');
    assertStoredOrder(await drawn(page, '.reasons-row .reason-chip:not(.is-age)'), 'A newer version is kept: evilU+202Egnp.exe', 'ltr');
    assertStoredOrder(await drawn(page, '[data-testid=item-row][data-id="sdk/17.0"] .irow-reason'), 'A newer version is kept: evilU+202Egnp.exe', 'ltr');
    await page.screenshot({ path: join(shotsDir, 'names-reasons.png') });

    // The plan sheet: each reason of a row by itself, and a reason an item was left out for.
    await page.click('[data-testid=entry-row][data-id=sdk] [role=checkbox]');
    await page.click('[data-testid=review]');
    await page.waitForSelector('[data-testid=plan-sheet]');
    await settle(page, 'plan_build', plan);
    const planRow = '[data-testid=plan-row][data-id="app/Foo"] .plan-row-reasons';
    await page.waitForSelector(`${planRow} bdi`);
    assertStoredOrder(await drawn(page, planRow, 1), 'Data it shares with evilU+202Egnp.exe stays', 'ltr');
    assert.equal(await page.textContent(planRow), 'Uninstall: the app moves · Data it shares with evilU+202Egnp.exe stays');
    assertStoredOrder(await drawn(page, '.plan-blocked-reason'), "Kestu can't write in evilU+202Egnp.exe", 'ltr');
    await page.screenshot({ path: join(shotsDir, 'names-plan-reasons.png') });
    await page.keyboard.press('Escape');
    await page.waitForSelector('[data-testid=plan-sheet]', { state: 'detached' });

    // The project sheet's evidence line: the file as a name, what it says as a line of its own.
    await section(page, 'projects');
    await page.click('[data-testid=entry-row][data-id=web] .row-link');
    const evidence = '[data-testid=project-evidence]';
    await page.waitForSelector(`${evidence} bdi`);
    assertStoredOrder(await drawn(page, evidence, 0), 'evilU+202Egnp.exe/package.json');
    assertStoredOrder(await drawn(page, evidence, 1), 'requires evilU+202Egnp.exe ^1', 'ltr');
    assert.equal(await page.textContent(evidence), 'evilU+202Egnp.exe/package.json · requires evilU+202Egnp.exe ^1');
    await page.screenshot({ path: join(shotsDir, 'names-evidence.png') });
    await page.keyboard.press('Escape');
    await page.waitForSelector(evidence, { state: 'detached' });

    // History: a tool's output line, in its own direction, its tab kept.
    await section(page, 'history');
    await page.click('[data-testid=history-items-button]');
    const output = '[data-testid=history-output]';
    await page.waitForSelector(`${output} bdi`);
    assertStoredOrder(await drawn(page, output, 1), 'removed\tevilU+202Egnp.exe/cache');
    assert.equal(await page.textContent(output), 'Cleaning\nremoved\tevilU+202Egnp.exe/cache');
    await page.screenshot({ path: join(shotsDir, 'names-output.png') });
    assert.deepEqual(errors, []);
    await page.close();
  });
});
