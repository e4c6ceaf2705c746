// Browser test of every text the page did not write itself: names, paths,
// reasons, tools' output, installed versions, restore commands, the disk's
// label, the core's sentences and the update feed's notes all carry one
// hostile text (a right-to-left override, a left-to-right isolate, a line
// break, an escape character, a line separator and a paragraph separator).
// The walk goes through every screen, sheet, dialog and toast of the main
// window and through the panel, and on each stop no text node, title,
// accessible name or description, alt text, placeholder or value holds one of
// those characters raw: each is drawn as its code, and the copy button still
// copies the command as it is.

import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { section, sendOn, session, settle, shotsDir } from './harness.mjs';
import { finding, runInfo, settings, settingsReply, snapshot } from './fixtures.mjs';

let browser;
before(async () => {
  browser = await session();
});
after(async () => {
  await browser?.close();
});

const GB = 1_000_000_000;
const DAY = 86_400_000;
/** The stranger's text: an override, an isolate, a line break, an escape and the two separators between letters. */
const H = 'Qab\u202ecd\u2066ef\nij\u001bkl\u2028mn\u2029op';
/** How it reads once drawn: each of the six characters as its code. */
const SHOWN = 'QabU+202EcdU+2066efU+000AijU+001BklU+2028mnU+2029op';
const at = (path) => `/home/dev/${H}/${path}`;

const subItem = (id, path, bytes, risk, extra = {}) => ({ id, path, bytes, risk, reasons: [H], restore: null, ...extra });

const stack = {
  summary: H,
  items: [
    { id: 'fw', name: H, kind: 'framework', version: H, installed: H, evidence: [{ file: H, says: H }] },
    { id: 'lang', name: H, kind: 'language', version: H, installed: null, evidence: H },
  ],
  languages: [{ name: H, share: 0.7 }],
  packageManagers: [H],
  neverTouched: [H],
};

const checkout = (repo, linked) => ({ repo, repoPath: repo, repoName: H, branch: H, linked });

const today = Math.floor(Date.now() / DAY);
const entries = [
  finding(
    'p1',
    [
      // The second reason is one of the checks the project sheet lists.
      subItem('p1/out', at('out'), 3 * GB, 'safe', { restore: H, reasons: [H, `Not tracked by git: ${H}`] }),
      subItem('p1/keep', at(`keep-${H}`), GB, 'protected'),
    ],
    { name: H, path: `/home/dev/${H}`, stacks: [H], reasons: [H], stack, activity: [1, 2, 0], activityDays: [[today - 3, 4]], lastActiveDays: 3 },
  ),
  // Everything in it is protected: its box gives the reason it can't be ticked.
  finding('p2', [subItem('p2/keep', '/home/dev/p2/keep', GB, 'protected')], { name: H, path: '/home/dev/p2', reasons: [H] }),
  // A lone linked worktree: an entry row captioned "Worktree of {repository}".
  finding('wt', [subItem('wt/build', '/home/dev/wt/build', GB, 'safe')], { name: H, path: '/home/dev/wt', stacks: [H], checkout: checkout('/home/dev/lone', true) }),
  // Two checkouts of one repository: a repository row.
  finding('r1', [subItem('r1/build', '/home/dev/r1/build', GB, 'safe')], { name: H, path: '/home/dev/r1', stacks: [H], checkout: checkout('/home/dev/repo', false) }),
  finding('r2', [subItem('r2/build', '/home/dev/r2/build', GB, 'safe')], { name: H, path: '/home/dev/r2', stacks: [H], checkout: checkout('/home/dev/repo', true) }),
  finding('npm', [subItem('cmd:npm', `~/.npm/${H}`, 2 * GB, 'safe', { restore: H })], { engine: 'caches', name: H, path: `~/.npm/${H}`, stacks: [H], reasons: [H] }),
  finding('sdk', [subItem('sdk/17', at('sdk/17'), 2 * GB, 'your_call')], { engine: 'system', name: H, path: at('sdk'), reasons: [H] }),
  finding('app', [subItem('app/data', at('app/data'), GB, 'your_call')], { engine: 'apps', name: H, path: at('app'), reasons: [H], icon: at('icon.png') }),
  finding('iso', [subItem('iso/a', at('a.iso'), 4 * GB, 'your_call'), subItem('iso/b', at('b.iso'), GB, 'your_call')], { engine: 'files', name: at('a.iso'), path: at('a.iso'), reasons: [H] }),
];

const plan = {
  id: 7,
  hash: 'hash-7',
  items: [
    { id: 'p1/out', path: at('out'), project: H, bytes: 3 * GB, risk: 'careful', reasons: [H, H, H], restore: H, isDir: true, inside: 4 },
    { id: 'cmd:npm', path: `~/.npm/${H}`, project: H, bytes: 2 * GB, risk: 'safe', reasons: [H], restore: H, isDir: false, inside: 0 },
  ],
  blocked: [{ id: 'blocked', path: at('in-use'), reason: H }],
  totalBytes: 5 * GB,
  needsTyped: true,
};
const applied = { applyId: 9, moved: 1, movedBytes: 3 * GB, ran: 1, freedBytes: 2 * GB, organized: 0, blocked: [{ id: 'late', path: at('late'), reason: H }] };

const journal = [
  {
    id: 9,
    atMs: Date.now() - 3_600_000,
    items: [
      { id: 'p1/out', path: at('out'), project: H, bytes: 3 * GB, state: 'quarantined', output: [], restore: H },
      { id: 'cmd:npm', path: `~/.npm/${H}`, project: H, bytes: 2 * GB, state: 'ran', output: [H, H] },
    ],
  },
];

const preview = {
  key: 'Desktop',
  folder: `~/${H}`,
  moves: [{ id: 'm1', name: H, from: `~/Desktop/${H}`, to: `~/Desktop/${H}/${H} (2)`, group: H, bytes: GB }],
  left: [{ name: H, reason: H }],
  available: ['Desktop', 'Downloads'],
  notes: [{ group: H, note: H }],
};
const organizerPlan = { id: 21, hash: 'hash-21', items: [{ ...plan.items[0], id: 'm1', risk: 'safe' }], blocked: [{ id: 'm2', path: `~/Desktop/${H}`, reason: H }], totalBytes: GB, needsTyped: false };

const ready = { configured: true, version: H, notes: H, phase: 'idle', lastCheckMs: Date.now() - 60_000, result: 'ready', ready: { version: H, notes: H }, problem: null };
const failed = { ...ready, result: 'failed', ready: null, problem: { kind: 'signature', message: H, version: H } };

const scanRecord = {
  startedAt: Date.now() - DAY,
  endedAt: Date.now() - DAY + 60_000,
  ended: 'finished',
  // A word the page has no name for is shown as it came.
  startedBy: H,
  waitedFor: true,
  ms: { total: 60_000, walk: 30_000, git: 10_000, caches: 5_000, system: 5_000, apps: 5_000, asked: 0, toStart: 1_000 },
  files: 1_000,
  folders: 100,
  projects: 3,
  items: 9,
  canGoBytes: 5 * GB,
  unreadable: { [H]: 2 },
  appVersion: H,
  firstOfRun: true,
  uptimeS: 3_600,
  load1m: 0.5,
  diskFreeBytes: 20 * GB,
  area: H,
  roots: 1,
  excluded: 1,
  rulesOff: 1,
};

const feedbackContext = {
  system: { app_version: H, os: H, os_version: H, arch: H },
  lastScan: { ended: H, started_by: H, took_ms: 60_000, folders: 100, files: 1_000, projects: 3, items: 9, can_go_bytes: 5 * GB, unreadable: { [H]: 2 }, area: H, roots: 1, excluded: 1, rules_off: 1 },
  email: null,
  to: H,
  blocked: H,
};

const chosen = settings({ scan: { mode: 'custom', folders: [`/home/dev/${H}`] }, exclude: [`/home/dev/${H}/x`], freeAfter: '7d', launchAtLogin: true });
const reply = { ...settingsReply(chosen, 'error'), unreadable: [H], dataDir: `/home/dev/${H}/data`, loginItem: { state: 'error', message: H } };

// Undo is refused the first time (in the plan sheet) and puts one item back with one skipped the next;
// the organizer's plan applies at once, every other apply waits for the test; Downloads can't be previewed.
const respond = `(command, args, state) => {
  const H = window.__H;
  if (command === 'undo') {
    state.undos = (state.undos ?? 0) + 1;
    if (state.undos === 1) throw H;
    return { restored: 1, restoredBytes: 1000, skipped: [{ id: 'cmd:npm', path: '~/.npm/' + H, reason: H }] };
  }
  if (command === 'plan_apply' && args.planId === 21) return { applyId: 22, moved: 0, movedBytes: 0, ran: 0, freedBytes: 0, organized: 1, blocked: [{ id: 'm2', path: '~/Desktop/' + H, reason: H }] };
  if (command === 'organizer_preview' && args.key === 'Downloads') throw H;
  if (command === 'settings_set') return { ...window.__REPLY__, settings: args.settings };
  return undefined;
}`;

/** Stands in for the clipboard, keeping what was written. */
const clipboard = (page) =>
  page.addInitScript(() => {
    window.__copied = [];
    Object.defineProperty(navigator, 'clipboard', {
      configurable: true,
      value: { writeText: (text) => (window.__copied.push(text), Promise.resolve()) },
    });
  });

/**
 * Every place of the page that holds one of the hostile characters raw (the
 * override, the isolate, the escape, the two separators, or the line break
 * between its letters), and how many places show the text at all.
 */
const rawPlaces = (page) =>
  page.evaluate(() => {
    const raw = /[\u202e\u2066\u001b\u2028\u2029]|ef\nij/;
    const attributes = ['title', 'aria-label', 'aria-description', 'aria-valuetext', 'alt', 'placeholder', 'value'];
    const where = (element) =>
      element === null
        ? '?'
        : `${element.tagName.toLowerCase()}${element.dataset.testid ? `[${element.dataset.testid}]` : ''}${element.classList.length > 0 ? `.${[...element.classList].join('.')}` : ''}`;
    const places = [];
    let shown = 0;
    const walker = document.createTreeWalker(document.documentElement, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node !== null; node = walker.nextNode()) {
      if (node.data.includes('Qab')) shown += 1;
      if (raw.test(node.data)) places.push(`${where(node.parentElement)} text ${JSON.stringify(node.data)}`);
    }
    for (const element of document.querySelectorAll('*')) {
      for (const name of attributes) {
        const value = element.getAttribute(name);
        if (value === null) continue;
        if (value.includes('Qab')) shown += 1;
        if (raw.test(value)) places.push(`${where(element)} ${name} ${JSON.stringify(value)}`);
      }
      if ('value' in element && typeof element.value === 'string' && raw.test(element.value)) places.push(`${where(element)} value ${JSON.stringify(element.value)}`);
    }
    if (raw.test(document.title)) places.push(`title ${JSON.stringify(document.title)}`);
    return { places, shown };
  });

describe('strangers’ texts', () => {
  it('no screen, sheet, dialog, toast or the panel draws a stranger’s control or format character raw', async () => {
    /** Each place drawn raw, with the first stop it was seen at. */
    const found = new Map();
    /** Looks at the page as it is now: the text shows, and nothing of it raw. */
    const look = async (page, stop) => {
      const { places, shown } = await rawPlaces(page);
      assert.ok(shown > 0, `${stop}: the stranger's text is shown`);
      for (const place of places) if (!found.has(place)) found.set(place, stop);
    };
    const toast = async (page, stop, text) => {
      await page.waitForSelector(`[data-testid=toast]:has-text(${JSON.stringify(text)})`);
      await look(page, stop);
      // The next toast replaces this one: wait for it to leave so the next stop sees only its own.
      await page.waitForSelector('[data-testid=toast]', { state: 'detached' });
    };

    const { page, errors } = await browser.open('/?motion=reduced', {
      setup: clipboard,
      bridge: {
        respond,
        replies: {
          scan_attach: 1,
          settings_get: reply,
          plan_build: { pending: true },
          plan_apply: { pending: true },
          history_list: journal,
          history_notice: H,
          organizer_preview: preview,
          organizer_plan: organizerPlan,
          rules_list: [{ id: 'hostile', group: 'projects', name: H, tool: H, pattern: H, risk: 'safe', command: true }],
          scan_history: [scanRecord],
          update_get: ready,
          auto_free_preview: [{ id: 9, atMs: Date.now() - 2 * DAY, items: 2, bytes: 5 * GB }],
          feedback_context: feedbackContext,
          reports_info: { hasInstall: true, sentToday: 0, lastSentMs: null, lastFailed: false, canSend: true },
          icons_get: {},
        },
        globals: {
          __H: H,
          __REPLY__: reply,
          __KESTU_PLATFORM__: 'linux',
          __KESTU_SNAPSHOT__: snapshot(entries, { disk: { name: H, totalBytes: 500 * GB, usedBytes: 480 * GB } }),
          __KESTU_RUN__: runInfo(),
        },
      },
    });

    // The Overview: the disk card, the biggest wins, the update banner and a project's calendar.
    await page.waitForSelector('[data-testid=win-row]');
    await page.waitForSelector('[data-testid=update-banner]');
    await page.click('[data-testid=calendar-choices] [data-value=p1]');
    await page.waitForSelector('[data-testid=activity-caption] bdi');
    await look(page, 'overview');

    // The engine screens with every row open.
    for (const screen of ['projects', 'caches', 'system', 'apps', 'files']) {
      await section(page, screen);
      await page.waitForSelector('[data-testid=entry-row], [data-testid=repo-row]');
      for (let closed = page.locator('.row-open[aria-expanded=false]'); (await closed.count()) > 0; ) {
        await closed.first().click();
      }
      await look(page, screen);
      if (screen === 'projects') {
        await page.screenshot({ path: join(shotsDir, 'strangers-projects.png') });
        // The restore command: shown with its codes, copied as it is.
        await page.click('[data-testid=item-row][data-id="p1/out"] .restore-btn');
        await toast(page, 'the copy toast', 'Copied');
        assert.deepEqual(await page.evaluate(() => window.__copied), [H]);
        await page.click('[data-testid=entry-row][data-id=p1] .row-link');
        await page.waitForSelector('[data-testid=project-evidence]');
        await look(page, 'the project sheet');
        await page.screenshot({ path: join(shotsDir, 'strangers-project-sheet.png') });
        await page.keyboard.press('Escape');
        await page.waitForSelector('[data-testid=project-sheet] .shell-kicker', { state: 'detached' });
      }
      // The plan takes the project's folder and the cache's command (the Safe items start ticked).
      const tick = { projects: 'p1', caches: 'npm' }[screen];
      if (tick !== undefined && (await page.getAttribute(`[data-testid=entry-row][data-id=${tick}] .check`, 'aria-checked')) !== 'true')
        await page.click(`[data-testid=entry-row][data-id=${tick}] .check`);
    }

    // The plan sheet: a failed check, the review, a clean with its output, the summary and a refused Undo.
    await page.click('[data-testid=review]');
    await page.waitForSelector('[data-testid=plan-sheet]');
    await settle(page, 'plan_build', { reject: H });
    await page.waitForSelector('[data-testid=plan-error]');
    await look(page, 'the plan sheet’s failure');
    await page.click('[data-testid=plan-error] button');
    await page.waitForFunction(() => window.__kestu.pending.some((entry) => entry.command === 'plan_build'));
    await settle(page, 'plan_build', plan);
    await page.waitForSelector('[data-testid=plan-skipped]');
    await page.waitForSelector('[data-testid=plan-intro]:has-text("Runs 1 tool command")');
    await look(page, 'the plan');
    await page.fill('[data-testid=plan-typed]', 'clean');
    await page.click('[data-testid=plan-apply]');
    await page.waitForSelector('[data-testid=plan-applying]');
    await page.waitForFunction(() => window.__kestu.pending.some((entry) => entry.command === 'plan_apply'));
    await sendOn(page, 'plan_apply', 'onEvent', { itemId: 'cmd:npm', moved: false, reason: H, done: 1, total: 2, output: H });
    await page.waitForSelector('[data-testid=plan-output]');
    await look(page, 'the clean’s output');
    await settle(page, 'plan_apply', applied);
    await page.waitForSelector('[data-testid=plan-not-moved]');
    await look(page, 'the clean’s summary');
    await page.click('[data-testid=plan-undo]');
    await page.waitForSelector('[data-testid=plan-refused]');
    await look(page, 'a refused Undo');
    await page.click('[data-testid=plan-done-button]');
    await page.waitForSelector('[data-testid=plan-done]', { state: 'detached' });

    // History: the core's notice, a card with its items and output, an Undo that skipped one, Free now.
    await section(page, 'history');
    await page.waitForSelector('[data-testid=history-notice]');
    await page.click('[data-testid=history-items-button]');
    await page.waitForSelector('[data-testid=history-output]');
    await look(page, 'history');
    await page.click('[data-testid=history-undo]');
    await toast(page, 'the Undo toast', 'Put back');
    await page.click('[data-testid=history-free]');
    await page.waitForSelector('[data-testid=delete-dialog] [data-testid=history-item]');
    await look(page, 'the Free now dialog');
    await page.click('[data-testid=delete-cancel]');
    await page.waitForSelector('[data-testid=delete-dialog]', { state: 'detached' });

    // The Organizer: the preview, the confirmation, the result toast and a folder it can't preview.
    await section(page, 'organizer');
    await page.waitForSelector('[data-testid=organizer-left]');
    await look(page, 'the organizer');
    await page.click('[data-testid=organize]');
    await page.waitForSelector('[data-testid=organize-blocked]');
    await look(page, 'the organizer’s confirmation');
    await page.click('[data-testid=organize-confirm]');
    await toast(page, 'the organizer’s toast', 'Moved 1 file');
    await page.click('[data-testid=organizer-key-Downloads]');
    await page.waitForSelector('[data-testid=organizer-error]');
    await look(page, 'the organizer’s failure');

    // Settings: the lists, the login item, the data folder, the update with its notes and then its problem.
    await page.click('[data-testid=settings-button]');
    await page.waitForSelector('[data-testid=settings-main]');
    await page.waitForSelector('[data-testid=unreadable-row]');
    await page.waitForSelector('[data-testid=card-updates]');
    await look(page, 'settings');
    await page.evaluate((info) => window.__kestu.listeners.get('update://state')({ payload: info }), failed);
    await page.waitForSelector('[data-testid=update-status]:has-text("Checked")');
    await look(page, 'settings with an update problem');
    await page.click('[data-testid=rules-manage]');
    await page.waitForSelector('[data-testid=rule-row]');
    await look(page, 'the rules');
    await page.click('[data-testid=rules-back]');
    await page.click('[data-testid=history-open]');
    await page.waitForSelector('[data-testid=scan-facts]');
    await look(page, 'the scan history');
    await page.keyboard.press('Escape');
    await page.waitForSelector('[data-testid=scan-history]', { state: 'detached' });
    await page.click('[data-testid=free-after] [data-value="24h"]');
    await page.waitForSelector('[data-testid=free-now]');
    await look(page, 'the free-now question');
    await page.click('[data-testid=free-now-keep]');
    await page.waitForSelector('[data-testid=free-now]', { state: 'detached' });

    // Feedback: what is read of the system and the last scan, and the exact text that would be sent.
    await page.click('[data-testid=feedback-bug]');
    await page.waitForSelector('[data-testid=fb-title]');
    await page.waitForFunction(() => !document.querySelector('[data-testid=fb-status]')?.textContent.startsWith('Reading'));
    await page.fill('[data-testid=fb-title]', 'Names drawn raw');
    await page.fill('[data-testid=fb-details]', 'Every name should read as stored.');
    await look(page, 'the feedback sheet');
    await page.click('[data-testid=fb-review]');
    await page.waitForSelector('[data-testid=fb-review-lead]');
    await look(page, 'the feedback review');
    await page.keyboard.press('Escape');
    await page.waitForSelector('[data-testid=feedback]', { state: 'detached' });

    // The setup: each step's map of what it would offer.
    await page.click('[data-testid=run-setup]');
    await page.waitForSelector('[data-testid=setup]');
    const steps = await page.locator('.setup-dot').count();
    for (let step = 0; step < steps; step += 1) {
      await page.click(`.setup-dot >> nth=${step}`);
      await page.waitForSelector(`.setup-dot.is-on >> nth=0`);
      await page.waitForFunction((n) => [...document.querySelectorAll('.setup-dot')].findIndex((dot) => dot.classList.contains('is-on')) === n, step);
      const map = await page.$('[data-testid=setup-stage]:not(.is-ghost) .setup-tile');
      if (map !== null) await look(page, `setup step ${step + 1}`);
    }
    await page.click('[data-testid=setup-skip]');
    await page.waitForSelector('[data-testid=setup]', { state: 'detached' });

    // The Overview's banner with the update's problem.
    await section(page, 'overview');
    await page.waitForSelector('[data-testid=update-banner] >> text=Got it');
    await look(page, 'the update banner’s problem');
    assert.deepEqual(errors, []);
    await page.close();

    // The panel: the disk low on space, its chip and the update line.
    const panel = await browser.open('/panel.html?motion=reduced', {
      viewport: { width: 364, height: 504 },
      bridge: {
        globals: {
          __KESTU_PLATFORM__: 'linux',
          __KESTU_SETTINGS__: settings({ updateInstall: false }),
          __KESTU_UPDATE__: ready,
          __KESTU_TRAY__: {
            scanning: false,
            source: 'this_run',
            primary: 'review',
            canGoBytes: 12 * GB,
            risks: [
              { risk: 'safe', bytes: 12 * GB, items: 12 },
              { risk: 'your_call', bytes: GB, items: 2 },
              { risk: 'careful', bytes: GB, items: 1 },
            ],
            disk: { name: H, totalBytes: 500 * GB, usedBytes: 490 * GB },
            scannedAtMs: Date.now() - 60_000,
            filesScanned: 1_000,
            customArea: false,
            attention: 'low_disk',
          },
        },
      },
    });
    await panel.page.waitForSelector('[data-testid=panel-disk]');
    await look(panel.page, 'the panel');
    await panel.page.screenshot({ path: join(shotsDir, 'strangers-panel.png') });
    assert.deepEqual(panel.errors, []);
    await panel.page.close();

    const raw = [...found].map(([place, stop]) => `${stop}: ${place}`);
    assert.deepEqual(raw, [], `drawn raw:\n${raw.join('\n')}`);
  });
});
