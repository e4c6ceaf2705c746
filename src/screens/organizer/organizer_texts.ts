// The Organizer's texts: the confirmation's title and "stay" line, the
// result toast, the groups of a preview, the lines of the left-out list and
// whether a failed preview is mended in Settings. Pure functions.

import { countNoun, countText } from '../../lib/format';
import type { ApplySummary, OrganizerMove, Plan } from '../../lib/records';

/** The confirmation's title and, when files cannot move, the line above them. */
export function organizeTitles(plan: Pick<Plan, 'items' | 'blocked'>): { title: string; stay: string | null } {
  const t = plan.items.length;
  const b = plan.blocked.length;
  const n = t + b;
  if (b === 0) return { title: `Organize ${countNoun(t, 'file')}?`, stay: null };
  if (t > 0)
    return {
      title: `Organize ${countText(t)} of ${countNoun(n, 'file')}?`,
      stay: b === 1 ? "1 file can't move now and stays where it is:" : `${countNoun(b, 'file')} can't move now and stay where they are:`,
    };
  if (n === 1) return { title: "This file can't move now", stay: 'It stays where it is:' };
  return { title: `None of these ${countNoun(n, 'file')} can move now`, stay: 'Each stays where it is, for the reason next to it:' };
}

/** The toast after an organize: what moved, and what stayed for the most frequent reason. */
export function organizeResult(summary: Pick<ApplySummary, 'organized' | 'blocked'>): string {
  const moved = countNoun(summary.organized, 'file');
  const b = summary.blocked.length;
  if (b === 0) return `Moved ${moved} into folders. Undo in History.`;
  const counts = new Map<string, number>();
  for (const item of summary.blocked) counts.set(item.reason, (counts.get(item.reason) ?? 0) + 1);
  let top = '';
  let most = 0;
  for (const [reason, count] of counts)
    if (count > most) {
      top = reason;
      most = count;
    }
  const others = counts.size - 1;
  const r = others > 0 ? `${top}, and ${countNoun(others, 'other reason')}` : top;
  const s = b === 1 ? `${countNoun(b, 'file')} left where it is (${r})` : `${countNoun(b, 'file')} left where they are (${r})`;
  return summary.organized > 0 ? `Moved ${moved}; ${s}. Undo in History.` : `${s}.`;
}

export interface MoveGroup {
  group: string;
  moves: OrganizerMove[];
}

/** Moves grouped by destination folder, in order of first appearance. */
export function groupMoves(moves: readonly OrganizerMove[]): MoveGroup[] {
  const groups = new Map<string, OrganizerMove[]>();
  for (const move of moves) {
    const list = groups.get(move.group);
    if (list === undefined) groups.set(move.group, [move]);
    else list.push(move);
  }
  return [...groups].map(([group, list]) => ({ group, moves: list }));
}

/** The name a move lands under when it differs from its own (the core chose "(2)" and so on). */
export function newName(move: Pick<OrganizerMove, 'name' | 'to'>): string | null {
  if (move.to.endsWith(`/${move.name}`)) return null;
  const trimmed = move.to.replace(/\/+$/, '');
  return trimmed.slice(trimmed.lastIndexOf('/') + 1);
}

/** One line of the left-out list: its whole text, and its parts around the names shown. */
export interface LeftLine {
  reason: string;
  text: string;
  /** What follows the reason: " · {n}: " */
  count: string;
  /** The first six names. */
  names: string[];
  /** " and {k} more", or nothing. */
  rest: string;
}

/** One line per reason of the left-out list: "{reason} · {n}: {names}", six names at most. */
export function leftLines(left: readonly { name: string; reason: string }[]): LeftLine[] {
  const byReason = new Map<string, string[]>();
  for (const item of left) {
    const names = byReason.get(item.reason);
    if (names === undefined) byReason.set(item.reason, [item.name]);
    else names.push(item.name);
  }
  return [...byReason].map(([reason, all]) => {
    const count = ` · ${countText(all.length)}: `;
    const names = all.slice(0, 6);
    const rest = all.length > 6 ? ` and ${all.length - 6} more` : '';
    return { reason, text: reason + count + names.join(', ') + rest, count, names, rest };
  });
}

/**
 * Whether Settings can mend what kept a folder from a preview: only a folder
 * outside the scan area ("… Change it in Settings › Scan."). A missing or
 * unreadable folder is not changed there.
 */
export const settingsHelps = (error: string): boolean => error.includes('Change it in Settings › Scan.');
