// Browser tests of the Organizer's folders: the stand-in bridge answers
// organizer_preview as the core does for a home whose folders are there,
// missing or outside the scan area. The screen opens on the first folder that
// can be organized, always offers the folders a preview named, and shows
// "Open Settings" only where Settings can mend the failure.

import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { bridgeCalls, section, session, shotsDir } from './harness.mjs';
import { runInfo, settings, settingsReply, snapshot } from './fixtures.mjs';

let browser;
before(async () => {
  browser = await session();
});
after(async () => {
  await browser?.close();
});

/**
 * organizer_preview as the core answers it for the home in `window.__home`
 * (per key: "ok", "missing" or "outside"): a failure text for a folder it
 * cannot organize, else a preview of three loose files.
 */
const respond = String((command, args) => {
  if (command !== 'organizer_preview') return undefined;
  const home = window.__home;
  const available = ['Desktop', 'Downloads'].filter((key) => home[key] === 'ok');
  const key = args.key;
  if (home[key] === 'missing') throw `Your ${key} folder is missing: nothing is at ~/${key}.`;
  if (home[key] !== 'ok') throw `Your ${key} isn't in the scan area. Change it in Settings › Scan.`;
  const move = (name, group, bytes) => ({ id: `/home/dev/${key}/${name}`, name, from: `~/${key}/${name}`, to: `~/${key}/${group}/${name}`, group, bytes });
  return {
    key,
    folder: `~/${key}`,
    moves: [move('invoice.pdf', 'Documents', 180_000), move('photo.jpg', 'Images', 4_400_000), move('setup.deb', 'Installers', 61_000_000)],
    left: [],
    available,
    notes: [],
  };
});

async function openOrganizer(home) {
  const opened = await browser.open('/?motion=reduced', {
    bridge: {
      replies: { scan_attach: 1, settings_get: settingsReply(settings()), history_list: [] },
      globals: { __KESTU_PLATFORM__: 'linux', __KESTU_SNAPSHOT__: snapshot([]), __KESTU_RUN__: runInfo(), __home: home },
      respond,
    },
  });
  await section(opened.page, 'organizer');
  return opened;
}

/** What the screen shows: the folder buttons (the pressed one marked), the title, the error and whether "Open Settings" is there. */
const shown = (page) =>
  page.evaluate(() => {
    const screen = document.querySelector('[data-testid=screen-organizer]');
    return {
      keys: [...screen.querySelectorAll('.organizer-keys [data-testid^=organizer-key-]')].map((button) =>
        button.getAttribute('aria-pressed') === 'true' ? `[${button.textContent}]` : button.textContent,
      ),
      title: screen.querySelector('[data-testid=organizer-title]')?.textContent ?? null,
      error: screen.querySelector('[data-testid=organizer-error]')?.textContent ?? null,
      settings: screen.querySelector('[data-testid=organizer-settings]') !== null,
    };
  });

const previewed = async (page) => (await bridgeCalls(page)).filter((call) => call.command === 'organizer_preview').map((call) => call.args.key);

describe('the Organizer folders', () => {
  it('a home without a Desktop folder opens on Downloads, the one folder offered', async () => {
    const { page, errors } = await openOrganizer({ Desktop: 'missing', Downloads: 'ok' });
    await page.waitForSelector('[data-testid=organizer-title]');
    assert.deepEqual(await shown(page), { keys: ['[Downloads]'], title: '3 files to tidy in ~/Downloads', error: null, settings: false });
    assert.deepEqual(await previewed(page), ['Desktop', 'Downloads']);
    assert.equal(await page.locator('[data-testid=organizer-move]').count(), 3);
    await page.screenshot({ path: join(shotsDir, 'organizer-without-desktop.png') });

    // Preview again asks for Downloads only; so does Organize.
    await page.click('[data-testid=organizer-again]');
    await page.waitForFunction(() => window.__kestu.calls.filter((call) => call.command === 'organizer_preview').length === 3);
    assert.deepEqual(await previewed(page), ['Desktop', 'Downloads', 'Downloads']);
    await page.click('[data-testid=organize]');
    await page.waitForFunction(() => window.__kestu.calls.some((call) => call.command === 'organizer_plan'));
    const plan = (await bridgeCalls(page)).find((call) => call.command === 'organizer_plan');
    assert.equal(plan.args.key, 'Downloads');
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('when no folder can be organized, the first failure shows, with Open Settings only where Settings mends it', async () => {
    const cases = [
      [{ Desktop: 'missing', Downloads: 'missing' }, 'Your Desktop folder is missing: nothing is at ~/Desktop.', false],
      [{ Desktop: 'outside', Downloads: 'missing' }, "Your Desktop isn't in the scan area. Change it in Settings › Scan.", true],
      [{ Desktop: 'missing', Downloads: 'outside' }, 'Your Desktop folder is missing: nothing is at ~/Desktop.', false],
    ];
    for (const [home, error, settingsShown] of cases) {
      const { page, errors } = await openOrganizer(home);
      await page.waitForSelector('[data-testid=organizer-error]');
      assert.deepEqual(await shown(page), { keys: ['[Desktop]'], title: null, error, settings: settingsShown }, JSON.stringify(home));
      assert.deepEqual(await previewed(page), ['Desktop', 'Downloads']);
      if (settingsShown) {
        await page.click('[data-testid=organizer-settings]');
        await page.waitForSelector('[data-testid=card-scan]');
      }
      assert.deepEqual(errors, []);
      await page.close();
    }
  });

  it('a folder that fails later keeps the others offered', async () => {
    const { page, errors } = await openOrganizer({ Desktop: 'ok', Downloads: 'ok' });
    await page.waitForSelector('[data-testid=organizer-title]');
    assert.deepEqual(await shown(page), { keys: ['[Desktop]', 'Downloads'], title: '3 files to tidy in ~/Desktop', error: null, settings: false });
    assert.deepEqual(await previewed(page), ['Desktop']);

    // Downloads goes away, then the user picks it: its failure shows, and Desktop is still offered.
    await page.evaluate(() => {
      window.__home.Downloads = 'missing';
    });
    await page.click('[data-testid=organizer-key-Downloads]');
    await page.waitForSelector('[data-testid=organizer-error]');
    assert.deepEqual(await shown(page), {
      keys: ['Desktop', '[Downloads]'],
      title: null,
      error: 'Your Downloads folder is missing: nothing is at ~/Downloads.',
      settings: false,
    });
    await page.click('[data-testid=organizer-key-Desktop]');
    await page.waitForSelector('[data-testid=organizer-title]');
    assert.deepEqual(await shown(page), { keys: ['[Desktop]'], title: '3 files to tidy in ~/Desktop', error: null, settings: false });
    assert.deepEqual(await previewed(page), ['Desktop', 'Downloads', 'Desktop']);
    assert.deepEqual(errors, []);
    await page.close();
  });
});

/** A Desktop of one loose file that can move and one that cannot, at `blockedPath`; the folder shown as `folder`. */
function longHome(blockedPath, folder = '~/Desktop') {
  const move = { id: '/home/dev/Desktop/notes.txt', name: 'notes.txt', from: '~/Desktop/notes.txt', to: '~/Desktop/Documents/notes.txt', group: 'Documents', bytes: 2_000 };
  const preview = { key: 'Desktop', folder, moves: [move], left: [], available: ['Desktop'], notes: [] };
  const plan = {
    id: 3,
    hash: 'organize-3',
    items: [{ id: move.id, path: move.id, project: '', bytes: move.bytes, risk: 'safe', reasons: [], restore: null, isDir: false, inside: 0 }],
    blocked: [{ id: blockedPath, path: blockedPath, reason: 'Changed in the last 10 minutes' }],
    totalBytes: move.bytes,
    needsTyped: false,
  };
  const summary = { applyId: 9, moved: 1, movedBytes: move.bytes, ran: 0, freedBytes: 0, organized: 1, blocked: plan.blocked };
  return { preview, plan, summary };
}

async function openLongHome(home, viewport = { width: 1280, height: 800 }) {
  const opened = await browser.open('/?motion=reduced', {
    viewport,
    bridge: {
      replies: {
        scan_attach: 1,
        settings_get: settingsReply(settings()),
        history_list: [],
        organizer_preview: home.preview,
        organizer_plan: home.plan,
        plan_apply: home.summary,
      },
      globals: { __KESTU_PLATFORM__: 'linux', __KESTU_SNAPSHOT__: snapshot([]), __KESTU_RUN__: runInfo() },
    },
  });
  await section(opened.page, 'organizer');
  await opened.page.waitForSelector('[data-testid=organizer-title]');
  return opened;
}

/** Where a box lies, and whether its text runs past it. */
const box = (page, selector) =>
  page.evaluate((query) => {
    const element = document.querySelector(query);
    const { left, right, top, bottom, width } = element.getBoundingClientRect();
    return { left, right, top, bottom, width, overflows: element.scrollWidth > element.clientWidth + 1 };
  }, selector);

describe("the Organizer's confirmation and title with long names", () => {
  // A 255-character file name on the Desktop, and a path of 4,000 characters in folders of 249.
  const cases = [
    ['a 255-character file name', `/home/dev/Desktop/${'n'.repeat(251)}.txt`],
    ['a 4,000-character path', `/home/dev/Desktop/${Array.from({ length: 16 }, (_, index) => String(index % 10).repeat(249)).join('/')}`.slice(0, 4_000)],
  ];
  for (const [label, path] of cases) {
    it(`stays centred inside the window with ${label} blocked, its reason whole and Organize clickable`, async () => {
      const viewport = { width: 1280, height: 800 };
      const { page, errors } = await openLongHome(longHome(path), viewport);
      await page.click('[data-testid=organize]');
      await page.waitForSelector('[data-testid=organize-blocked]');
      const dialog = await box(page, '[data-testid=organize-dialog]');
      assert.ok(dialog.left >= 0 && dialog.right <= viewport.width && dialog.top >= 0 && dialog.bottom <= viewport.height, JSON.stringify(dialog));
      assert.ok(Math.abs((dialog.left + dialog.right) / 2 - viewport.width / 2) <= 3, `centre at ${(dialog.left + dialog.right) / 2}`);
      assert.ok(dialog.width <= 441, `width ${dialog.width}`);
      // The path ends in an ellipsis inside the dialog; the reason wraps and shows whole.
      const row = await box(page, '[data-testid=organize-blocked] .shell-list-main');
      assert.ok(row.right <= dialog.right, JSON.stringify(row));
      assert.equal(await page.$eval('[data-testid=organize-blocked] .shell-list-path', (element) => getComputedStyle(element).textOverflow), 'ellipsis');
      const reason = await box(page, '[data-testid=organize-blocked] .shell-list-reason');
      assert.ok(reason.right <= dialog.right && !reason.overflows, JSON.stringify(reason));
      assert.equal(await page.textContent('[data-testid=organize-blocked] .shell-list-reason'), 'Changed in the last 10 minutes');
      if (path.length > 1_000) await page.screenshot({ path: join(shotsDir, 'organizer-confirm-long-path.png') });
      // Organize is where the pointer can reach it, and confirms.
      const confirm = await box(page, '[data-testid=organize-confirm]');
      assert.ok(confirm.right <= viewport.width && confirm.bottom <= viewport.height, JSON.stringify(confirm));
      await page.click('[data-testid=organize-confirm]');
      await page.waitForFunction(() => window.__kestu.calls.some((call) => call.command === 'plan_apply'));
      await page.waitForSelector('[data-testid=organize-dialog]', { state: 'detached' });
      assert.deepEqual(errors, []);
      await page.close();
    });
  }

  it('wraps a title with a 5,000-character folder name inside its card', async () => {
    const { page, errors } = await openLongHome(longHome('/home/dev/Desktop/a.txt', `~/${'d'.repeat(5_000)}`));
    const card = await box(page, '.organizer-preview');
    const title = await box(page, '[data-testid=organizer-title]');
    assert.ok(title.left >= card.left && title.right <= card.right && !title.overflows, JSON.stringify({ card, title }));
    // The rest of the card stays in reach: the Organize button is inside the card, beside or under the title.
    const organize = await box(page, '[data-testid=organize]');
    assert.ok(organize.right <= card.right && organize.bottom <= 800, JSON.stringify(organize));
    assert.ok(title.bottom - title.top < 200, `title ${title.bottom - title.top} px tall`);
    await page.screenshot({ path: join(shotsDir, 'organizer-long-title.png') });
    assert.deepEqual(errors, []);
    await page.close();
  });
});
