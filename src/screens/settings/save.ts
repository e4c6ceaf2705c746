// Saving one change from the Settings screen or the setup: the next record
// is built from the settings held at the moment of the change, so quick
// changes build on each other; a failure shows as a toast.

import type { Settings } from '../../lib/records';
import { saveSettings, ui_store } from '../../store/ghost';

/** Answers whether the save went through. */
export async function saveChange(change: (settings: Settings) => Settings, freeNow: number[] = []): Promise<boolean> {
  const current = ui_store.get().settings;
  if (current === null) return false;
  const failure = await saveSettings(change(current), freeNow);
  if (failure !== null) ui_store.showToast(failure);
  return failure === null;
}
