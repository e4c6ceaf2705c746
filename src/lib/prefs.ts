// The page's own preferences: the two stored choices (written by the browser
// mock, read by the page), the URL switches, and the initial theme and motion.

import { normaliseMotion } from './motion';
import type { Motion, Settings, Theme } from './records';

export const THEME_KEY = 'kestu.theme';
export const MOTION_KEY = 'kestu.motion';
export const ROWS_CAP = 50_000;

export interface PrefSources {
  hasWindow: boolean;
  settings: Settings | null;
  search: string;
  storage: Pick<Storage, 'getItem'> | null;
}

function stored(storage: PrefSources['storage'], key: string): string | null {
  try {
    return storage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

function switchValue(search: string, name: string): string | null {
  try {
    return new URLSearchParams(search).get(name);
  } catch {
    return null;
  }
}

export function storedTheme(storage: PrefSources['storage']): Theme {
  const word = stored(storage, THEME_KEY);
  return word === 'light' || word === 'dark' ? word : 'system';
}

/** The "rows" switch: a positive number capped at 50,000, else 0. */
export function rowsSwitch(search: string): number {
  const value = Number(switchValue(search, 'rows'));
  return Number.isFinite(value) && value > 0 ? Math.min(Math.floor(value), ROWS_CAP) : 0;
}

/** The panel page's "theme" switch. */
export function themeSwitch(search: string): Theme {
  const word = switchValue(search, 'theme');
  return word === 'light' || word === 'dark' ? word : 'system';
}

export function initialTheme({ settings, storage }: PrefSources): Theme {
  if (settings !== null) return settings.theme;
  return storedTheme(storage);
}

export function initialMotion({ hasWindow, settings, search, storage }: PrefSources): Motion {
  if (!hasWindow) return 'system';
  if (settings !== null) return normaliseMotion(settings.motion);
  const fromUrl = switchValue(search, 'motion');
  return normaliseMotion(fromUrl ?? stored(storage, MOTION_KEY));
}

/** The sources of a page that runs in a window or a browser tab. */
export function pageSources(settings: Settings | null): PrefSources {
  const hasWindow = typeof window !== 'undefined';
  let storage: Storage | null = null;
  try {
    storage = hasWindow ? window.localStorage : null;
  } catch {
    storage = null;
  }
  return { hasWindow, settings, search: hasWindow ? window.location.search : '', storage };
}
