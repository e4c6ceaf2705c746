// Browser test of the platform word: every screen and sheet of the main
// window is opened through a stand-in bridge with the word "linux" and with
// "macos", and the text a user can see or hear (the page's text, titles,
// accessible names and placeholders) is searched for the words that only fit
// a Mac. On Linux none may appear, and the Linux texts show; on macOS the
// same sweep finds the Mac texts, so it can tell the two apart. On Linux the
// Rules view shows the rule list of the built core (KESTU_RULE_LIST, written
// by the CTest entry page_rule_list; by hand, the file the build folder
// "build" holds after `ctest -R page_rule_list`).

import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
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

const MAC_WORDS = /macOS|\bMac\b|Finder|Spotlight|~\/Library|LaunchAgents|⌘|Menu bar/;

const RULE_LIST = process.env.KESTU_RULE_LIST ?? new URL('../../build/service/page-rule-list.json', import.meta.url).pathname;

/** The rule list the built core answers on this platform. */
function coreRules() {
  if (!existsSync(RULE_LIST))
    throw new Error(`No rule list of the built core at ${RULE_LIST}: run \`ctest -R page_rule_list\` in the build folder, or set KESTU_RULE_LIST.`);
  const rules = JSON.parse(readFileSync(RULE_LIST, 'utf8'));
  assert.ok(Array.isArray(rules) && rules.length > 100, `${RULE_LIST} holds no rule list`);
  return rules;
}

const update = { configured: true, version: '0.3.3', notes: 'Faster scans.', phase: 'idle', lastCheckMs: 0, result: 'never', ready: null, problem: null };

const scanRecord = (startedAt, extra = {}) => ({
  startedAt,
  startedBy: 'launch',
  ended: 'finished',
  ms: { total: 9_000, walk: 5_000, git: 1_000, caches: 800, system: 300, apps: 1_200, asked: 4_500, toStart: 400 },
  files: 12_000,
  folders: 3_000,
  projects: 4,
  items: 9,
  canGoBytes: 2_000_000_000,
  unreadable: {},
  appVersion: '0.3.3',
  firstOfRun: true,
  uptimeS: 7_300,
  load1m: 2.3,
  diskFreeBytes: 50_000_000_000,
  area: 'home',
  roots: 1,
  excluded: 0,
  rulesOff: 0,
  waitedFor: true,
  ...extra,
});

const feedbackContext = (word) => ({
  system:
    word === 'linux'
      ? { app_version: '0.3.3', os: 'linux', os_version: 'Debian GNU/Linux 12 (bookworm)', arch: 'x86_64' }
      : { app_version: '0.3.3', os: 'macos', os_version: '14.5', arch: 'aarch64' },
  lastScan: null,
  to: 'kestu.invalid',
  blocked: null,
});

function bridged(word, { trayShown = true, settingsLater = false, rules = [] } = {}) {
  const value = settings({ welcomed: false, launchAtLogin: true, menuBar: true, startupNoticed: false });
  const reply = { ...settingsReply(value, 'on'), unreadable: ['/home/dev/private'], testMode: false, trayShown };
  const now = Date.now();
  return {
    bridge: {
      replies: {
        scan_attach: 1,
        settings_get: settingsLater ? { pending: true } : reply,
        settings_set: reply,
        scan_history: [
          scanRecord(now - 60_000, { startedBy: 'menu_bar' }),
          scanRecord(now - 3_600_000, { ended: 'stopped', startedBy: 'menu_bar_opened' }),
        ],
        rules_list: rules,
        update_get: update,
        auto_free_preview: [],
        history_list: [],
        feedback_context: feedbackContext(word),
      },
      globals: {
        __KESTU_PLATFORM__: word,
        __KESTU_SNAPSHOT__: snapshot([finding('alpha', [item('alpha/node_modules', 40_000_000)]), finding('beta')]),
        __KESTU_RUN__: runInfo(),
        __KESTU_SETTINGS__: value,
      },
    },
  };
}

/** What a user sees or hears of the page now: its text and the names, titles and placeholders of its elements. */
const visibleWords = (page) =>
  page.evaluate(() => {
    const parts = [document.body.innerText];
    for (const element of document.querySelectorAll('[aria-label], [title], [placeholder], [alt]')) {
      for (const name of ['aria-label', 'title', 'placeholder', 'alt']) {
        const value = element.getAttribute(name);
        if (value) parts.push(value);
      }
    }
    return parts.join('\n');
  });

/** Every screen and sheet in turn; answers the words of each, by name. */
async function sweep(word, options) {
  const { page, errors } = await browser.open('/', bridged(word, options));
  const seen = {};
  await page.waitForSelector('[data-testid=login-notice]');
  seen.overview = await visibleWords(page);
  for (const screen of ['projects', 'caches', 'system', 'apps', 'files', 'history', 'organizer']) {
    await section(page, screen);
    seen[screen] = await visibleWords(page);
  }
  await page.click('[data-testid=settings-button]');
  await page.waitForSelector('[data-testid=card-startup]');
  await page.waitForSelector('[data-testid=history-line]:not(:has-text("Reading"))');
  seen.settings = await visibleWords(page);
  seen.startup = await page.evaluate(() => {
    const card = document.querySelector('[data-testid=card-startup]');
    const toggle = (id) => {
      const element = card.querySelector(`[data-testid=${id}]`);
      return { on: element.getAttribute('aria-checked') === 'true', disabled: element.disabled };
    };
    return { text: card.innerText, login: toggle('toggle-login'), menuBar: toggle('toggle-menu-bar') };
  });
  // The Rules view, with every rule the stand-in answers.
  await page.click('[data-testid=rules-manage]');
  await page.waitForSelector('[data-testid=rules-view]');
  const rules = options?.rules ?? [];
  if (rules.length > 0) await page.waitForFunction((count) => document.querySelectorAll('[data-testid=rule-row]').length === count, rules.length);
  else await page.waitForSelector('[data-testid=rules-none]');
  seen.rules = await visibleWords(page);
  await page.click('[data-testid=rules-back]');
  await page.waitForSelector('[data-testid=card-startup]');
  await page.click('[data-testid=history-open]');
  await page.waitForSelector('[data-testid=scan-facts]');
  seen.scanHistory = await visibleWords(page);
  await page.waitForFunction(() => document.getAnimations().every((animation) => animation.playState !== 'running'));
  await page.screenshot({ path: join(shotsDir, `scan-history-${word}${options?.trayShown === false ? '-no-tray' : ''}.png`) });
  // The closed row of the older scan carries the note of the folders' question on macOS.
  await page.keyboard.press('Escape');
  await page.waitForSelector('[data-testid=scan-history]', { state: 'detached' });
  await page.click('[data-testid=feedback-bug]');
  await page.waitForSelector('[data-testid=fb-fact]');
  seen.feedback = await visibleWords(page);
  await page.keyboard.press('Escape');
  await page.waitForSelector('[data-testid=feedback]', { state: 'detached' });
  await page.click('[data-testid=run-setup]');
  await page.waitForSelector('[data-testid=setup]');
  const steps = [];
  for (;;) {
    steps.push(await visibleWords(page));
    const next = page.locator('[data-testid=setup-next]');
    if ((await next.textContent())?.trim() === 'Finish') break;
    await next.click();
  }
  seen.setup = steps.join('\n');
  assert.deepEqual(errors, []);
  await page.close();
  return seen;
}

/** The text of the welcome notice, searched as `visibleWords` does. */
const noticeWords = (page) =>
  page.evaluate(() => {
    const notice = document.querySelector('[data-testid=login-notice]');
    return [notice.innerText, ...[...notice.querySelectorAll('[aria-label]')].map((e) => e.getAttribute('aria-label'))].join('\n');
  });

describe('platform words', () => {
  it('linux: no screen or sheet speaks of the Mac, and the Linux texts show', async () => {
    const { startup, ...seen } = await sweep('linux', { rules: coreRules() });
    for (const [name, text] of Object.entries(seen)) {
      assert.doesNotMatch(text, MAC_WORDS, `${name}: ${MAC_WORDS.exec(text)?.[0]}`);
    }
    assert.deepEqual(startup.menuBar, { on: true, disabled: false });
    assert.match(seen.overview, /Kestu opens when you log in and waits in the tray/);
    assert.doesNotMatch(seen.overview, /may ask about Desktop/);
    assert.match(seen.settings, /Skipped: other disks and anything mounted inside your home folder/);
    assert.match(seen.settings, /Your desktop can also turn this off in its startup apps \(~\/\.config\/autostart\)\./);
    assert.match(seen.scanHistory, /Computer on for/);
    assert.doesNotMatch(seen.scanHistory, /asked first/);
    assert.match(seen.scanHistory, /Tray: Scan now/);
    assert.match(seen.scanHistory, /Tray opened/);
    assert.match(seen.rules, /~\/\.cache\/composer/);
    assert.match(seen.feedback, /Debian GNU\/Linux 12 \(bookworm\)/);
    assert.match(seen.overview + seen.settings, /Ctrl\+/);
  });

  it('linux without a tray host: nothing promises a tray icon', async () => {
    const { startup, ...seen } = await sweep('linux', { trayShown: false, rules: coreRules() });
    for (const [name, text] of Object.entries(seen)) {
      assert.doesNotMatch(text, MAC_WORDS, `${name}: ${MAC_WORDS.exec(text)?.[0]}`);
    }
    assert.doesNotMatch(seen.overview, /waits in the tray/);
    assert.doesNotMatch(seen.overview, /Don’t open at login|log in|login/);
    assert.match(seen.settings, /Your desktop shows no tray icons, so there is no icon and Kestu quits when you close its window\./);
    assert.doesNotMatch(seen.settings, /Starts in the tray/);
    assert.doesNotMatch(seen.settings, /also in the tray/);
    // The Startup card: why open at login is unavailable, nothing promised
    // at login, and neither switch shows on or can be changed.
    assert.match(startup.text, /Your desktop shows no tray icons, so Kestu doesn’t open at login: it would start with no window and no icon\./);
    assert.doesNotMatch(startup.text, /Needs the tray icon|scans about a minute|Starts in the/);
    assert.deepEqual(startup.login, { on: false, disabled: true });
    assert.deepEqual(startup.menuBar, { on: false, disabled: true });
  });

  it('linux with reduced motion: the welcome promises no tray until the settings reply says one is shown', async () => {
    for (const trayShown of [true, false]) {
      const { page, errors } = await browser.open('/', {
        ...bridged('linux', { trayShown, settingsLater: true }),
        setup: (tab) => tab.emulateMedia({ reducedMotion: 'reduce' }),
      });
      await page.waitForSelector('[data-testid=login-notice]');
      await page.waitForFunction(() => window.__kestu.pending.some((entry) => entry.command === 'settings_get'));
      const before = await noticeWords(page);
      assert.doesNotMatch(before, /waits in the tray|log in|login/, before);
      assert.match(before, /It only reads/);
      const value = settings({ welcomed: false, launchAtLogin: true, menuBar: true, startupNoticed: false });
      await settle(page, 'settings_get', { ...settingsReply(value, 'on'), testMode: false, trayShown });
      if (trayShown) {
        await page.waitForSelector('[data-testid=login-notice] :text("waits in the tray")');
        assert.match(await noticeWords(page), /Kestu opens when you log in and waits in the tray: no window, one scan about a minute after login\./);
      } else {
        // The reply has landed once the Settings screen would read it; the
        // notice stays as it was.
        await page.waitForFunction(() => !window.__kestu.pending.some((entry) => entry.command === 'settings_get'));
        await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
        const after = await noticeWords(page);
        assert.doesNotMatch(after, /waits in the tray|log in|login/, after);
      }
      assert.deepEqual(errors, []);
      await page.close();
    }
  });

  it('macos: the same sweep finds the Mac texts', async () => {
    const { startup, ...seen } = await sweep('macos');
    assert.match(startup.text, /Starts in the menu bar without a window/);
    assert.deepEqual(startup.login, { on: true, disabled: false });
    assert.match(seen.overview, /macOS may ask about Desktop, Documents, Downloads/);
    assert.match(seen.overview, /macOS has just shown its own notice/);
    assert.match(seen.settings, /Skipped: ~\/Library/);
    assert.match(seen.settings, /⌘/);
    assert.match(seen.scanHistory, /Mac on for/);
    assert.match(seen.scanHistory, /macOS asked first/);
    assert.match(seen.scanHistory, /Menu bar: Scan now/);
    assert.match(seen.scanHistory, /Menu bar opened/);
    assert.match(seen.feedback, /macOS 14\.5/);
    assert.match(seen.setup, /on this Mac/);
  });
});
