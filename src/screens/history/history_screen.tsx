// The History screen: one card per applied plan, newest first, with what is
// still held in the quarantine and when auto-free frees it; Undo of a whole
// clean, Free now after a confirmation, and the core's one-time notice when
// the journal had to be rebuilt.

import { useEffect, useRef, useState } from 'preact/hooks';
import { Card, errorText, ipc, showFullTitle, sizeText, useClock } from '../../lib/app';
import type { JournalEntry, JournalItem } from '../../lib/records';
import { ShownName, ShownNames, ShownText, ShownTexts } from '../../lib/ui/shown_name';
import { VirtualList } from '../../lib/ui/virtual_list';
import { reloadHistory, ui_store } from '../../store/ghost';
import { undoApply } from '../../plan/undo';
import { Glyph } from '../../sheets/glyphs';
import { SheetShell, ShellHead } from '../../sheets/sheet_shell';
import { dateTimeText } from '../../sheets/texts';
import { autoFreeText, cardLineParts, cardUndoToast, deleteText, freeToast, heldItems, historySub, stateChips, stateWords } from './history_texts';
import './history.css';

const client = () => ipc;

/** `reloadHistory`, then the core's one-time notice (none when it fails). */
export async function loadHistoryWithNotice(): Promise<string | null> {
  await reloadHistory().catch(() => undefined);
  try {
    return await (await client()).historyNotice();
  } catch {
    return null;
  }
}

const ITEM_H = 44;
const OUTPUT_LINE_H = 16;
const itemEstimate = (item: JournalItem) => ITEM_H + (item.output.length > 0 ? Math.min(6, item.output.length) * OUTPUT_LINE_H + 16 : 0);

function ItemRow({ item, withState }: { item: JournalItem; withState: boolean }) {
  return (
    <div class="history-item" data-testid="history-item" data-state={item.state}>
      <div class="history-item-line">
        <span class="history-item-path selectable" onPointerEnter={showFullTitle}>
          <ShownName name={item.path} />
        </span>
        {withState && <span class="history-item-state">{stateWords[item.state]}</span>}
        <span class="history-item-size num">{sizeText(item.bytes)}</span>
      </div>
      {item.output.length > 0 && (
        <pre class="history-output selectable scroll" data-testid="history-output">
          <ShownTexts texts={item.output} separator={'\n'} foreign />
        </pre>
      )}
    </div>
  );
}

function ItemList({ items, label, withState = true }: { items: readonly JournalItem[]; label: string; withState?: boolean }) {
  return (
    <VirtualList
      class="history-items"
      role="list"
      aria-label={label}
      items={items}
      itemKey={(item) => item.id}
      estimate={itemEstimate}
      overscan={8}
      tail={0}
      prepare={() => null}
      render={(item) => <ItemRow item={item} withState={withState} />}
    />
  );
}

/** Chips that appear while the card is shown pop in; the first ones do not. */
function useNewKeys(keys: readonly string[]): (key: string) => boolean {
  const first = useRef<Set<string> | null>(null);
  if (first.current === null) first.current = new Set(keys);
  const known = first.current;
  return (key) => !known.has(key);
}

function DeleteDialog({ entry, onClose }: { entry: JournalEntry; onClose: () => void }) {
  const [busy, setBusy] = useState(false);
  const held = heldItems(entry);
  const confirm = async () => {
    setBusy(true);
    try {
      const summary = await (await client()).quarantineFree(entry.id);
      void reloadHistory().catch(() => undefined);
      ui_store.showToast(freeToast(summary));
      onClose();
    } catch (error) {
      ui_store.showToast(errorText(error));
      setBusy(false);
    }
  };
  return (
    <SheetShell kind="dialog" open onClose={() => !busy && onClose()} labelledBy="delete-title" testid="delete-dialog" initialFocus={() => document.querySelector<HTMLElement>('[data-testid=delete-cancel]')}>
      <ShellHead id="delete-title" title="Delete permanently?" />
      <div class="shell-body">
        <p class="shell-text">{deleteText(entry)}</p>
        <ItemList items={held} label="Items deleted for good" withState={false} />
      </div>
      <footer class="shell-foot delete-foot">
        {/* Deleting many files takes a while: the sweep the header shows while scanning says it is under way. */}
        {busy && <span class="scan-line" aria-hidden="true" data-testid="delete-busy" />}
        <button type="button" class="btn btn-outline" disabled={busy} onClick={onClose} data-testid="delete-cancel">
          Cancel
        </button>
        <button type="button" class="btn btn-danger" disabled={busy} onClick={() => void confirm()} data-testid="delete-confirm">
          <Glyph name="trash" size={14} />
          Delete permanently
        </button>
      </footer>
    </SheetShell>
  );
}

function HistoryCard({ entry, now }: { entry: JournalEntry; now: number }) {
  const settings = ui_store.use((state) => state.settings);
  const [open, setOpen] = useState(false);
  const [busy, setBusy] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const chips = stateChips(entry);
  const line = cardLineParts(entry);
  const countdown = autoFreeText(entry, settings, now);
  const isNew = useNewKeys([...chips.map((chip) => chip.state), ...(countdown === null ? [] : ['auto'])]);
  const held = entry.items.some((item) => item.state === 'quarantined');
  const undoable = held || entry.items.some((item) => item.state === 'moved');

  const undo = async () => {
    setBusy(true);
    const outcome = await undoApply(entry.id, client, reloadHistory);
    setBusy(false);
    ui_store.showToast('refused' in outcome ? outcome.refused : cardUndoToast(outcome.result));
  };

  return (
    <article class="card history-card" data-testid="history-card" data-id={entry.id}>
      <header class="history-card-head">
        <div class="history-card-text">
          <h2 class="history-card-title">{dateTimeText(entry.atMs)}</h2>
          <p class="history-card-line" data-testid="history-card-line">
            {line.head}
            <ShownNames names={line.projects} />
            {line.rest}
          </p>
        </div>
        <div class="history-card-actions">
          <button type="button" class="btn btn-ghost btn-sm" aria-expanded={open} onClick={() => setOpen(!open)} data-testid="history-items-button">
            {open ? 'Hide items' : 'Items'}
          </button>
          {undoable && (
            <button type="button" class="btn btn-outline btn-sm" disabled={busy} onClick={() => void undo()} data-testid="history-undo">
              <Glyph name="undo" size={14} />
              Undo
            </button>
          )}
          {held && (
            <button type="button" class="btn btn-danger btn-sm" disabled={busy} onClick={() => setConfirming(true)} data-testid="history-free">
              Free now
            </button>
          )}
        </div>
      </header>
      <div class="history-chips">
        {chips.map((chip) => (
          <span key={chip.state} class={['history-chip', `is-${chip.state}`, isNew(chip.state) ? 'is-new' : ''].filter(Boolean).join(' ')} data-testid="history-chip">
            {chip.text}
          </span>
        ))}
        {countdown !== null && (
          <span key="auto" class={isNew('auto') ? 'history-chip is-auto is-new' : 'history-chip is-auto'} data-testid="history-countdown">
            <Glyph name="clock" size={12} />
            {countdown}
          </span>
        )}
      </div>
      {open && <ItemList items={entry.items} label={`Items of the clean of ${dateTimeText(entry.atMs)}`} />}
      {confirming && <DeleteDialog entry={entry} onClose={() => setConfirming(false)} />}
    </article>
  );
}

export function HistoryScreen() {
  const history = ui_store.use((state) => state.history);
  // Until the core answers, an empty list says nothing: no "Nothing cleaned yet".
  const known = ui_store.use((state) => state.historyKnown);
  const now = useClock(15_000);
  const [notice, setNotice] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    void loadHistoryWithNotice().then((text) => {
      if (live && text !== null) setNotice(text);
    });
    return () => {
      live = false;
    };
  }, []);

  return (
    <section class="history-screen" data-testid="screen-history" aria-labelledby="title-history">
      <header class="screen-head">
        <div class="screen-head-text">
          <h1 class="screen-title" id="title-history">
            History
          </h1>
          <p class="screen-sub" data-testid="history-sub">
            {historySub(history)}
          </p>
        </div>
      </header>
      <div class="history-scroll scroll">
        {notice !== null && (
          <div class="card history-notice" role="status" data-testid="history-notice">
            <Glyph name="info" size={16} />
            <p>
              <ShownText text={notice} />
            </p>
          </div>
        )}
        {history.length === 0 ? (
          known && <Card class="history-empty">
            <span class="history-empty-mark" aria-hidden="true">
              <Glyph name="clock" size={28} />
            </span>
            <h2 class="history-empty-title">Nothing cleaned yet.</h2>
            <p class="history-empty-text">
              Cleaning moves items into Kestu's quarantine on this disk. Undo puts them back; they are freed after the time set in Settings, or when you press Free now.
            </p>
          </Card>
        ) : (
          <div class="history-cards" role="list" aria-label="Cleans, newest first">
            {history.map((entry) => (
              <div key={entry.id} role="listitem">
                <HistoryCard entry={entry} now={now} />
              </div>
            ))}
          </div>
        )}
      </div>
    </section>
  );
}

