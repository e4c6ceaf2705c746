// Browser tests of the Overview: the scope of the "can go" card and its
// gauge, the first-run and login notices, the cards without disk facts, and
// screenshots of the main screens in both themes.

import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { bridgeCalls, sendBatch, session, settle, shotsDir, scanFinished } from './harness.mjs';
import { finding, item, runInfo, settings, settingsReply, snapshot } from './fixtures.mjs';

let browser;
before(async () => {
  browser = await session();
});
after(async () => {
  await browser?.close();
});

const GB = 1_000_000_000;
const mixed = [
  finding('safe-one', [item('s/build', 4 * GB)]),
  finding('call-one', [item('c/build', 2 * GB, 'your_call')]),
  finding('careful-one', [item('k/data', GB, 'careful')]),
  finding('kept', [item('p/data', 9 * GB, 'protected')]),
];

function start(entries, { settingsValue = settings(), loginState = 'off', disk = null, replies = {} } = {}) {
  return {
    bridge: {
      replies: { scan_attach: 1, settings_get: settingsReply(settingsValue, loginState), ...replies },
      globals: { __KESTU_PLATFORM__: 'linux', __KESTU_SNAPSHOT__: snapshot(entries, { disk }), __KESTU_RUN__: runInfo() },
    },
  };
}

/** Opacity the gauge's ticks are drawn with by segment (0 Careful, 1 Your call, 2 Safe); the settled check below compares it with the computed one. */
const gaugeOpacity = (page) =>
  page.$$eval('.gauge-dial .dial-tick', (ticks) => {
    const seen = {};
    for (const tick of ticks) seen[tick.dataset.tick] = tick.hasAttribute('data-weak') ? '0.22' : '1';
    return seen;
  });

describe('overview', () => {
  it('the scope picks what counts as can go; only its segment of the gauge is fully drawn', async () => {
    const { page } = await browser.open('/', start(mixed));
    await page.waitForSelector('[data-testid=can-go-card]');
    const value = () => page.textContent('.gauge-value');
    assert.equal(await value(), '4.0GB');
    assert.deepEqual(await gaugeOpacity(page), { 0: '0.22', 1: '0.22', 2: '1' });
    await page.click('[data-testid=scope] [data-value=call]');
    await page.waitForFunction(() => document.querySelector('.gauge-caption')?.textContent === 'Needs your call');
    await page.waitForFunction(() => document.querySelector('.gauge-value')?.textContent === '2.0GB');
    assert.deepEqual(await gaugeOpacity(page), { 0: '0.22', 1: '1', 2: '0.22' });
    // Arrow keys move through the choices.
    await page.keyboard.press('ArrowRight');
    await page.waitForFunction(() => document.querySelector('.gauge-value')?.textContent === '7.0GB');
    assert.deepEqual(await gaugeOpacity(page), { 0: '1', 1: '1', 2: '1' });
    assert.equal(await page.textContent('.gauge-end.is-end'), '7.0 GB');
    // A scope never changes the selection: the Safe item stays the only one selected.
    assert.equal(await page.textContent('[data-testid=kept-card] .engine-card-bytes'), '9.0GB');
    await page.click('[data-screen=projects]');
    assert.equal(await page.textContent('[data-testid=selection-count]'), '1 item');
    await page.close();
  });

  it('without disk facts the card reads "Your disk" and has no free-space chip; with them it shows both', async () => {
    const none = await browser.open('/', start(mixed));
    await none.page.waitForSelector('[data-testid=can-go-card]');
    assert.equal(await none.page.textContent('[data-testid=disk-name]'), 'Your disk');
    assert.equal(await none.page.locator('[data-testid=free-chip]').count(), 0);
    await none.page.close();
    const known = await browser.open('/', start(mixed, { disk: { name: 'Data', totalBytes: 500 * GB, usedBytes: 450 * GB } }));
    await known.page.waitForSelector('[data-testid=free-chip]');
    assert.equal(await known.page.textContent('[data-testid=disk-name]'), 'Data');
    assert.equal(await known.page.textContent('[data-testid=free-chip]'), '50.0 GB → 54.0 GB free');
    await known.page.close();
  });

  it('entrances that ended let go, leaving the cards, calendar and gauges as drawn without them', async () => {
    const { page } = await browser.open('/?shot');
    await scanFinished(page);
    await page.waitForSelector('.calendar-grid .cal-cell');
    // A week's days come in together: each week column carries an entrance (running, or ended and let go), no day does.
    const carriers = await page.evaluate(() => {
      const carries = (element) => getComputedStyle(element).animationName !== 'none' || element.hasAttribute('data-settled');
      return {
        weeks: [...document.querySelectorAll('.calendar-grid > .cal-week')].filter(carries).length,
        days: [...document.querySelectorAll('.calendar-grid .cal-cell')].filter(carries).length,
      };
    });
    assert.deepEqual(carriers, { weeks: 53, days: 0 });
    const entrances = () =>
      page.evaluate(() =>
        document
          .querySelector('[data-testid=screen-overview]')
          .getAnimations({ subtree: true })
          .filter((animation) => ['fade-in', 'rise'].includes(animation.animationName)).length,
      );
    await page.waitForFunction(
      () =>
        document
          .querySelector('[data-testid=screen-overview]')
          .getAnimations({ subtree: true })
          .every((animation) => !['fade-in', 'rise'].includes(animation.animationName)),
    );
    assert.equal(await entrances(), 0);
    const looks = await page.evaluate(() => ({
      cells: [...document.querySelectorAll('.cal-cell')].every((cell) => getComputedStyle(cell).opacity === '1'),
      weeks: [...document.querySelectorAll('.cal-week')].every((week) => getComputedStyle(week).opacity === '1'),
      slots: [...document.querySelectorAll('.ov-slot')].every((slot) => getComputedStyle(slot).opacity === '1' && getComputedStyle(slot).transform === 'none'),
      ticks: [...document.querySelectorAll('.dial-tick')].every((tick) => getComputedStyle(tick).opacity === (tick.hasAttribute('data-weak') ? '0.22' : '1')),
    }));
    assert.deepEqual(looks, { cells: true, weeks: true, slots: true, ticks: true });
    await page.close();
  });

  it('welcomed and no login start: no notice', async () => {
    const { page } = await browser.open('/', start(mixed, { settingsValue: settings({ welcomed: true, launchAtLogin: false }) }));
    await page.waitForFunction(() => window.__kestu.calls.some((call) => call.command === 'settings_get'));
    await page.waitForSelector('[data-testid=steps]');
    assert.equal(await page.locator('[data-testid=login-notice]').count(), 0);
    await page.close();
  });

  it('first run with the login item on: both lines and both buttons; "Don’t open at login" saves and says so', async () => {
    const first = settings({ welcomed: false, launchAtLogin: true });
    const saved = settings({ welcomed: true, startupNoticed: true, launchAtLogin: false });
    const { page } = await browser.open('/', start(mixed, { settingsValue: first, loginState: 'on', replies: { settings_set: settingsReply(saved) } }));
    const notice = page.locator('[data-testid=login-notice]');
    await notice.waitFor();
    assert.equal(await notice.getAttribute('aria-label'), 'Welcome');
    assert.equal(await notice.locator('.notice-line').count(), 2);
    assert.match(await notice.locator('.notice-line').nth(1).textContent(), /^Kestu opens when you log in and waits in the tray: no window/);
    assert.deepEqual(await notice.locator('button').allTextContents(), ['Don’t open at login', 'Got it']);
    await notice.locator('button', { hasText: 'Don’t open at login' }).click();
    await page.waitForSelector('[data-testid=toast]:has-text("Open at login is off. Change it in Settings › Startup.")');
    const set = (await bridgeCalls(page)).find((call) => call.command === 'settings_set');
    assert.deepEqual(
      { welcomed: set.args.settings.welcomed, startupNoticed: set.args.settings.startupNoticed, launchAtLogin: set.args.settings.launchAtLogin },
      { welcomed: true, startupNoticed: true, launchAtLogin: false },
    );
    await notice.waitFor({ state: 'detached' });
    await page.close();
  });

  it('a failed save keeps the notice and shows the failure', async () => {
    const first = settings({ welcomed: false, launchAtLogin: false });
    const { page } = await browser.open('/', start(mixed, { settingsValue: first, replies: { settings_set: { reject: 'Kestu could not save its settings.' } } }));
    await page.click('[data-testid=login-notice] button:has-text("Got it")');
    await page.waitForSelector('[data-testid=toast]:has-text("Kestu could not save its settings.")');
    assert.equal(await page.locator('[data-testid=login-notice]').count(), 1);
    await page.close();
  });

  for (const staleDays of [30, 60]) {
    it(`"stale after" ${staleDays} days: the calendar's idle mark stands at the week of the day ${staleDays} days ago, its legend names them`, async () => {
      const { page, errors } = await browser.open('/?motion=reduced', start(mixed, { settingsValue: settings({ thresholds: { staleDays, unusedAppDays: 30, bigFileMb: 500, bigFileDays: 90 } }) }));
      const legend = `${staleDays} days ago. Idle longer, and its build output can go.`;
      await page.waitForFunction((text) => document.querySelector('[data-testid=idle-legend]')?.textContent === text, legend);
      const seen = await page.evaluate((days) => {
        // The day that many days ago, as the cells' hover texts write it.
        const date = new Date(Date.now() - days * 86_400_000).toLocaleDateString('en-US', { weekday: 'short', month: 'short', day: 'numeric', timeZone: 'UTC' });
        const cell = [...document.querySelectorAll('.calendar-grid .cal-cell')].find((each) => each.title.endsWith(` on ${date}`));
        const mark = document.querySelector('.calendar-idle');
        const column = cell.parentElement;
        const before = document.querySelector(`.calendar-grid > .cal-week[data-week='${Number(column.dataset.week) - 1}']`);
        const left = mark.getBoundingClientRect().left;
        return {
          week: mark.dataset.week === column.dataset.week,
          // Drawn in the gap just before that week's column, after the week before it.
          placed: left < column.getBoundingClientRect().left && left >= before.getBoundingClientRect().right - 1,
        };
      }, staleDays);
      assert.deepEqual(seen, { week: true, placed: true });
      await page.locator('.activity-card').screenshot({ path: join(shotsDir, `overview-idle-${staleDays}.png`) });
      assert.deepEqual(errors, []);
      await page.close();
    });
  }

  it('biggest wins list the six largest, Protected ones too, and a press opens the entry on its screen', async () => {
    const { page } = await browser.open('/', start(mixed));
    await page.waitForSelector('[data-testid=win-row]');
    const names = await page.$$eval('[data-testid=win-row] .wins-title', (rows) => rows.map((row) => row.textContent));
    assert.deepEqual(names, ['safe-one', 'call-one', 'careful-one', 'kept']);
    assert.equal(await page.locator('[data-testid=win-row] .risk-protected').count(), 1);
    await page.click('[data-testid=win-row]:has-text("call-one")');
    await page.waitForSelector('[data-testid=screen-projects] [data-testid=entry-row][data-id=call-one] .row-open[aria-expanded=true]');
    await page.close();
  });
});

describe('screenshots', () => {
  for (const theme of ['light', 'dark']) {
    it(`overview, projects and a narrow window in the ${theme} theme`, async () => {
      const { page } = await browser.open('/?motion=reduced&shot&state=worktrees', {
        setup: (p) => p.addInitScript((word) => localStorage.setItem('kestu.theme', word), theme),
      });
      await scanFinished(page);
      await page.screenshot({ path: join(shotsDir, `overview-${theme}.png`) });
      await page.locator('.overview').evaluate((element) => (element.scrollTop = element.scrollHeight));
      await page.screenshot({ path: join(shotsDir, `overview-lower-${theme}.png`) });
      await page.click('[data-screen=projects]');
      await page.click('[data-testid=entry-row] >> nth=1');
      await page.waitForSelector('[data-testid=item-row]');
      await page.screenshot({ path: join(shotsDir, `projects-${theme}.png`) });
      await page.setViewportSize({ width: 760, height: 720 });
      await page.click('[data-screen=overview]');
      await page.waitForSelector('[data-testid=more]');
      await page.screenshot({ path: join(shotsDir, `overview-narrow-${theme}.png`) });
      await page.close();
    });
  }
});

describe('after a clean', () => {
  it('on the mock: the plan promises what auto-free keeps, the Clean step counts the cleans, the screens agree', async () => {
    const { page, errors } = await browser.open('/?motion=reduced&shot');
    await scanFinished(page);
    // A new start knows the cleans already in History: the demo holds two.
    const cleanStep = () => document.querySelector('[data-testid=steps] li:last-child .step-caption')?.textContent;
    await page.waitForFunction(`(${cleanStep})() === '2 cleans in History'`);
    await page.click('[data-screen=projects]');
    await page.click('[data-testid=review]');
    await page.waitForSelector('[data-testid=plan-sub]:has-text("checked just now")');
    // The demo settings free cleans after 24 h: the sheet names that time and Free now, not only Free now.
    assert.match(
      await page.textContent('[data-testid=plan-intro]'),
      /Nothing is deleted\. You can undo it from History until the space is freed: after 24 h \(the time set in Settings\) or when you press Free now there\./,
    );
    await page.click('[data-testid=plan-apply]');
    await page.waitForSelector('[data-testid=plan-done]');
    await page.screenshot({ path: join(shotsDir, 'plan-after-clean-light.png') });
    await page.click('[data-testid=plan-done-button]');
    await page.waitForSelector('[data-testid=plan-sheet]', { state: 'detached' });
    await page.click('[data-screen=overview]');
    // The demo History holds two earlier cleans; this one is the third.
    await page.waitForFunction(`(${cleanStep})() === '3 cleans in History'`);
    await page.screenshot({ path: join(shotsDir, 'overview-after-clean-light.png') });
    assert.ok((await page.textContent('[data-testid=activity-caption]')).includes('with git activity in the last 12 months.'));
    // The Overview counts what each screen's header counts.
    const projects = (await page.textContent('.engine-card[data-engine=projects] .engine-card-caption')).split(' · ')[0];
    assert.match(projects, /^\d+ projects$/);
    assert.match(await page.textContent('.engine-card[data-engine=files] .engine-card-caption'), /^3 files · /);
    await page.click('[data-screen=projects]');
    await page.waitForSelector('[data-testid=screen-projects] [data-testid=entry-row]');
    assert.equal(await page.textContent('[data-testid=screen-projects] .screen-sub .num'), projects);
    await page.screenshot({ path: join(shotsDir, 'projects-after-clean-light.png') });
    await page.click('[data-screen=files]');
    await page.waitForSelector('[data-testid=screen-files] [data-testid=entry-row]');
    assert.match(await page.textContent('[data-testid=screen-files] .screen-sub'), /^3 files · /);
    await page.screenshot({ path: join(shotsDir, 'files-after-clean-light.png') });
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe('a second start', () => {
  it('shows the saved findings and no false figure: never "0 files" or "Nothing cleaned yet" while History and the scan are not in yet', async () => {
    const clean = (id) => ({ id, atMs: Date.now() - id * 3_600_000, items: [{ id: `i${id}`, path: `/home/dev/p${id}/build`, project: `p${id}`, bytes: 1_000, state: 'quarantined', output: [] }] });
    const { page, errors } = await browser.open('/?motion=reduced', {
      bridge: {
        // The core answers History slowly; the launch scan has sent nothing yet.
        replies: { scan_start: 2, settings_get: settingsReply(settings()), history_list: { pending: true } },
        globals: { __KESTU_PLATFORM__: 'linux', __KESTU_SNAPSHOT__: snapshot(mixed), __KESTU_RUN__: runInfo({ fresh: false, scanning: true, filesScanned: 0 }) },
      },
      // Every text the steps ever show, from the page's first frame on.
      setup: (p) =>
        p.addInitScript(() => {
          window.__stepTexts = [];
          new MutationObserver(() => {
            const text = document.querySelector('[data-testid=steps]')?.textContent;
            if (text !== undefined && window.__stepTexts.at(-1) !== text) window.__stepTexts.push(text);
          }).observe(document, { subtree: true, childList: true, characterData: true });
        }),
    });
    await page.waitForSelector('[data-testid=steps]');
    // The saved findings are drawn at once.
    assert.equal(await page.textContent('.risk-pill.is-safe .risk-pill-count'), '1 item');
    await page.waitForFunction(() => window.__kestu.calls.some((call) => call.command === 'scan_start'));
    await page.waitForFunction(() => window.__kestu.pending.some((entry) => entry.command === 'history_list'));
    await page.click('[data-screen=history]');
    await page.waitForSelector('[data-testid=screen-history]');
    assert.equal(await page.locator('.history-empty').count(), 0, 'History says nothing before the core answers');
    await page.click('[data-screen=overview]');
    await page.waitForSelector('[data-testid=steps]');
    const history = [1, 2, 3, 4, 5, 6, 7].map(clean);
    while (await page.evaluate(() => window.__kestu.pending.some((entry) => entry.command === 'history_list'))) await settle(page, 'history_list', history);
    const caption = (n) => `document.querySelectorAll('[data-testid=steps] .step-caption')[${n}]?.textContent`;
    await page.waitForFunction(`${caption(2)} === '7 cleans in History'`);
    await sendBatch(page, { scanId: 2, upserts: [], removals: [], progress: { phase: 'size', filesScanned: 12_000, elapsedMs: 300 } });
    await page.waitForFunction(`${caption(0)} === '12,000 files so far'`);
    await sendBatch(page, { scanId: 2, upserts: [], removals: [], progress: { phase: 'done', filesScanned: 30_287, elapsedMs: 700 } });
    await page.waitForFunction(`${caption(0)} === '30,287 files · 0.7 s'`);
    const seen = await page.evaluate(() => window.__stepTexts);
    assert.ok(seen.length > 0);
    for (const text of seen) {
      assert.doesNotMatch(text, /(^|[^\d,])0 files/, text);
      assert.doesNotMatch(text, /Nothing cleaned yet/, text);
    }
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe('rows that say what they hold', () => {
  it('a project with a small Safe part, a Rust project with Node inside, a group of two big files', async () => {
    const MB = 1_000_000;
    const stack = (items) => ({ summary: '', items: items.map(([name, kind]) => ({ id: name.toLowerCase(), name, kind, evidence: [] })), languages: [], packageManagers: [], neverTouched: [] });
    const entries = [
      finding('py-api', [item('py-api/.venv', 36 * MB, 'your_call'), item('py-api/__pycache__', 12_000)], { stacks: ['Python 3.10'], stack: stack([['Python', 'language']]) }),
      finding('rust-tool', [item('rust-tool/target', 20 * MB)], {
        stacks: ['Rust', 'Node', 'Serde'],
        stack: stack([
          ['Node', 'runtime'],
          ['Serde', 'library'],
          ['Rust', 'language'],
        ]),
      }),
      finding('files:big-disk-images', [item('Downloads/tool.deb', 81 * MB, 'your_call'), item('Downloads/disc.iso', 52 * MB, 'your_call')], {
        engine: 'files',
        name: "Disk images you haven't opened",
        path: '/home/dev/Downloads/tool.deb',
        stacks: ['ISO'],
        lastActiveDays: null,
      }),
    ];
    const { page, errors } = await browser.open('/?motion=reduced', start(entries));
    await page.click('[data-screen=projects]');
    await page.waitForSelector('[data-testid=entry-row][data-id=py-api]');
    assert.equal(await page.textContent('[data-testid=entry-row][data-id=py-api] .row-risk'), 'Safe · 12 KB');
    assert.equal(await page.textContent('[data-testid=entry-row][data-id=rust-tool] .row-risk'), 'Safe');
    assert.equal(await page.textContent('[data-testid=entry-row][data-id=rust-tool] .entry-monogram'), 'RS');
    await page.screenshot({ path: join(shotsDir, 'projects-mixed-risk-light.png') });
    await page.click('[data-screen=files]');
    await page.waitForSelector('[data-testid=screen-files] [data-testid=entry-row]');
    assert.match(await page.textContent('[data-testid=screen-files] .screen-sub'), /^2 files · 133 MB can go/);
    assert.equal(await page.textContent('[data-testid=screen-files] .row-more'), 'and 1 more');
    await page.screenshot({ path: join(shotsDir, 'files-group-light.png') });
    assert.deepEqual(errors, []);
    await page.close();
  });
});
