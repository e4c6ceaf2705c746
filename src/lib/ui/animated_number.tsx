// A number that counts to its new value on the shared frame loop, writing
// its text straight into the element instead of re-rendering the view.

import { useLayoutEffect, useRef } from 'preact/hooks';
import { animate, easeOutCubic } from '../frame_loop';
import { cssDurationMs, motionReduced } from '../motion';

export interface AnimatedNumberProps {
  value: number;
  format: (value: number) => string;
  duration?: number;
  class?: string;
}

export function AnimatedNumber({ value, format, duration, class: extra }: AnimatedNumberProps) {
  const element = useRef<HTMLSpanElement>(null);
  const shown = useRef<number | null>(null);
  const cancel = useRef<(() => void) | null>(null);

  useLayoutEffect(() => {
    const node = element.current;
    if (node === null) return;
    cancel.current?.();
    cancel.current = null;
    const from = shown.current;
    const length = duration ?? cssDurationMs('--dur-hero');
    if (from === null || from === value || motionReduced() || length <= 0) {
      shown.current = value;
      node.textContent = format(value);
      return;
    }
    cancel.current = animate(length, (progress) => {
      const current = progress >= 1 ? value : from + (value - from) * easeOutCubic(progress);
      shown.current = current;
      node.textContent = format(current);
    });
  }, [value, format, duration]);

  useLayoutEffect(() => () => cancel.current?.(), []);

  return <span ref={element} class={['num', extra ?? ''].filter(Boolean).join(' ')} />;
}
