// Small view hooks shared by the screens.

import { useEffect, useRef, useState } from 'preact/hooks';

/** The current time, refreshed every `interval` ms. */
export function useClock(interval = 15_000): number {
  const [now, setNow] = useState(Date.now);
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), interval);
    return () => clearInterval(timer);
  }, [interval]);
  return now;
}

/**
 * The time of each render, for texts that name the current minute: the view
 * is drawn again as each new minute begins, so what it names stays right for
 * as long as it is shown.
 */
export function useMinuteClock(): number {
  const [, setMinute] = useState(0);
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout>;
    const arm = () => {
      timer = setTimeout(
        () => {
          setMinute(Math.floor(Date.now() / 60_000));
          arm();
        },
        60_000 - (Date.now() % 60_000),
      );
    };
    arm();
    return () => clearTimeout(timer);
  }, []);
  return Date.now();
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

/**
 * `value`, but while `ms` is above 0 it changes at most once per `ms`: a
 * newer value waits for the rest of the interval (the last one always lands).
 */
export function useThrottled<T>(value: T, ms: number): T {
  const [shown, setShown] = useState(value);
  const last = useRef(0);
  const latest = useRef(value);
  latest.current = value;
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => {
    if (Object.is(value, shown)) return;
    const wait = ms <= 0 ? 0 : last.current + ms - Date.now();
    if (wait <= 0) {
      last.current = Date.now();
      setShown(value);
      return;
    }
    if (timer.current !== null) return;
    timer.current = setTimeout(() => {
      timer.current = null;
      last.current = Date.now();
      setShown(() => latest.current);
    }, wait);
  }, [value, ms]);
  useEffect(() => () => {
    if (timer.current !== null) clearTimeout(timer.current);
  }, []);
  return ms <= 0 ? value : shown;
}
