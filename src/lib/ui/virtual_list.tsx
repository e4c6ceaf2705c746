// A virtualised list: only the rows near the visible part exist in the
// document, each at its place from the top (the rows' wrapper is as tall as
// all rows), so rows coming and going leave the others where they are and
// need no paint. Each row's height is reported by a resize observer after layout
// and kept by its key; rows not measured yet count with their estimate, and a
// report that matches what was counted draws nothing again. Items made from
// the last ones by edits (list_edit.ts) look up only the heights of the
// places put in, and new reports for the same items those of the rows drawn.
// The list is its own scrolling container. A row that comes
// into view while the rows stay the same (a scroll) shows its parts as they
// stand: their entrance animations, long over in a list drawn whole, never
// start, as the row is made with a mark its style answers. A list's first
// frames draw only the rows in view; the rows beyond (the overscan) come in a
// frame of their own once the new screen is painted, and when the list comes
// with a screen that slides in, once it has: while it slides, every frame
// paints the leaving screen and the new one whole.

import type { ComponentChildren, HTMLAttributes, TargetedUIEvent } from 'preact';
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { PUT_IN, sourcesFrom } from '../list_edit';
import { cssDurationMs } from '../motion';

export interface VirtualListHandle {
  /** Scrolls the least distance that brings row `index` fully into view. */
  scrollToIndex(index: number): void;
  element(): HTMLDivElement | null;
}

/** The rows in view when last drawn (first and last index, inclusive) and the rendered range (end exclusive). */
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

/**
 * Rendered ranges move in steps of this many rows, so most scroll frames
 * change nothing in the document: a fast scroll (a row or two a frame) draws
 * again once in a few frames, and each draw has the same fixed cost (the
 * list's render, its layout, the size reports) whatever the rows it adds.
 */
export const WINDOW_STEP = 6;

/** The height of the last list that reported one: the guess for the next list's view, before its own report. */
let lastViewHeight: number | null = null;

export function windowOf(offsets: Float64Array, count: number, top: number, height: number, overscan: number): ListWindow {
  if (count === 0) return { first: 0, last: -1, start: 0, end: 0 };
  const first = rowAt(offsets, count, top);
  const last = Math.max(first, rowAt(offsets, count, top + Math.max(0, height) - 0.5));
  const start = Math.max(0, Math.floor((first - overscan) / WINDOW_STEP) * WINDOW_STEP);
  const end = Math.min(count, Math.ceil((last + 1 + overscan) / WINDOW_STEP) * WINDOW_STEP);
  return { first, last, start, end };
}

const sameWindow = (a: ListWindow, b: ListWindow) => a.start === b.start && a.end === b.end;

/**
 * The tick boxes of a row made settled keep the state they came with (the
 * row's own mark drops its other parts' entrances, components.css), so that
 * ticking one later still pops. Set as the row enters the document, before
 * any style is computed, the marks keep those animations from being made at
 * all: made and then dropped (or read through the animations API), each
 * showing leaves WebKit holding memory for them.
 */
function settleChecks(row: Element) {
  for (const check of row.querySelectorAll('.check[data-state=on], .check[data-state=mixed]')) check.setAttribute('data-settled', check.getAttribute('data-state') ?? '');
}

/**
 * One row: its wrapper is watched for size changes while it is in the
 * document. A row made `settled` shows its parts (not itself, nor its first
 * child) as they stand for as long as it is in the document: their entrances
 * all end as the parts look without them.
 */
function Row({
  rowKey,
  index,
  top,
  observer,
  role,
  settled: arriving,
  children,
}: {
  rowKey: string;
  index: number;
  top: number;
  observer: ResizeObserver;
  role?: 'listitem';
  settled: boolean;
  children: ComponentChildren;
}) {
  const element = useRef<HTMLDivElement>(null);
  const [settled] = useState(arriving);
  useLayoutEffect(() => {
    const node = element.current;
    if (node === null) return;
    if (settled) settleChecks(node);
    observer.observe(node);
    return () => observer.unobserve(node);
  }, [observer]);
  return (
    <div ref={element} class="vrow" role={role} data-key={rowKey} data-index={index} data-settled={settled ? '' : undefined} style={{ top: `${top}px` }}>
      {children}
    </div>
  );
}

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
  // Until the list's first size report, the rows drawn are those of a view as tall as the last list's (or the window).
  const view = useRef({ top: 0, height: lastViewHeight ?? (typeof window === 'undefined' ? 0 : window.innerHeight) });
  const shown = useRef<ListWindow>({ first: 0, last: -1, start: 0, end: 0 });
  const offsetsRef = useRef(new Float64Array(1));
  const [measured, setMeasured] = useState(0);
  const [, redraw] = useState(0);
  const drawn = useRef<{ items: readonly R[]; keys: Set<string>; full: boolean } | null>(null);
  // The list's first frame draws only the rows in view; those beyond it (the overscan) come once it is painted.
  const [filled, fill] = useState(false);
  const scrolled = useRef(false);
  const reach = filled ? overscan : 0;
  // The heights the rows in the document were counted with, by key.
  const counted = useRef(new Map<string, number>());

  // Rows report their heights after layout; a height that differs from what was counted draws again.
  const rowObserver = useMemo(
    () =>
      new ResizeObserver((entries) => {
        let changed = false;
        for (const entry of entries) {
          const node = entry.target as HTMLElement;
          const key = node.dataset.key;
          if (key === undefined || !node.isConnected || node.classList.contains('is-ghost')) continue;
          const height = entry.borderBoxSize?.[0]?.blockSize ?? node.offsetHeight;
          const known = heights.current.get(key) ?? counted.current.get(key);
          heights.current.set(key, height);
          if (known === undefined || Math.abs(known - height) > 0.5) changed = true;
        }
        if (changed) setMeasured((n) => n + 1);
      }),
    [],
  );
  useEffect(() => () => rowObserver.disconnect(), [rowObserver]);

  const count = items.length;
  const lastOffsets = useRef<{ items: readonly R[]; offsets: Float64Array; measured: number } | null>(null);
  const offsets = useMemo(() => {
    const all = new Float64Array(count + 1);
    // Before any row reported its height, every row counts with its estimate (no key is made).
    const known = heights.current;
    const heightOf = (item: R) => (known.size === 0 ? estimate(item) : (known.get(itemKey(item)) ?? estimate(item)));
    const last = lastOffsets.current;
    // The same items with new reports: only rows in the document (the window last drawn) reported.
    if (last !== null && last.items === items && last.measured !== measured) {
      const before = last.offsets;
      const { start, end } = shown.current;
      for (let index = 0; index < count; index++) {
        all[index + 1] = all[index] + (index >= start && index < end ? heightOf(items[index]) : before[index + 1] - before[index]);
      }
      lastOffsets.current = { items, offsets: all, measured };
      return all;
    }
    // Items made from the last ones by edits (list_edit.ts) keep the heights of the places kept.
    const sources = last !== null && last.measured === measured ? sourcesFrom(items, last.items) : null;
    if (last !== null && sources !== null) {
      const before = last.offsets;
      for (let index = 0; index < count; index++) {
        const from = sources[index];
        all[index + 1] = all[index] + (from === PUT_IN ? heightOf(items[index]) : before[from + 1] - before[from]);
      }
    } else {
      for (let index = 0; index < count; index++) all[index + 1] = all[index] + heightOf(items[index]);
    }
    lastOffsets.current = { items, offsets: all, measured };
    return all;
  }, [items, measured]);
  offsetsRef.current = offsets;
  const reachRef = useRef(reach);
  reachRef.current = reach;
  const win = windowOf(offsets, count, view.current.top, view.current.height, reach);
  shown.current = win;
  const context = prepare(win);

  const update = () => {
    const next = windowOf(offsetsRef.current, offsetsRef.current.length - 1, view.current.top, view.current.height, reachRef.current);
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

  // The viewport's height, kept from its size reports (no layout is forced on
  // scroll). The first report comes after the first layout: read here, it
  // would lay out the whole new screen in the middle of drawing it, and the
  // rows would then be drawn a second time.
  useLayoutEffect(() => {
    const element = scroller.current;
    if (element === null) return;
    const observer = new ResizeObserver(() => {
      view.current = { top: element.scrollTop, height: element.clientHeight };
      if (view.current.height > 0) lastViewHeight = view.current.height;
      update();
    });
    observer.observe(element);
    return () => observer.disconnect();
  }, []);

  useLayoutEffect(() => {
    const keys = new Set<string>();
    for (let index = win.start; index < win.end; index++) keys.add(itemKey(items[index]));
    drawn.current = { items, keys, full: filled };
    afterRender?.();
  });

  // After the first paint, in a frame of its own; in a screen sliding in (the screen frame's `data-enter`), once it is in place.
  useEffect(() => {
    const sliding = scroller.current?.closest('[data-enter="1"], [data-enter="-1"]') != null;
    const wait = sliding ? cssDurationMs('--dur-fast') : 0;
    let frame: number | null = requestAnimationFrame(() => {
      frame = null;
      timer = setTimeout(() => fill(true), wait);
    });
    let timer: ReturnType<typeof setTimeout> | null = null;
    return () => {
      if (frame !== null) cancelAnimationFrame(frame);
      if (timer !== null) clearTimeout(timer);
    };
  }, []);

  const onScroll = (event: TargetedUIEvent<HTMLDivElement>) => {
    scrolled.current = true;
    view.current = { top: event.currentTarget.scrollTop, height: view.current.height };
    update();
  };

  // In a list each row is one of its items; the spacers and the rows' wrapper carry no role.
  const rowRole = rest.role === 'list' ? ('listitem' as const) : undefined;
  const rows: ComponentChildren[] = [];
  counted.current.clear();
  // Rows not drawn before among the same items came into view by a scroll; so did those the first frames left out once the list was scrolled.
  const before =
    drawn.current !== null && drawn.current.items === items && (drawn.current.full === filled || scrolled.current) ? drawn.current.keys : null;
  for (let index = win.start; index < win.end; index++) {
    const item = items[index];
    const key = itemKey(item);
    counted.current.set(key, offsets[index + 1] - offsets[index]);
    rows.push(
      <Row key={key} rowKey={key} index={index} top={offsets[index]} observer={rowObserver} role={rowRole} settled={before !== null && !before.has(key)}>
        {render(item, index, context)}
      </Row>,
    );
  }

  return (
    <div {...rest} ref={scroller} class={['vlist', 'scroll', extra ?? ''].filter(Boolean).join(' ')} onScroll={onScroll}>
      <div class="vlist-rows" style={{ height: `${offsets[count] + tail}px` }}>
        {rows}
      </div>
    </div>
  );
}
