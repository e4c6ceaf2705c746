// The picture of a finding group: its icon image once `icons_get` has
// answered for its path, else (except at the small size) a tile with its
// monogram. Icon images are data URLs and are shown only through <img>.

import { useEffect } from 'preact/hooks';
import { ipc } from '../../lib/ipc';
import type { ScanItem } from '../../lib/records';
import { ui_store } from '../../store/ghost';
import { monogram, monogramName } from './entry';
import { createIconLoader } from './icons';

const loader = createIconLoader({
  fetch: async (paths) => (await ipc).iconsGet(paths),
  merge: (icons) => ui_store.set((state) => ({ icons: { ...state.icons, ...icons } })),
});

/** Asks for the icon of `path` with the next batch of requests. */
export const requestIcon = (path: string | null | undefined): void => loader.request(path);

export type IconSize = 'large' | 'normal' | 'small';

export function EntryIcon({ entry, size = 'normal' }: { entry: ScanItem; size?: IconSize }) {
  const path = entry.icon;
  const url = ui_store.use((state) => (path ? state.icons[path] : undefined));
  useEffect(() => requestIcon(path), [path]);
  if (url !== undefined) return <img class={`entry-icon is-${size}`} src={url} alt="" draggable={false} />;
  if (size === 'small') return null;
  return (
    <span class={`entry-icon entry-monogram is-${size}`} aria-hidden="true">
      {monogram(monogramName(entry))}
    </span>
  );
}
