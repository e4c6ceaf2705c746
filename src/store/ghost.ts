// The page's stores, made once per page: `ui_store` with its settings flow,
// the update store `useUpdates`, and the exit ghost.
//
//   create_store.ts   the external-store facility (one signal, selector hooks)
//   ui_store.ts       findings, totals, order, selection, screens, sheets
//   settings_flow.ts  loadSettings / saveSettings / reloadHistory
//   updates.ts        the update state and "Later"
//   prefs.ts          stored theme and motion, URL switches
//   ghost_out.ts      fading copies of leaving elements

import { startupSettings, startupUpdate } from '../lib/globals';
import { ipc } from '../lib/ipc';
import { createSettingsFlow } from './settings_flow';
import { initialMotion, initialTheme, pageSources } from '../lib/prefs';
import { createUiStore } from './ui_store';
import { createUpdateStore } from './updates';

const settings = startupSettings();
const sources = pageSources(settings);

export const ui_store = createUiStore({
  settings,
  theme: initialTheme(sources),
  motion: initialMotion(sources),
});

export const { loadSettings, saveSettings, reloadHistory } = createSettingsFlow(ui_store, () => ipc);

export const useUpdates = createUpdateStore(startupUpdate(), () => ipc, (text) => ui_store.showToast(text));
export const { setUpdateInfo, watchUpdates, checkUpdates, installUpdate, dismissUpdate } = useUpdates;

export { ghostOut } from './ghost_out';
export { rowsSwitch, themeSwitch } from '../lib/prefs';
export {
  entrySelection,
  isSelectable,
  riskRank,
  scopeBytes,
  scopeRisks,
  scopeValue,
  selectionState,
  type ScanStats,
  type UiState,
} from './ui_store';
