// The page's undo of a whole clean, shared by the plan sheet's summary and
// the History cards: the core's answer, or the text it refused with (its
// short "Not in History" said as a sentence), then the history is reloaded.

import { errorText } from '../lib/channel';
import type { IpcClient } from '../lib/client';
import type { UndoSummary } from '../lib/records';

export const NOT_IN_HISTORY = 'Nothing was put back: this clean is no longer in History.';

export type UndoOutcome = { result: UndoSummary } | { refused: string };

export async function undoApply(applyId: number, client: () => Promise<IpcClient>, reloadHistory: () => Promise<void>): Promise<UndoOutcome> {
  let outcome: UndoOutcome;
  try {
    outcome = { result: await (await client()).undo(applyId, null) };
  } catch (error) {
    const text = errorText(error);
    outcome = { refused: text === 'Not in History' ? NOT_IN_HISTORY : text };
  }
  void reloadHistory().catch(() => undefined);
  return outcome;
}
