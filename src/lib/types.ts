// Shared defaults of the page. The native side has its own; only the browser
// mock uses these settings.

import type { FreeAfter, Settings } from './records';

export const defaultSettings: Settings = {
  scan: { mode: 'everything' },
  exclude: [],
  thresholds: { staleDays: 30, unusedAppDays: 30, bigFileMb: 500, bigFileDays: 90 },
  rulesOff: [],
  theme: 'system',
  motion: 'system',
  reports: 'on',
  live: true,
  freeAfter: '24h',
  welcomed: false,
  setupDone: false,
  launchAtLogin: true,
  menuBar: true,
  startupNoticed: false,
  updateCheck: true,
  updateInstall: true,
};

/** Hours of each free-after choice; "manual" counts as longer than any. */
export const freeAfterHours: Record<FreeAfter, number | null> = { manual: null, '24h': 24, '72h': 72, '7d': 168 };

export function freeAfterOrder(choice: FreeAfter): number {
  return freeAfterHours[choice] ?? Number.POSITIVE_INFINITY;
}

/** Whether choosing `next` over `current` may free cleans at once: a shorter window that has hours. */
export function mayFreeNow(current: FreeAfter, next: FreeAfter): boolean {
  return freeAfterHours[next] !== null && freeAfterOrder(current) > freeAfterOrder(next);
}
