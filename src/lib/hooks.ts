// Small view hooks shared by the screens.

import { useEffect, useState } from 'preact/hooks';

/** The current time, refreshed every `interval` ms. */
export function useClock(interval = 15_000): number {
  const [now, setNow] = useState(Date.now);
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), interval);
    return () => clearInterval(timer);
  }, [interval]);
  return now;
}

/** True while the view is at least as wide as the width in style variable `name`. */
export function useBreakpoint(name: string): boolean {
  const query = () => {
    const width = getComputedStyle(document.documentElement).getPropertyValue(name).trim();
    return width === '' ? null : window.matchMedia(`(min-width: ${width})`);
  };
  const [wide, setWide] = useState(() => query()?.matches ?? true);
  useEffect(() => {
    const list = query();
    if (list === null) return;
    const update = () => setWide(list.matches);
    update();
    list.addEventListener('change', update);
    return () => list.removeEventListener('change', update);
  }, [name]);
  return wide;
}
