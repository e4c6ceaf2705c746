// A virtualised list: only the rows near the visible part exist in the
// document. Each row is measured as it renders (its height is kept by key);
// rows not measured yet count with their estimate. The list is its own
// scrolling container.

import type { ComponentChildren, HTMLAttributes, TargetedUIEvent } from 'preact';
import { useLayoutEffect, useRef, useState } from 'preact/hooks';

export interface VirtualListHandle {
  /** Scrolls the least distance that brings row `index` fully into view. */
  scrollToIndex(index: number): void;
  element(): HTMLDivElement | null;
}

/** The rows in view (first and last index, inclusive) and the rendered range (end exclusive). */
export interface ListWindow {
  first: number;
  last: number;
  start: number;
  end: number;
}

export interface VirtualListProps<R, C> extends Omit<HTMLAttributes<HTMLDivElement>, 'children' | 'ref'> {
  items: readonly R[];
  itemKey: (item: R) => string;
  estimate: (item: R) => number;
  /** Called once per render with the window, before the rows render. */
  prepare: (window: ListWindow) => C;
  render: (item: R, index: number, context: C) => ComponentChildren;
  /** Extra rows beyond the view on each side. */
  overscan?: number;
  /** Space after the last row. */
  tail?: number;
  handle?: { current: VirtualListHandle | null };
  /** Runs after every render, once the rows are in the document. */
  afterRender?: () => void;
}

/** The first index whose row ends below `y`. */
function rowAt(offsets: Float64Array, count: number, y: number): number {
  let low = 0;
  let high = count;
  while (low < high) {
    const middle = (low + high) >>> 1;
    if (offsets[middle + 1] <= y) low = middle + 1;
    else high = middle;
  }
  return Math.min(low, Math.max(0, count - 1));
}

export function windowOf(offsets: Float64Array, count: number, top: number, height: number, overscan: number): ListWindow {
  if (count === 0) return { first: 0, last: -1, start: 0, end: 0 };
  const first = rowAt(offsets, count, top);
  const last = Math.max(first, rowAt(offsets, count, top + Math.max(0, height) - 0.5));
  return { first, last, start: Math.max(0, first - overscan), end: Math.min(count, last + 1 + overscan) };
}

const sameWindow = (a: ListWindow, b: ListWindow) => a.start === b.start && a.end === b.end && a.first === b.first && a.last === b.last;

export function VirtualList<R, C>({
  items,
  itemKey,
  estimate,
  prepare,
  render,
  overscan = 10,
  tail = 96,
  handle,
  afterRender,
  class: extra,
  ...rest
}: VirtualListProps<R, C>) {
  const heights = useRef(new Map<string, number>());
  const scroller = useRef<HTMLDivElement>(null);
  const rowsBox = useRef<HTMLDivElement>(null);
  const view = useRef({ top: 0, height: 0 });
  const shown = useRef<ListWindow>({ first: 0, last: -1, start: 0, end: 0 });
  const offsetsRef = useRef(new Float64Array(1));
  const [, redraw] = useState(0);

  const count = items.length;
  const offsets = new Float64Array(count + 1);
  for (let index = 0; index < count; index++) {
    const item = items[index];
    offsets[index + 1] = offsets[index] + (heights.current.get(itemKey(item)) ?? estimate(item));
  }
  offsetsRef.current = offsets;
  const win = windowOf(offsets, count, view.current.top, view.current.height, overscan);
  shown.current = win;
  const context = prepare(win);

  const update = () => {
    const next = windowOf(offsetsRef.current, offsetsRef.current.length - 1, view.current.top, view.current.height, overscan);
    if (!sameWindow(next, shown.current)) redraw((n) => n + 1);
  };

  if (handle !== undefined) {
    handle.current = {
      element: () => scroller.current,
      scrollToIndex(index) {
        const element = scroller.current;
        const all = offsetsRef.current;
        if (element === null || index < 0 || index >= all.length - 1) return;
        const top = element.scrollTop;
        const height = element.clientHeight;
        if (all[index] < top) element.scrollTop = all[index];
        else if (all[index + 1] > top + height) element.scrollTop = all[index + 1] - height;
        view.current = { top: element.scrollTop, height };
        update();
      },
    };
  }

  // The viewport's height, and rows measured again when the width changes.
  useLayoutEffect(() => {
    const element = scroller.current;
    if (element === null) return;
    view.current = { top: element.scrollTop, height: element.clientHeight };
    redraw((n) => n + 1);
    const observer = new ResizeObserver(() => {
      view.current = { top: element.scrollTop, height: element.clientHeight };
      redraw((n) => n + 1);
    });
    observer.observe(element);
    return () => observer.disconnect();
  }, []);

  // Measure what rendered; draw again when a height differs from what was counted.
  useLayoutEffect(() => {
    const box = rowsBox.current;
    if (box !== null) {
      let changed = false;
      for (const child of box.children) {
        const key = (child as HTMLElement).dataset.key;
        if (key === undefined || child.classList.contains('is-ghost')) continue;
        const height = (child as HTMLElement).offsetHeight;
        if (heights.current.get(key) !== height) {
          heights.current.set(key, height);
          changed = true;
        }
      }
      if (changed) redraw((n) => n + 1);
    }
    afterRender?.();
  });

  const onScroll = (event: TargetedUIEvent<HTMLDivElement>) => {
    const element = event.currentTarget;
    view.current = { top: element.scrollTop, height: element.clientHeight };
    update();
  };

  const rows: ComponentChildren[] = [];
  for (let index = win.start; index < win.end; index++) {
    const item = items[index];
    const key = itemKey(item);
    rows.push(
      <div class="vrow" key={key} data-key={key} data-index={index}>
        {render(item, index, context)}
      </div>,
    );
  }

  return (
    <div {...rest} ref={scroller} class={['vlist', 'scroll', extra ?? ''].filter(Boolean).join(' ')} onScroll={onScroll}>
      <div class="vlist-space" style={{ height: `${offsets[win.start]}px` }} />
      <div class="vlist-rows" ref={rowsBox}>
        {rows}
      </div>
      <div class="vlist-space" style={{ height: `${offsets[count] - offsets[win.end] + tail}px` }} />
    </div>
  );
}
