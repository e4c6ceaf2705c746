// Findings, snapshots and start-up globals for the browser tests.

export const MIN = 60_000;

export function item(id, bytes, risk = 'safe', reasons = []) {
  return { id, path: `/home/dev/${id}`, bytes, risk, reasons, restore: null };
}

export function finding(id, items, extra = {}) {
  const risks = ['safe', 'your_call', 'careful'];
  const list = items ?? [item(`${id}/build`, 1_000_000)];
  return {
    id,
    engine: 'projects',
    name: id,
    path: `/home/dev/${id}`,
    stacks: [],
    lastActiveDays: 40,
    activity: [],
    activityDays: [],
    bytes: list.reduce((sum, part) => sum + part.bytes, 0),
    risk: risks.find((risk) => list.some((part) => part.risk === risk)) ?? 'protected',
    reasons: [],
    items: list,
    stack: null,
    icon: null,
    checkout: null,
    ...extra,
  };
}

export const snapshot = (entries, extra = {}) => ({ entries, disk: null, updatedAtMs: Date.now() - MIN, sample: false, ...extra });

export const openRequest = (extra = {}) => ({ screen: 'overview', scope: null, plan: false, intro: false, ...extra });

export const runInfo = (extra = {}) => ({ fresh: true, scanning: false, filesScanned: 1_200, open: openRequest(), ...extra });

export const settings = (extra = {}) => ({
  scan: { mode: 'everything' },
  exclude: [],
  thresholds: { staleDays: 30, unusedAppDays: 30, bigFileMb: 500, bigFileDays: 90 },
  rulesOff: [],
  theme: 'system',
  motion: 'reduced',
  reports: 'on',
  live: true,
  freeAfter: '24h',
  welcomed: true,
  setupDone: true,
  launchAtLogin: false,
  menuBar: true,
  startupNoticed: false,
  updateCheck: true,
  updateInstall: true,
  ...extra,
});

export const settingsReply = (value, state = 'off') => ({
  settings: value,
  unreadable: [],
  rulesTotal: 10,
  quarantineBytes: 0,
  indexBytes: 0,
  dataDir: '/tmp/kestu',
  testMode: true,
  loginItem: { state, message: null },
  trayShown: true,
});

export const batch = (scanId, upserts, phase = 'size', extra = {}) => ({
  scanId,
  upserts,
  removals: [],
  progress: { phase, filesScanned: 10, elapsedMs: 10 },
  ...extra,
});
