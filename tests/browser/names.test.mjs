// Browser tests of names and paths that carry their own direction: a name
// with a right-to-left override reads in its stored order, with the override
// shown as its code, in the rows, the project sheet and the plan sheet, the
// Organizer's list of what stays, a History card's line and the Overview's
// Activity card; a right-to-left name does not reorder what follows it. The
// same holds for the lines that carry such a name inside them: the core's
// reasons, the project sheet's evidence and a tool's output in History.
// A line or paragraph separator in a name is shown as its code too, so the
// page's words stay outside the name; a flag of Scotland stays one emoji.
// Controls named after a left-to-right name are found by their visible names;
// a right-to-left name is isolated in an accessible name.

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
    assert.equal(await page.getAttribute(choice, 'aria-label'), 'evil⟨U+202E⟩gnp.exe');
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

/** A name whose Hebrew half stands after a paragraph or a line separator. */
const PS_NAME = 'demo\u2029שלום';
const LS_NAME = 'demo\u2028שלום';
/** The flag of Scotland: the black flag, the tag letters "gbsct" and the cancel tag. */
const SCOTLAND = '\u{1F3F4}\u{E0067}\u{E0062}\u{E0073}\u{E0063}\u{E0074}\u{E007F}';

/**
 * Where the characters inside `selector` stand: for the `nth` isolating element
 * (the name) the span of its characters and code boxes, and for the page's own
 * visible characters before and after it (in the order of the text) the
 * rightmost and the leftmost edge. A name that keeps its isolation keeps the
 * page's words on their side of it.
 */
const sides = (page, selector, nth = 0) =>
  page.$eval(
    selector,
    (element, index) => {
      const bdi = element.querySelectorAll('bdi')[index];
      const seen = { name: [], before: [], after: [] };
      const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node !== null; node = walker.nextNode()) {
        const inName = bdi.contains(node);
        const side = inName ? 'name' : bdi.compareDocumentPosition(node) & Node.DOCUMENT_POSITION_FOLLOWING ? 'after' : 'before';
        if (node.parentElement.classList.contains('char-code')) {
          const box = node.parentElement.getBoundingClientRect();
          seen[side].push([box.left, box.right]);
          continue;
        }
        for (let at = 0; at < node.data.length; at += 1) {
          if (/\s/.test(node.data[at])) continue;
          const range = document.createRange();
          range.setStart(node, at);
          range.setEnd(node, at + 1);
          const box = range.getBoundingClientRect();
          seen[side].push([box.left, box.right]);
        }
      }
      const lefts = (list) => list.map(([left]) => left);
      const rights = (list) => list.map(([, right]) => right);
      return {
        nameLeft: Math.min(...lefts(seen.name)),
        nameRight: Math.max(...rights(seen.name)),
        beforeRight: seen.before.length === 0 ? -Infinity : Math.max(...rights(seen.before)),
        afterLeft: seen.after.length === 0 ? Infinity : Math.min(...lefts(seen.after)),
        codes: [...bdi.querySelectorAll('.char-code')].map((code) => code.textContent),
        lines: new Set([...element.getClientRects()].map((box) => Math.round(box.top))).size,
      };
    },
    nth,
  );

/**
 * The page's words stand outside the name: what comes before it on its left,
 * what follows on its right, all on one line. A pixel of room covers edges
 * rounded to whole pixels; a word that jumped into the name moves by its width.
 */
function assertOutside(seen, code) {
  assert.ok(seen.beforeRight <= seen.nameLeft + 1, `the page's words before the name stay before it: ${JSON.stringify(seen)}`);
  assert.ok(seen.afterLeft >= seen.nameRight - 1, `the page's words after the name stay after it: ${JSON.stringify(seen)}`);
  assert.equal(seen.lines, 1, 'the separator breaks no line');
  assert.deepEqual(seen.codes, [code]);
}

describe('separators and flags in names', () => {
  it('a paragraph or line separator in a name is shown as its code, and the page’s count stays outside the name', async () => {
    const today = Math.floor(Date.now() / 86_400_000);
    const entries = [PS_NAME, LS_NAME].map((name, at) =>
      finding(`p${at}`, [item(`p${at}/build`, (3 - at) * GB)], { name, path: `/home/dev/${name}`, activityDays: [[today - 3, 4]], lastActiveDays: 3 }),
    );
    const preview = {
      key: 'Desktop',
      folder: '~/Desktop',
      moves: [],
      left: [
        { name: PS_NAME, reason: 'Unknown type: left in place' },
        ...Array.from({ length: 6 }, (_, at) => ({ name: `${at + 1}.zzz`, reason: 'Unknown type: left in place' })),
        { name: LS_NAME, reason: 'In use' },
      ],
      available: ['Desktop'],
      notes: [],
    };
    const { page, errors } = await browser.open('/?motion=reduced', {
      bridge: {
        replies: { scan_attach: 1, settings_get: settingsReply(settings()), history_list: [], organizer_preview: preview },
        globals: { __KESTU_PLATFORM__: 'linux', __KESTU_SNAPSHOT__: snapshot(entries), __KESTU_RUN__: runInfo() },
      },
    });

    // The Overview's Activity card: the chosen project's caption, and the choice's accessible name.
    const caption = '[data-testid=activity-caption]';
    for (const [id, code] of [
      ['p0', 'U+2029'],
      ['p1', 'U+2028'],
    ]) {
      const choice = `[data-testid=calendar-choices] [data-value=${id}]`;
      await page.click(choice);
      await page.waitForFunction((selector) => /^demo[^]*: 4 commits/.test(document.querySelector(selector).textContent), caption);
      assertOutside(await sides(page, caption), code);
      assert.equal(await page.textContent(caption), `demo${code}שלום: 4 commits on 1 day in the last 12 months.`);
      assert.equal(await page.getAttribute(choice, 'aria-label'), `\u2068demo⟨${code}⟩שלום\u2069`);
      if (code === 'U+2029') await page.screenshot({ path: join(shotsDir, 'names-separator-activity.png') });
    }

    // The Organizer's "Left where they are": the count before the name, the other names and the rest after it.
    await section(page, 'organizer');
    const lines = '[data-testid=organizer-left] li';
    await page.waitForSelector(`${lines} bdi`);
    // The first isolated part of a line is its reason, the second its first name.
    assertOutside(await sides(page, `${lines} >> nth=0`, 1), 'U+2029');
    assertOutside(await sides(page, `${lines} >> nth=1`, 1), 'U+2028');
    assert.deepEqual(await page.$$eval(lines, (items) => items.map((line) => line.textContent)), [
      'Unknown type: left in place · 7: demoU+2029שלום, 1.zzz, 2.zzz, 3.zzz, 4.zzz, 5.zzz and 1 more',
      'In use · 1: demoU+2028שלום',
    ]);
    await page.screenshot({ path: join(shotsDir, 'names-separator-organizer.png') });
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('a flag of Scotland reads as one emoji, where a tag character anywhere else is shown as its code', async () => {
    const flagged = `Trip ${SCOTLAND}`;
    // Tag letters with no black flag before them, and a black flag whose tags are never closed.
    const stray = 'tag\u{E0067}\u{E0062}x';
    const open = '\u{1F3F4}\u{E0067}\u{E0062}y';
    const entries = [flagged, stray, open].map((name, at) => finding(`f${at}`, [item(`f${at}/build`, (3 - at) * GB)], { name, path: `/home/dev/${name}` }));
    const { page, errors } = await browser.open('/?motion=reduced', {
      bridge: {
        replies: { scan_attach: 1, settings_get: settingsReply(settings()), history_list: [] },
        globals: { __KESTU_PLATFORM__: 'linux', __KESTU_SNAPSHOT__: snapshot(entries), __KESTU_RUN__: runInfo() },
      },
    });
    await section(page, 'projects');
    const name = (id) =>
      page.$eval(`[data-testid=entry-row][data-id=${id}] .row-name bdi`, (bdi) => ({
        text: bdi.textContent,
        codes: [...bdi.querySelectorAll('.char-code')].map((code) => code.textContent),
      }));
    await page.waitForSelector('[data-testid=entry-row][data-id=f0]');
    assert.deepEqual(await name('f0'), { text: flagged, codes: [] });
    // The flag is drawn as wide as one black flag: its tags take no room of their own.
    const widths = await page.$eval('[data-testid=entry-row][data-id=f0] .row-name bdi', (bdi) => {
      const text = bdi.firstChild;
      const width = (from, to) => {
        const range = document.createRange();
        range.setStart(text, from);
        range.setEnd(text, to);
        return range.getBoundingClientRect().width;
      };
      const flagAt = text.data.indexOf('\u{1F3F4}');
      return { flag: width(flagAt, text.data.length), black: width(flagAt, flagAt + 2) };
    });
    assert.ok(Math.abs(widths.flag - widths.black) < 0.5, `one emoji wide: ${JSON.stringify(widths)}`);
    assert.equal(await page.getAttribute('[data-testid=entry-row][data-id=f0] [role=checkbox]', 'aria-label'), `Select ${flagged}`);
    assert.deepEqual(await name('f1'), { text: 'tagU+E0067U+E0062x', codes: ['U+E0067', 'U+E0062'] });
    assert.deepEqual(await name('f2'), { text: '\u{1F3F4}U+E0067U+E0062y', codes: ['U+E0067', 'U+E0062'] });
    await page.screenshot({ path: join(shotsDir, 'names-flag.png') });
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe('accessible names', () => {
  it('a plain name’s controls are found by their visible names; a Hebrew name’s accessible name is isolated', async () => {
    const entries = [
      finding('cli-notes', [item('cli-notes/target', 3 * GB), item('cli-notes/dist', GB)]),
      finding('שלום', [item('שלום/target', GB)], { name: 'שלום' }),
    ];
    const move = (name, group) => ({ id: `/home/dev/Desktop/${name}`, name, from: `~/Desktop/${name}`, to: `~/Desktop/${group}/${name}`, group, bytes: 1_000 });
    const preview = {
      key: 'Desktop',
      folder: '~/Desktop',
      moves: [move('invoice.pdf', 'Documents'), move('חשבון.pdf', 'Documents')],
      left: [],
      available: ['Desktop'],
      notes: [],
    };
    const { page, errors } = await browser.open('/?motion=reduced', {
      bridge: {
        replies: {
          scan_attach: 1,
          settings_get: settingsReply(settings({ scan: { mode: 'custom', folders: ['/home/dev/Work'] } })),
          history_list: [],
          organizer_preview: preview,
        },
        globals: { __KESTU_PLATFORM__: 'linux', __KESTU_SNAPSHOT__: snapshot(entries), __KESTU_RUN__: runInfo() },
      },
    });
    /** The one control of `role` whose accessible name is exactly `name`. */
    const only = async (role, name) => {
      const found = page.getByRole(role, { name, exact: true });
      assert.equal(await found.count(), 1, `one ${role} named ${JSON.stringify(name)}`);
      return found;
    };

    // The Overview: the Activity card's choices.
    await page.waitForSelector('[data-testid=calendar-choices]');
    await (await only('radio', 'cli-notes')).click();
    await page.waitForSelector('[data-testid=activity-caption]:has-text("cli-notes:")');
    await only('radio', '\u2068שלום\u2069');

    // The Projects screen: a row's check box and its open button, and the Hebrew row's check box.
    await section(page, 'projects');
    const box = await only('checkbox', 'Select cli-notes');
    const before = await box.getAttribute('aria-checked');
    await box.click();
    assert.notEqual(await box.getAttribute('aria-checked'), before);
    await (await only('button', 'Show what can go in cli-notes')).click();
    await only('button', 'Hide what can go in cli-notes');
    await only('checkbox', 'Select /home/dev/cli-notes/target');
    const hebrew = await only('checkbox', 'Select \u2068שלום\u2069');
    assert.equal(await hebrew.getAttribute('aria-label'), 'Select \u2068שלום\u2069');
    await only('button', 'Show what can go in \u2068שלום\u2069');

    // The Organizer: a file's box and its group's box.
    await section(page, 'organizer');
    await page.waitForSelector('[data-testid=organizer-move]');
    await only('checkbox', 'Move invoice.pdf');
    await only('checkbox', 'Move \u2068חשבון.pdf\u2069');
    await only('checkbox', 'Keep every file out of Documents');

    // Settings: a scanned folder's Remove button.
    await page.click('[data-testid=settings-button]');
    await page.waitForSelector('[data-testid=settings-main]');
    await only('button', 'Remove ~/Work');
    assert.deepEqual(errors, []);
    await page.close();
  });
});
