// The History screen's words and texts: item states, a card's line and
// chips, the auto-free countdown and the toasts of Undo and Free now. Pure
// functions.

import { countNoun, sizeText } from '../../lib/format';
import type { FreeSummary, ItemState, JournalEntry, JournalItem, Settings, UndoSummary } from '../../lib/records';
import { freeAfterHours } from '../../lib/types';

export const stateWords: Record<ItemState, string> = {
  quarantined: 'In quarantine',
  restored: 'Put back',
  freed: 'Freed',
  ran: 'Ran command',
  moved: 'Organized',
};

/** The order of a card's chips. */
export const STATE_ORDER: readonly ItemState[] = ['quarantined', 'moved', 'restored', 'freed', 'ran'];

const HOUR = 3_600_000;

const sum = (items: readonly JournalItem[]) => items.reduce((total, item) => total + item.bytes, 0);

/** The items of an entry still held in the quarantine. */
export const heldItems = (entry: JournalEntry): JournalItem[] => entry.items.filter((item) => item.state === 'quarantined');

/** "{n action} · {size} held in quarantine", or the empty screen's line. */
export function historySub(history: readonly JournalEntry[]): string {
  if (history.length === 0) return 'Everything Kestu moves shows up here, with Undo.';
  const held = history.reduce((total, entry) => total + sum(heldItems(entry)), 0);
  return `${countNoun(history.length, 'action')} · ${sizeText(held)} held in quarantine`;
}

/** A card's line in parts: "{n item} · {size} · ", the first three distinct projects, and " and {k} more" or nothing. */
export function cardLineParts(entry: JournalEntry): { head: string; projects: string[]; rest: string } {
  const projects = [...new Set(entry.items.map((item) => item.project))];
  return {
    head: `${countNoun(entry.items.length, 'item')} · ${sizeText(sum(entry.items))} · `,
    projects: projects.slice(0, 3),
    rest: projects.length > 3 ? ` and ${projects.length - 3} more` : '',
  };
}

/** "{n item} · {size} · {projects}", with the first three distinct projects and " and {k} more". */
export function cardLine(entry: JournalEntry): string {
  const { head, projects, rest } = cardLineParts(entry);
  return head + projects.join(', ') + rest;
}

/** One chip per state present among the items, in the chips' order. */
export function stateChips(entry: JournalEntry): { state: ItemState; text: string }[] {
  return STATE_ORDER.flatMap((state) => {
    const items = entry.items.filter((item) => item.state === state);
    return items.length === 0 ? [] : [{ state, text: `${stateWords[state]} · ${sizeText(sum(items))}` }];
  });
}

/** When auto-free frees this clean, or when it did; null when it never will by itself. */
export function autoFreeText(entry: JournalEntry, settings: Settings | null, now: number): string | null {
  if (entry.freedAutoAt !== undefined && entry.freedAutoAt !== null)
    return `Freed automatically ${new Date(entry.freedAutoAt).toLocaleDateString(undefined, { month: 'short', day: 'numeric' })}`;
  if (settings === null) return null;
  const hours = freeAfterHours[settings.freeAfter];
  if (hours === null || hours === undefined || heldItems(entry).length === 0) return null;
  const remaining = Math.max(entry.atMs, settings.autoFreeSince ?? 0) + hours * HOUR - now;
  if (remaining <= 0) return 'Frees on the next check';
  if (remaining >= HOUR) return `Frees in ${Math.floor(remaining / HOUR)} h`;
  return `Frees in ${Math.max(1, Math.ceil(remaining / 60_000))} min`;
}

/** The toast after an Undo from a card. */
export function cardUndoToast(summary: UndoSummary): string {
  const restored = countNoun(summary.restored, 'item');
  if (summary.skipped.length > 0) return `Put back ${restored}; ${summary.skipped[0].reason.toLowerCase()} for ${countNoun(summary.skipped.length, 'item')}.`;
  return `Put back ${restored} (${sizeText(summary.restoredBytes)}).`;
}

/**
 * The toast after Free now. It names the bytes of the items freed, the figure
 * the card's "Freed" chip adds up, so both read the same; the disk's own
 * change (which other programs move too) only stands in when that is 0.
 */
export function freeToast(summary: FreeSummary): string {
  if (summary.failed.length > 0)
    return `Freed ${countNoun(summary.freedItems, 'item')}; ${countNoun(summary.failed.length, 'item')} couldn't be deleted: see History.`;
  return `Freed ${sizeText(summary.freedBytes > 0 ? summary.freedBytes : Math.max(0, summary.diskDelta))} of disk space.`;
}

/** The command that brings an item back, when its journal record names one. */
const restoreOf = (item: JournalItem): string | null => (typeof item.restore === 'string' && item.restore.trim() !== '' ? item.restore : null);

/**
 * The confirmation's sentence for the held items of a clean. That the folders
 * rebuild with their commands is said only when every held item has one: an
 * emulator image or an app's cache has none.
 */
export function deleteText(entry: JournalEntry): string {
  const held = heldItems(entry);
  const rebuild = held.length > 0 && held.every((item) => restoreOf(item) !== null);
  return `${countNoun(held.length, 'item')} (${sizeText(sum(held))}) will be deleted from Kestu's quarantine. This cannot be undone. Your projects are not touched${rebuild ? '; these folders rebuild with their commands' : ''}.`;
}
