// Start-up globals that the window's start-up script sets before any page
// script runs. A missing global is not an error: each reader falls back.

import type { IndexSnapshot, RunInfo, Settings, TraySummary, UpdateInfo } from './records';

interface StartupGlobals {
  __KESTU_SETTINGS__?: Settings;
  /** The window's start-up script brings it as JSON text, parsed when taken. */
  __KESTU_SNAPSHOT__?: IndexSnapshot | string;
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

/** JSON text's value, or undefined when it does not parse. */
function parsed(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

/**
 * The saved findings, read once: the global is deleted after use. JSON text
 * (as the window brings them) is parsed here, so its cost falls where the
 * findings are drawn.
 */
export function takeSnapshot(): IndexSnapshot | null {
  const globals = scope();
  const raw = globals?.__KESTU_SNAPSHOT__;
  if (globals !== null) delete globals.__KESTU_SNAPSHOT__;
  const value = typeof raw === 'string' ? parsed(raw) : raw;
  return value === undefined || value === null || typeof value !== 'object' ? null : (value as IndexSnapshot);
}
