// The settings flow every screen uses: load, save at once with the whole
// record (rolled back on failure), and reloading the clean history.

import { errorText } from '../lib/channel';
import type { IpcClient } from '../lib/client';
import { normaliseMotion } from '../lib/motion';
import type { Settings } from '../lib/records';
import type { UiState, UiStore } from './ui_store';

const viewFields = (settings: Settings): Partial<UiState> => ({
  settings,
  theme: settings.theme,
  motion: normaliseMotion(settings.motion),
  live: settings.live,
});

export function createSettingsFlow(store: UiStore, client: () => Promise<IpcClient>) {
  const reloadHistory = async (): Promise<void> => {
    const history = await (await client()).historyList();
    if (Array.isArray(history)) store.set({ history });
  };

  return {
    reloadHistory,

    /** settings_get into the store; a failure leaves the state as it was. */
    async loadSettings(): Promise<void> {
      let reply;
      try {
        reply = await (await client()).settingsGet();
      } catch {
        return;
      }
      const { setupShow, setupSeen } = store.get();
      store.set({
        settingsInfo: reply,
        ...viewFields(reply.settings),
        setupShow: setupShow || (!reply.settings.setupDone && !setupSeen),
      });
    },

    /** Shows the next settings at once and saves them; answers the failure text, or null. */
    async saveSettings(next: Settings, freeNow: number[] = []): Promise<string | null> {
      const previous = store.get().settings;
      store.set(viewFields(next));
      try {
        const reply = await (await client()).settingsSet(next, freeNow);
        store.set({ settingsInfo: reply, ...viewFields(reply.settings) });
        if (freeNow.length > 0) void reloadHistory().catch(() => undefined);
        return null;
      } catch (error) {
        if (previous !== null) store.set(viewFields(previous));
        return errorText(error);
      }
    },
  };
}
