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

export function tickState(items: readonly Pick<ScanSubItem, 'id' | 'bytes' | 'risk'>[], selected: ReadonlySet<string>): TickState {
  const ids: string[] = [];
  let n = 0;
  let bytes = 0;
  for (const item of items) {
    if (item.risk === 'protected') continue;
    ids.push(item.id);
    if (selected.has(item.id)) {
      n += 1;
      bytes += item.bytes;
    }
  }
  const of = ids.length;
  const state: CheckState = n === 0 ? false : n === of ? true : 'mixed';
  return { state, n, of, bytes, ids };
}

/** A fully ticked box clears; any other ticks all. */
export function tickToggle(tick: TickState): { ids: string[]; on: boolean } {
  return { ids: tick.ids, on: tick.state !== true };
}

export function tickSummary(tick: TickState, noun = 'item'): string {
  const size = sizeText(tick.bytes);
  if (tick.state === true) return `${countNoun(tick.of, noun)} · ${size}`;
  return `${countText(tick.n)} of ${countNoun(tick.of, noun)} · ${size}`;
}

export function tickLabel(tick: TickState, noun = 'item'): string {
  if (tick.of === 0) return 'Nothing here can be ticked: Protected items are never offered';
  if (tick.state === true) return `Clear the ${countNoun(tick.n, noun)} ticked here`;
  return `Select all ${countNoun(tick.of, noun)} shown`;
}
