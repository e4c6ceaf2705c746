// The window's keyboard shortcuts: a key counts only with Command or Control
// held and Option (Alt) not held, compared in lower case.

import type { Screen } from '../lib/records';

export type Shortcut =
  | { kind: 'settings' }
  | { kind: 'perf-hud' }
  | { kind: 'scan'; wide: boolean }
  | { kind: 'section'; index: number };

export interface KeyPress {
  key: string;
  metaKey: boolean;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

/** The shortcut a key press means, or null; `sections` is how many sections exist. */
export function shortcutFor(press: KeyPress, sections: number): Shortcut | null {
  if (!(press.metaKey || press.ctrlKey) || press.altKey) return null;
  const key = press.key.toLowerCase();
  if (key === ',') return { kind: 'settings' };
  if (key === 'f' && press.shiftKey) return { kind: 'perf-hud' };
  if (key === 'l' && press.shiftKey) return { kind: 'scan', wide: true };
  if (key === 'r') return { kind: 'scan', wide: false };
  if (/^[1-8]$/.test(key)) {
    const index = Number(key) - 1;
    return index < sections ? { kind: 'section', index } : null;
  }
  return null;
}

/** Where "," goes: to Settings, or from Settings back to the screen it was opened from. */
export const settingsToggle = (screen: Screen, backTo: Screen): Screen => (screen === 'settings' ? backTo : 'settings');
