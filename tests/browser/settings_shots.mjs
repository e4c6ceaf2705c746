// Screenshots of the Settings screen shared by its browser tests.

import { join } from 'node:path';
import { shotsDir } from './harness.mjs';

/** Screenshots of the top of the main view and of its App & data card. */
export async function shootMain(page, theme) {
  await page.waitForSelector('[data-testid=history-line]:not(:has-text("Reading"))');
  await page.screenshot({ path: join(shotsDir, `settings-${theme}.png`) });
  await page.evaluate(() => document.querySelector('[data-testid=card-app]').scrollIntoView());
  await page.screenshot({ path: join(shotsDir, `settings-app-${theme}.png`) });
  await page.evaluate(() => document.querySelector('[data-testid=screen-settings]').scrollTo(0, 0));
}
