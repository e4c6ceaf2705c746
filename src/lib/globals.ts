// Start-up globals that the window's start-up script sets before any page
// script runs. A missing global is not an error: each reader falls back.

import type { IndexSnapshot, RunInfo, Settings, TraySummary, UpdateInfo } from './records';

interface StartupGlobals {
  __KESTU_SETTINGS__?: Settings;
  __KESTU_SNAPSHOT__?: IndexSnapshot;
  __KESTU_RUN__?: RunInfo;
  __KESTU_UPDATE__?: UpdateInfo;
  __KESTU_TRAY__?: TraySummary;
}

function scope(): StartupGlobals | null {
  return typeof window === 'undefined' ? null : (window as unknown as StartupGlobals);
}

function read<K extends keyof StartupGlobals>(name: K): NonNullable<StartupGlobals[K]> | null {
  const value = scope()?.[name];
  return value === undefined || value === null || typeof value !== 'object' ? null : (value as NonNullable<StartupGlobals[K]>);
}

export const startupSettings = (): Settings | null => read('__KESTU_SETTINGS__');
export const startupRun = (): RunInfo | null => read('__KESTU_RUN__');
export const startupUpdate = (): UpdateInfo | null => read('__KESTU_UPDATE__');
export const startupTray = (): TraySummary | null => read('__KESTU_TRAY__');

/** The saved findings, read once: the global is deleted after use. */
export function takeSnapshot(): IndexSnapshot | null {
  const snapshot = read('__KESTU_SNAPSHOT__');
  const globals = scope();
  if (globals !== null) delete globals.__KESTU_SNAPSHOT__;
  return snapshot;
}
