// A view loaded on demand: the module is imported the first time the view
// is drawn and kept for the page's life; until it arrives nothing shows.

import type { ComponentType, FunctionComponent } from 'preact';
import { useEffect, useState } from 'preact/hooks';

export function lazyView<P extends object>(load: () => Promise<ComponentType<P>>): FunctionComponent<P> {
  let loaded: ComponentType<P> | null = null;
  let loading: Promise<ComponentType<P>> | null = null;
  return function Lazy(props: P) {
    const [, redraw] = useState(0);
    useEffect(() => {
      if (loaded !== null) return;
      let live = true;
      loading ??= load().then((view) => (loaded = view));
      loading.then(
        () => live && redraw((n) => n + 1),
        () => {
          loading = null;
        },
      );
      return () => {
        live = false;
      };
    }, []);
    const View = loaded;
    return View === null ? null : <View {...props} />;
  };
}
