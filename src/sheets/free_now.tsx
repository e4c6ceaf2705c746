// The free-now dialog: shortening the undo window would free some cleans at
// once; the opener (Settings or the first-run setup) shows this question and
// hears "keep" or "free". Free disables both buttons and from then on the
// dialog cannot be closed; the opener removes it when its save is done.

import { useState } from 'preact/hooks';
import { countNoun, sizeText } from '../lib/format';
import type { AutoFreeEntry, FreeAfter } from '../lib/records';
import { Glyph } from './glyphs';
import { SheetShell, ShellHead } from './sheet_shell';
import { dateTimeText, freeNowTexts } from './texts';

export type FreeNowAnswer = 'keep' | 'free';

export interface FreeNowDialogProps {
  /** The window set now and the one the user chose. */
  current: FreeAfter;
  chosen: FreeAfter;
  /** The cleans the chosen window would free at once (`auto_free_preview`). */
  due: readonly AutoFreeEntry[];
  onAnswer: (answer: FreeNowAnswer) => void;
  /** False fades the dialog out (the opener may also simply drop it). */
  open?: boolean;
}

export function FreeNowDialog({ current, chosen, due, onAnswer, open = true }: FreeNowDialogProps) {
  const [freeing, setFreeing] = useState(false);
  const texts = freeNowTexts(current, chosen, due, sizeText);
  const keep = () => {
    if (!freeing) onAnswer('keep');
  };
  return (
    <SheetShell kind="dialog" open={open} onClose={keep} labelledBy="free-now-title" class="free-now" testid="free-now">
      <ShellHead id="free-now-title" title={texts.title} />
      <div class="shell-body">
        <p class="shell-text" data-testid="free-now-question">
          {texts.lead}
          <strong>{texts.emphasis}</strong>.
        </p>
        <ul class="shell-list" aria-label="Cleans freed now">
          {due.map((entry) => (
            <li key={entry.id} class="shell-list-row">
              <span class="shell-list-main">{dateTimeText(entry.atMs)}</span>
              <span class="shell-list-aside num">{countNoun(entry.items, 'item')}</span>
              <span class="shell-list-size num">{sizeText(entry.bytes)}</span>
            </li>
          ))}
        </ul>
      </div>
      <footer class="shell-foot">
        <button type="button" class="btn btn-outline" disabled={freeing} onClick={keep} data-testid="free-now-keep">
          {texts.keep}
        </button>
        <button
          type="button"
          class="btn btn-danger"
          disabled={freeing}
          data-testid="free-now-free"
          onClick={() => {
            if (freeing) return;
            setFreeing(true);
            onAnswer('free');
          }}
        >
          <Glyph name="trash" size={14} />
          {texts.free}
        </button>
      </footer>
    </SheetShell>
  );
}

export default FreeNowDialog;
