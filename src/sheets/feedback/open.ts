// Opening the feedback sheet for a kind: the draft is the existing one with
// that kind, or a new empty one.

import { ui_store } from '../../store/ghost';
import { draftFor, type FeedbackKind } from './feedback';

export function openFeedback(kind: FeedbackKind): void {
  ui_store.set({ feedbackOpen: kind, feedbackDraft: draftFor(ui_store.get().feedbackDraft, kind) });
}
