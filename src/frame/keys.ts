// The window's one key listener for the shortcuts.

import { rowsSwitch } from '../lib/prefs';
import { ui_store } from '../store/ghost';
import { startScan } from './flow';
import { WIDE_RESCAN_ROWS } from './scan_flow';
import { sections } from './sections';
import { settingsToggle, shortcutFor } from './shortcuts';

export function installShortcuts(): void {
  window.addEventListener('keydown', (event) => {
    const shortcut = shortcutFor(event, sections.length);
    if (shortcut === null) return;
    event.preventDefault();
    const { screen, backTo, perfHud } = ui_store.get();
    switch (shortcut.kind) {
      case 'settings':
        ui_store.setScreen(settingsToggle(screen, backTo));
        break;
      case 'perf-hud':
        ui_store.set({ perfHud: !perfHud });
        break;
      case 'scan':
        void startScan(shortcut.wide ? WIDE_RESCAN_ROWS : rowsSwitch(window.location.search), 'rescan');
        break;
      case 'section':
        ui_store.setScreen(sections[shortcut.index].screen);
        break;
    }
  });
}
