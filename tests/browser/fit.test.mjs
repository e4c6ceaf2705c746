// Browser tests that labels fit, at the window's default size and at 1600
// px: a risk chip with a size never reaches the size bar in Projects; the
// Biggest wins path gives way to " and 1 more", which is never cut; a plan
// row's kind text wraps instead of being cut; a setup tile never shows a size
// without its name. Screenshots of each are kept.

import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { section, session, shotsDir } from './harness.mjs';
import { finding, item, runInfo, settings, settingsReply, snapshot } from './fixtures.mjs';

let browser;
before(async () => {
  browser = await session();
});
after(async () => {
  await browser?.close();
});

const MB = 1_000_000;
const GB = 1_000_000_000;
const SIZES = [
  { width: 1320, height: 860 },
  { width: 1600, height: 1000 },
];

/** Findings of a first start: a Your call project with a Careful item, big files with one more, caches in no project. */
function entries() {
  const projects = Array.from({ length: 8 }, (_, at) =>
    finding(`project-${at}`, [item(`project-${at}/node_modules`, (900 - at * 90) * MB)], { lastActiveDays: 40 + at * 20, stacks: ['Node 22', 'Vite 5'] }),
  );
  const pyApi = finding('py-api', [item('py-api/.venv', 24 * MB, 'your_call', ['No lockfile: reinstall may pick newer versions']), item('py-api/.venv/secrets', 4_000, 'careful', ['Holds a .env file'])], {
    lastActiveDays: 200,
    stacks: ['Python 3.12', 'uv'],
  });
  const longPath = '/home/dev/Videos/recordings/conference-talks/2026/keynote-rehearsal-with-a-very-long-name-for-the-recording.mkv';
  const bigFiles = finding('files:big-videos', [item('v1', 8 * GB, 'your_call', ['500 MB or more, not opened for 90+ days']), item('v2', 3 * GB, 'your_call')], {
    engine: 'files',
    name: "Videos you haven't opened",
    path: longPath,
    lastActiveDays: null,
  });
  bigFiles.items[0].path = longPath;
  const cache = (id, bytes) => finding(`cache:${id}`, [item(`.cache/${id}`, bytes, 'safe', ['Downloaded again when needed'])], { engine: 'caches', name: `${id} cache`, lastActiveDays: null });
  const folder = finding('build-tools', [item('build-tools/target', 6 * GB, 'safe', ['Cargo build output'])], { lastActiveDays: 90 });
  // A long name beside a long kind text ("· Folder · 1,234,567 files and folders inside").
  projects[7].name = 'customer-portal-frontend-monorepo-2026';
  return [bigFiles, folder, ...projects, pyApi, cache('npm', 11 * MB), cache('pip', 11 * MB)];
}

/** The core's answer for a plan of every item: folders with many files and folders inside. */
function planOfAll() {
  const items = entries().flatMap((entry) =>
    entry.items.map((part) => ({ ...part, project: entry.name, isDir: entry.engine !== 'files', inside: entry.engine === 'files' ? 0 : entry.name.length > 20 ? 1_234_567 : 7 })),
  );
  return { id: 1, hash: 'h1', items, blocked: [], totalBytes: items.reduce((sum, part) => sum + part.bytes, 0), needsTyped: true };
}

const withFindings = () => ({
  bridge: {
    replies: { scan_attach: 1, settings_get: settingsReply(settings({ freeAfter: '24h' })), history_list: [], plan_build: planOfAll() },
    globals: { __KESTU_PLATFORM__: 'linux', __KESTU_SNAPSHOT__: snapshot(entries()), __KESTU_RUN__: runInfo(), __KESTU_SETTINGS__: settings() },
  },
});

/** Elements of `selector` whose text is cut: wider inside than shown. */
const cut = (page, selector) =>
  page.$$eval(selector, (elements) => elements.filter((element) => element.scrollWidth > element.clientWidth + 1).map((element) => element.textContent));

describe('labels fit', () => {
  for (const size of SIZES) {
    it(`at ${size.width} px: Projects, Biggest wins and the plan sheet`, async () => {
      const { page, errors } = await browser.open('/', { ...withFindings(), viewport: size });
      // Biggest wins: the group's path is cut, never " and 1 more".
      const more = page.locator('[data-testid=biggest-wins] .wins-more');
      await more.waitFor();
      assert.equal(await more.textContent(), 'and 1 more');
      const moreBox = await more.boundingBox();
      const cellBox = await page.locator('[data-testid=biggest-wins] .wins-more >> xpath=ancestor::*[contains(@class, "wins-name")]').boundingBox();
      assert.ok(moreBox.x + moreBox.width <= cellBox.x + cellBox.width + 0.5, 'and 1 more stays inside its cell');
      assert.deepEqual(await cut(page, '[data-testid=biggest-wins] .wins-more'), []);
      await page.screenshot({ path: join(shotsDir, `fit-overview-${size.width}.png`) });

      // Projects: the chip "Your call · 24.0 MB" ends before the size bar starts.
      await section(page, 'projects');
      const row = page.locator('[data-testid=entry-row][data-id=py-api]');
      await row.waitFor();
      assert.equal(await row.locator('.risk-chip').textContent(), 'Your call · 24.0 MB');
      for (const id of ['py-api', 'project-0']) {
        const chip = await page.locator(`[data-testid=entry-row][data-id="${id}"] .risk-chip`).boundingBox();
        const bar = await page.locator(`[data-testid=entry-row][data-id="${id}"] .size-bar`).boundingBox();
        assert.ok(chip.x + chip.width <= bar.x, `${id}: the chip ends at ${chip.x + chip.width}, the bar starts at ${bar.x}`);
      }
      await page.screenshot({ path: join(shotsDir, `fit-projects-${size.width}.png`) });

      // The plan sheet: tick everything, review; no row's line is cut.
      await page.click('.list-head .check');
      await page.click('[data-testid=review]');
      await page.waitForSelector('[data-testid=plan-sub]:has-text("checked just now")');
      assert.match(await page.textContent('[data-testid=plan-list]'), /Folder · 7 files and folders inside/);
      assert.deepEqual(await cut(page, '[data-testid=plan-row] .plan-row-line'), []);
      assert.deepEqual(await cut(page, '[data-testid=plan-row] .plan-row-kind'), []);
      await page.screenshot({ path: join(shotsDir, `fit-plan-${size.width}.png`) });
      assert.deepEqual(errors, []);
      await page.close();
    });

    it(`at ${size.width} px: the setup map names every tile that shows a size`, async () => {
      const { page, errors } = await browser.open('/?setup=1&motion=reduced&shot', { viewport: size });
      await page.waitForSelector('.setup-tile');
      await page.click('[data-testid=setup-next]');
      await page.waitForSelector('[data-testid=setup-stage][data-step=projects]:not(.is-ghost) .setup-tile');
      const tiles = await page.$$eval('[data-testid=setup-stage]:not(.is-ghost) .setup-tile', (all) =>
        all.map((tile) => ({ name: tile.querySelector('.setup-tile-name') !== null, size: tile.querySelector('.setup-tile-size') !== null })),
      );
      assert.ok(tiles.length > 0);
      assert.deepEqual(tiles.filter((tile) => tile.size && !tile.name), []);
      // A size is one line: it never breaks into "373" over "MB".
      const sizes = await page.$$eval('[data-testid=setup-stage]:not(.is-ghost) .setup-tile-size', (all) => all.map((span) => span.getBoundingClientRect().height));
      for (const height of sizes) assert.ok(height < 20, `a size is ${height} px high`);
      await page.screenshot({ path: join(shotsDir, `fit-setup-${size.width}.png`) });
      assert.deepEqual(errors, []);
      await page.close();
    });
  }
});
