// Tick boxes over several items: their state, what pressing them does, and
// their summary and label texts. Protected items never count: they cannot be
// ticked. Used by the engine screens, the plan sheet and the organizer.

import { countNoun, countText, sizeText } from '../../lib/format';
import type { ScanItem, ScanSubItem } from '../../lib/records';
import type { CheckState } from '../../lib/ui/pieces';

export interface TickState {
  state: CheckState;
  n: number;
  of: number;
  bytes: number;
  ids: string[];
}

/** The items of several entries, for `tickState`. */
export const itemsOf = (entries: readonly ScanItem[]): ScanSubItem[] => entries.flatMap((entry) => entry.items);

/** What a box shows of its tick state (without the ids it would tick). */
export type TickCounts = Omit<TickState, 'ids'>;

/** The counts of `n` selected out of `of` selectable items with `bytes`. */
export function tickCounts(n: number, of: number, bytes: number): TickCounts {
  return { state: n === 0 ? false : n === of ? true : 'mixed', n, of, bytes };
}

type TickItem = Pick<ScanSubItem, 'id' | 'bytes' | 'risk'>;

function tickOver(each: (visit: (item: TickItem) => void) => void, selected: ReadonlySet<string>): TickState {
  const ids: string[] = [];
  let n = 0;
  let bytes = 0;
  each((item) => {
    if (item.risk === 'protected') return;
    ids.push(item.id);
    if (selected.has(item.id)) {
      n += 1;
      bytes += item.bytes;
    }
  });
  return { ...tickCounts(n, ids.length, bytes), ids };
}

export function tickState(items: readonly TickItem[], selected: ReadonlySet<string>): TickState {
  return tickOver((visit) => {
    for (const item of items) visit(item);
  }, selected);
}

/** `tickState` over the items of several entries, without gathering them first. */
export function entriesTick(entries: readonly ScanItem[], selected: ReadonlySet<string>): TickState {
  return tickOver((visit) => {
    for (const entry of entries) for (const item of entry.items) visit(item);
  }, selected);
}

/** A fully ticked box clears; any other ticks all. */
export function tickToggle(tick: TickState): { ids: string[]; on: boolean } {
  return { ids: tick.ids, on: tick.state !== true };
}

export function tickSummary(tick: TickCounts, noun = 'item'): string {
  const size = sizeText(tick.bytes);
  if (tick.state === true) return `${countNoun(tick.of, noun)} · ${size}`;
  return `${countText(tick.n)} of ${countNoun(tick.of, noun)} · ${size}`;
}

export function tickLabel(tick: TickCounts, noun = 'item'): string {
  if (tick.of === 0) return 'Nothing here can be ticked: Protected items are never offered';
  if (tick.state === true) return `Clear the ${countNoun(tick.n, noun)} ticked here`;
  return `Select all ${countNoun(tick.of, noun)} shown`;
}
