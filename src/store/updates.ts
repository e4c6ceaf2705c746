// The update store: the update state as the page sees it and whether the
// user put the banner off with "Later".

import { errorText } from '../lib/channel';
import type { IpcClient } from '../lib/client';
import type { UpdateInfo } from '../lib/records';
import { createStore } from './create_store';

export interface UpdateState {
  info: UpdateInfo | null;
  later: boolean;
}

/** Two states name the same update: the same ready version and the same problem message. */
function sameUpdate(a: UpdateInfo | null, b: UpdateInfo | null): boolean {
  return (
    (a?.ready?.version ?? null) === (b?.ready?.version ?? null) &&
    (a?.problem?.message ?? null) === (b?.problem?.message ?? null)
  );
}

export function createUpdateStore(
  initial: UpdateInfo | null,
  client: () => Promise<IpcClient>,
  showToast: (text: string) => void,
) {
  const store = createStore<UpdateState>({ info: initial, later: false });
  let watching = false;

  const setUpdateInfo = (info: UpdateInfo) => {
    const { info: old, later } = store.get();
    store.set({ info, later: later && sameUpdate(old, info) });
  };

  return Object.assign(store, {
    setUpdateInfo,

    /** Once per page: fetch the state when none is held, then follow "update://state". */
    async watchUpdates(): Promise<void> {
      if (watching) return;
      watching = true;
      const ipc = await client();
      if (store.get().info === null) setUpdateInfo(await ipc.updateGet());
      await ipc.onUpdate(setUpdateInfo);
    },

    /** A user check; a failure is the caller's. */
    async checkUpdates(): Promise<void> {
      setUpdateInfo(await (await client()).updateCheck());
    },

    async installUpdate(): Promise<void> {
      try {
        await (await client()).updateInstall();
      } catch (error) {
        showToast(errorText(error));
      }
    },

    dismissUpdate() {
      store.set({ later: true });
    },
  });
}

export type UpdateStore = ReturnType<typeof createUpdateStore>;
