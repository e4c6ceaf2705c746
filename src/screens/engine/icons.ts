// Entry icons are asked for in batches: every path that was asked for within
// 30 ms goes to `icons_get` in one call, and no path is asked for twice in
// the life of the page, whether it was answered or not.

export const ICON_WAIT_MS = 30;

export interface IconLoaderDeps {
  fetch: (paths: string[]) => Promise<Record<string, string>>;
  merge: (icons: Record<string, string>) => void;
  setTimer?: (run: () => void, ms: number) => unknown;
}

export function createIconLoader({ fetch, merge, setTimer = (run, ms) => setTimeout(run, ms) }: IconLoaderDeps) {
  const asked = new Set<string>();
  let waiting: string[] = [];
  let pending = false;

  const send = () => {
    pending = false;
    const paths = waiting;
    waiting = [];
    fetch(paths).then(
      (icons) => {
        const answered = Object.entries(icons).filter(([path, url]) => asked.has(path) && typeof url === 'string' && url.startsWith('data:'));
        if (answered.length > 0) merge(Object.fromEntries(answered));
      },
      () => undefined,
    );
  };

  return {
    /** Asks for the icon of `path` with the next batch; empty and known paths are ignored. */
    request(path: string | null | undefined): void {
      if (!path || asked.has(path)) return;
      asked.add(path);
      waiting.push(path);
      if (pending) return;
      pending = true;
      setTimer(send, ICON_WAIT_MS);
    },
  };
}
