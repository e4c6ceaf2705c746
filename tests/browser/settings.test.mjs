// Browser tests of the Settings screen: every card saves at once with the
// whole record and rolls back on a refused save (through a stand-in bridge
// that echoes or refuses), the login texts of the mock's login switch, the
// Rules view, and the free-now question; screenshots in both themes.

import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { scanFinished, session, shotsDir } from './harness.mjs';
import { shootMain } from './settings_shots.mjs';
import { finding, runInfo, settings, settingsReply, snapshot } from './fixtures.mjs';

let browser;
before(async () => {
  browser = await session();
});
after(async () => {
  await browser?.close();
});

const REFUSED = 'Kestu could not save the settings: Permission denied (os error 13).';

// settings_set echoes the record (or refuses while `refuse` is set); settings_get answers the last saved one.
const respond = `(command, args, state) => {
  const reply = window.__REPLY__;
  if (command === 'settings_set') {
    if (state.refuse) throw state.refuse;
    state.saved = args.settings;
    return { ...reply, settings: args.settings };
  }
  if (command === 'settings_get') return { ...reply, settings: state.saved ?? reply.settings };
  if (command === 'folder_pick') return state.pick ?? null;
  return undefined;
}`;

const update = { configured: true, version: '0.3.3', notes: 'Faster scans.', phase: 'idle', lastCheckMs: 0, result: 'never', ready: null, problem: null };

function bridged(value = settings()) {
  return {
    bridge: {
      respond,
      replies: { scan_attach: 1, scan_history: [], rules_list: [], update_get: update, auto_free_preview: [] },
      globals: {
        __KESTU_PLATFORM__: 'linux',
        __KESTU_SNAPSHOT__: snapshot([finding('alpha')]),
        __KESTU_RUN__: runInfo(),
        __KESTU_SETTINGS__: value,
        __REPLY__: settingsReply(value),
      },
    },
  };
}

const saveCount = (page) => page.evaluate(() => window.__kestu.calls.filter((call) => call.command === 'settings_set').length);

/** Runs `act` and answers the settings record of the save it caused. */
async function saved(page, act) {
  const before = await saveCount(page);
  await act();
  await page.waitForFunction((n) => window.__kestu.calls.filter((call) => call.command === 'settings_set').length > n, before);
  return page.evaluate(() => window.__kestu.calls.filter((call) => call.command === 'settings_set').at(-1).args);
}

const openSettings = async (page) => {
  await page.click('[data-testid=settings-button]');
  await page.waitForSelector('[data-testid=settings-main]');
};
const text = (page, testid) => page.textContent(`[data-testid=${testid}]`);
const checked = (page, selector) => page.getAttribute(selector, 'aria-checked');
const toast = (page, message) => page.waitForSelector(`[data-testid=toast]:has-text(${JSON.stringify(message)})`);

describe('settings', () => {
  it('each card saves at once with the whole record; a refused save puts the old value back', async () => {
    const { page, errors } = await browser.open('/', bridged());
    await openSettings(page);
    assert.equal(await page.textContent('.set-lead'), 'Changes save at once. Esc goes back.');

    // Scan: Custom always starts with an empty list; the picked folder shows with "~".
    let args = await saved(page, () => page.click('[data-testid=scan-mode] [data-value=custom]'));
    assert.deepEqual(args.settings.scan, { mode: 'custom', folders: [] });
    assert.deepEqual(args.freeNow, []);
    assert.deepEqual(Object.keys(args.settings).sort(), Object.keys(settings()).sort(), 'the whole record is sent');
    await page.evaluate(() => (window.__kestu.pick = '/home/dev/Work'));
    args = await saved(page, () => page.click('[data-testid=scan-folders] >> text=Add folder…'));
    assert.deepEqual(args.settings.scan, { mode: 'custom', folders: ['/home/dev/Work'] });
    assert.equal(await page.textContent('[data-testid=scan-folders] .folder-path'), '~/Work');
    // The same folder again changes nothing.
    const before = await saveCount(page);
    await page.click('[data-testid=scan-folders] >> text=Add folder…');
    await page.waitForFunction(() => window.__kestu.calls.filter((call) => call.command === 'folder_pick').length === 2);
    await page.waitForSelector('[data-testid=scan-folders] button:has-text("Add folder…"):not([disabled])');
    assert.equal(await saveCount(page), before);
    args = await saved(page, () => page.click('[aria-label="Remove ~/Work"]'));
    assert.deepEqual(args.settings.scan, { mode: 'custom', folders: [] });
    args = await saved(page, () => page.click('[data-testid=scan-mode] [data-value=everything]'));
    assert.deepEqual(args.settings.scan, { mode: 'everything' });

    // Exclusions.
    await page.evaluate(() => (window.__kestu.pick = '/home/dev/big'));
    args = await saved(page, () => page.click('[data-testid=exclusions] >> text=Add folder…'));
    assert.deepEqual(args.settings.exclude, ['/home/dev/big']);

    // Thresholds: nothing is saved while typing; leaving the field clamps and saves.
    const stale = '[data-testid=threshold-staleDays]';
    assert.equal(await page.locator('[data-testid=threshold-unusedAppDays]').count(), 0, 'no apps threshold on Linux');
    await page.fill(stale, '');
    await page.type(stale, '5x');
    assert.equal(await page.inputValue(stale), '5', 'typing drops what is not a digit');
    assert.equal(await saveCount(page), before + 3);
    args = await saved(page, () => page.press(stale, 'Tab'));
    assert.equal(args.settings.thresholds.staleDays, 7);
    assert.equal(await page.inputValue(stale), '7');
    args = await saved(page, async () => {
      await page.fill(stale, '1000');
      await page.press(stale, 'Enter');
    });
    assert.equal(args.settings.thresholds.staleDays, 365);
    await page.fill(stale, 'abc');
    await page.press(stale, 'Tab');
    assert.equal(await page.inputValue(stale), '365');
    assert.equal(await saveCount(page), before + 5);
    assert.equal(await page.getAttribute('[data-testid=threshold-bigFileDays]', 'aria-label'), 'Big file not opened, days');

    // Startup, with the Linux texts.
    assert.equal(await text(page, 'login-text'), 'Kestu opens only when you open it.');
    assert.equal(await text(page, 'menu-bar-text'), 'The icon shows what can go and keeps Kestu running after you close the window. Quit from the icon.');
    args = await saved(page, () => page.click('[data-testid=toggle-login]'));
    assert.deepEqual([args.settings.launchAtLogin, args.settings.startupNoticed], [true, true]);
    assert.equal(
      await text(page, 'login-text'),
      'Starts in the tray without a window and scans about a minute after you log in. Your desktop can also turn this off in its startup apps (~/.config/autostart).',
    );
    args = await saved(page, () => page.click('[data-testid=toggle-menu-bar]'));
    await toast(page, 'Open at login is off too: it needs the tray icon.');
    assert.deepEqual([args.settings.menuBar, args.settings.launchAtLogin], [false, false]);
    assert.equal(await page.isDisabled('[data-testid=toggle-login]'), true);
    assert.equal(await text(page, 'login-text'), 'Needs the tray icon.');
    assert.equal(await text(page, 'menu-bar-text'), 'Kestu quits when you close its window.');
    args = await saved(page, () => page.click('[data-testid=toggle-menu-bar]'));
    assert.deepEqual([args.settings.menuBar, args.settings.launchAtLogin], [true, false]);

    // Updates.
    assert.equal(await text(page, 'update-status'), 'Not checked yet.');
    args = await saved(page, () => page.click('[aria-label="Check for updates"]'));
    assert.equal(args.settings.updateCheck, false);

    // App & data.
    args = await saved(page, () => page.click('[data-testid=theme] [data-value=dark]'));
    assert.equal(args.settings.theme, 'dark');
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'dark');
    args = await saved(page, () => page.click('[data-testid=motion] [data-value=full]'));
    assert.equal(args.settings.motion, 'full');
    assert.match(await text(page, 'motion-text'), /Also when Linux asks for less motion/);
    args = await saved(page, () => page.click('[data-testid=toggle-live]'));
    assert.equal(args.settings.live, false);
    args = await saved(page, () => page.click('[data-testid=free-after] [data-value="7d"]'));
    assert.equal(args.settings.freeAfter, '7d');
    assert.equal(await page.evaluate(() => window.__kestu.calls.some((call) => call.command === 'auto_free_preview')), false, 'a longer window asks nothing');

    // Refused saves put the previous value back and show the native text.
    await page.evaluate((text) => (window.__kestu.refuse = text), REFUSED);
    await page.click('[data-testid=theme] [data-value=light]');
    await toast(page, REFUSED);
    await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark');
    assert.equal(await checked(page, '[data-testid=theme] [data-value=dark]'), 'true');
    await page.click('[data-testid=toggle-live]');
    await page.waitForFunction(() => document.querySelector('[data-testid=toggle-live]').getAttribute('aria-checked') === 'false');
    await page.fill(stale, '90');
    await page.press(stale, 'Tab');
    await page.waitForFunction((selector) => document.querySelector(selector).value === '365', stale);
    await page.click('[data-testid=scan-mode] [data-value=custom]');
    await page.waitForFunction(() => document.querySelector('[data-testid=scan-mode] [data-value=everything]').getAttribute('aria-checked') === 'true');
    assert.equal(await page.locator('[data-testid=scan-folders]').count(), 0);
    await page.click('[data-testid=free-after] [data-value="72h"]');
    await page.waitForFunction(() => document.querySelector('[data-testid=free-after] [data-value="7d"]').getAttribute('aria-checked') === 'true');

    // Escape goes back to the screen Settings was opened from.
    await page.evaluate(() => document.activeElement?.blur());
    await page.keyboard.press('Escape');
    await page.waitForSelector('[data-testid=screen-overview]');
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('two quick changes: the refused first one does not undo the second', async () => {
    // Both saves wait for the test: the second is answered first, then the first is refused.
    const held = `(command, args, state) => {
      if (command !== 'settings_set') return undefined;
      return new Promise((resolve, reject) => state.pending.push({ command, resolve, reject, settings: args.settings }));
    }`;
    const start = bridged();
    const { page } = await browser.open('/', { bridge: { ...start.bridge, respond: held } });
    await openSettings(page);
    await page.click('[data-testid=toggle-live]');
    await page.click('[data-testid=theme] [data-value=dark]');
    await page.waitForFunction(() => window.__kestu.pending.filter((entry) => entry.command === 'settings_set').length === 2);
    await page.evaluate(async () => {
      const [first, second] = window.__kestu.pending.splice(0, 2);
      second.resolve({ ...window.__REPLY__, settings: second.settings });
      // The page takes the answer in before the refusal arrives.
      await new Promise((next) => setTimeout(next, 0));
      first.reject('refused');
    });
    await toast(page, 'refused');
    assert.equal(await checked(page, '[data-testid=theme] [data-value=dark]'), 'true');
    assert.equal(await checked(page, '[data-testid=toggle-live]'), 'false');
    await page.close();
  });

  it('Rules view: search over tool and pattern, switches saved, Escape from the field stays', async () => {
    const { page } = await browser.open('/?motion=reduced&shot&login=removed_outside');
    // The start-up scan adds its record when it ends: let it end first, so the
    // history holds the five demo records and that one, whatever the timing.
    await scanFinished(page);
    await openSettings(page);
    await shootMain(page, 'light');
    // The mock's login switch gives the login item's state.
    assert.equal(await text(page, 'login-text'), 'Turned off: the login item was removed outside Kestu. Turn it on to add it again.');
    // The scan history card: its summary, and the sheet with the records it read.
    assert.match(await text(page, 'history-line'), /^Last scan: .+ · \d[\d,]* files · finished$/);
    await page.click('[data-testid=history-open]');
    await page.waitForSelector('[data-testid=scan-history]');
    assert.equal(await page.locator('[data-testid=scan-history] [data-testid=scan-row]').count(), 6);
    await page.keyboard.press('Escape');
    await page.waitForSelector('[data-testid=scan-history]', { state: 'detached' });
    assert.equal(await page.locator('[data-testid=settings-main]').count(), 1, 'Escape closed only the sheet');
    assert.equal(await text(page, 'rules-count'), '184 on · 0 off');
    await page.click('[data-testid=rules-manage]');
    await page.waitForSelector('[data-testid=rule-row]');
    assert.equal(await text(page, 'rules-lead'), "13 on · 0 off. Turning a rule off removes its items from the lists; built-in protections are not rules and can't be switched.");
    assert.equal(await page.getAttribute('[data-testid=rules-search]', 'placeholder'), 'Search rules, e.g. “notion” or “node_modules”…');
    const names = () => page.$$eval('[data-testid=rule-row] .set-label', (rows) => rows.map((row) => row.firstChild.textContent));
    await page.fill('[data-testid=rules-search]', 'SIMCTL');
    assert.deepEqual(await names(), ['Simulator runtimes']);
    await page.fill('[data-testid=rules-search]', ' docker.raw ');
    assert.deepEqual(await names(), ['Docker disk image']);
    assert.equal(await page.textContent('[data-testid=rules-system] .card-title'), 'System · 1');
    await page.fill('[data-testid=rules-search]', 'zzz');
    assert.equal(await text(page, 'rules-none'), 'No rule matches “zzz”.');
    await page.press('[data-testid=rules-search]', 'Escape');
    assert.equal(await page.locator('[data-testid=rules-view]').count(), 1, 'Escape in the search field stays');
    await page.fill('[data-testid=rules-search]', 'npm');
    assert.deepEqual(await names(), ['npm packages', 'npm cache']);
    await page.click('[aria-label="npm packages (npm)"]');
    await page.waitForSelector('[data-testid=rule-row].is-off');
    await page.waitForFunction(() => document.querySelector('[data-testid=rules-lead]').textContent.startsWith('12 on · 1 off.'));
    await page.fill('[data-testid=rules-search]', '');
    await page.screenshot({ path: join(shotsDir, 'settings-rules-light.png') });
    await page.evaluate(() => document.activeElement?.blur());
    await page.keyboard.press('Escape');
    await page.waitForSelector('[data-testid=settings-main]');
    assert.equal(await text(page, 'rules-count'), '183 on · 1 off');
    await page.close();
  });

  it('free-now: a shorter window asks when cleans are due; Keep changes nothing, Free frees them', async () => {
    const { page } = await browser.open('/?motion=reduced&shot&login=error');
    await openSettings(page);
    assert.equal(await text(page, 'login-text'), "Couldn't add the login item: Permission denied (os error 13). Kestu won't open at login until this works.");
    // The mock has no platform word: the macOS texts, with ⌘Q.
    assert.match(await text(page, 'menu-bar-text'), /Quit from the icon or with ⌘Q\.$/);
    const size = await text(page, 'quarantine-size');
    assert.notEqual(size, '0 B held');
    // 24 h -> 7 days is longer: saved without a question.
    await page.click('[data-testid=free-after] [data-value="7d"]');
    await page.waitForFunction(() => document.querySelector('[data-testid=free-after-text]').textContent.includes('7 days after Clean'));
    assert.equal(await page.locator('[data-testid=free-now]').count(), 0);
    // 7 days -> 24 h frees the two demo cleans (30 and 80 hours old).
    await page.click('[data-testid=free-after] [data-value="24h"]');
    await page.waitForSelector('[data-testid=free-now]');
    assert.match(await page.textContent('[data-testid=free-now-question]'), /^2 cleans are older than 24 h\./);
    await page.click('[data-testid=free-now-keep]');
    await page.waitForSelector('[data-testid=free-now]', { state: 'detached' });
    assert.equal(await checked(page, '[data-testid=free-after] [data-value="7d"]'), 'true');
    assert.equal(await text(page, 'quarantine-size'), size);
    await page.click('[data-testid=free-after] [data-value="24h"]');
    await page.waitForSelector('[data-testid=free-now]');
    await page.screenshot({ path: join(shotsDir, 'settings-free-now-light.png') });
    const title = await page.textContent('#free-now-title');
    await page.click('[data-testid=free-now-free]');
    await toast(page, `Freed ${title.replace(/^Free (.*) now\?$/, '$1')} from the quarantine.`);
    await page.waitForFunction(() => document.querySelector('[data-testid=quarantine-size]').textContent === '0 B held');
    assert.equal(await checked(page, '[data-testid=free-after] [data-value="24h"]'), 'true');
    await page.close();
  });

  it('the scan history card shows an outcome word it does not know as the word', async () => {
    const record = (ended, startedAt) => ({
      startedAt,
      endedAt: startedAt + 5_000,
      ended,
      startedBy: 'launch',
      waitedFor: false,
      ms: { total: 5_000, walk: 3_000, git: 0, caches: 1_000, system: 500, apps: 500, asked: 0, toStart: 0 },
      files: 1_234,
      folders: 99,
      projects: 2,
      items: 7,
      canGoBytes: 0,
      unreadable: {},
      appVersion: '0.9.0',
      firstOfRun: true,
      uptimeS: null,
      load1m: null,
      diskFreeBytes: null,
      area: 'everything',
      roots: 1,
      excluded: 0,
      rulesOff: 0,
    });
    const opened = bridged();
    opened.bridge.replies.scan_history = [record('paused', Date.UTC(2026, 2, 4, 9, 5)), record('finished', Date.UTC(2026, 0, 20, 12, 0))];
    const { page, errors } = await browser.open('/?motion=reduced', opened);
    await openSettings(page);
    await page.waitForFunction(() => document.querySelector('[data-testid=history-line]')?.textContent !== 'Reading the history…');
    assert.equal(await text(page, 'history-line'), 'Last scan: Mar 4, 9:05 AM · 5.0 s · 1,234 files so far · paused');
    // The sheet lists the record with the same word.
    await page.click('[data-testid=history-open]');
    await page.waitForSelector('[data-testid=scan-history] [data-testid=scan-row]');
    assert.equal(await page.textContent('[data-testid=scan-history] [data-testid=scan-row] .scan-outcome'), 'paused');
    assert.deepEqual(errors, []);
    await page.close();
  });
});
