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
  // Saves overlap when the user changes two things quickly. Only the newest
  // save decides what shows: an older save's reply or failure must not undo
  // a newer change on screen. A failure goes back to the last settings the
  // native side confirmed.
  let saves = 0;
  let pending = 0;
  let confirmed: Settings | null = null;

  const reloadHistory = async (): Promise<void> => {
    const history = await (await client()).historyList();
    if (Array.isArray(history)) store.set({ history, historyKnown: true });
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
      if (pending > 0) {
        store.set({ settingsInfo: reply });
        return;
      }
      confirmed = reply.settings;
      store.set({
        settingsInfo: reply,
        ...viewFields(reply.settings),
        setupShow: setupShow || (!reply.settings.setupDone && !setupSeen),
      });
    },

    /** Shows the next settings at once and saves them; answers the failure text, or null. */
    async saveSettings(next: Settings, freeNow: number[] = []): Promise<string | null> {
      const previous = store.get().settings;
      if (pending === 0) confirmed = previous;
      const mine = ++saves;
      pending += 1;
      store.set(viewFields(next));
      try {
        const reply = await (await client()).settingsSet(next, freeNow);
        confirmed = reply.settings;
        store.set(mine === saves ? { settingsInfo: reply, ...viewFields(reply.settings) } : { settingsInfo: reply });
        if (freeNow.length > 0) void reloadHistory().catch(() => undefined);
        return null;
      } catch (error) {
        if (mine === saves && confirmed !== null) store.set(viewFields(confirmed));
        return errorText(error);
      } finally {
        pending -= 1;
      }
    },
  };
}
