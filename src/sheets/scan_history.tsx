// The scan history sheet: every full scan written down, newest first, one
// row open at a time with the shares of its time and its facts. The records
// come from the Settings card that opened it; the sheet reads nothing itself.
// Shown while the store's `historyOpen` is set; closing clears it.

import { useState } from 'preact/hooks';
import { isMac, machineWord, menuBarWord, sizeText } from '../lib/app';
import type { ScanRecord } from '../lib/records';
import { ShownName, ShownText } from '../lib/ui/shown_name';
import { VirtualList } from '../lib/ui/virtual_list';
import { ui_store } from '../store/ghost';
import { SheetShell, ShellHead } from './sheet_shell';
import { askedNote, durationText, filesCell, outcomeWord, recordDate, scanFacts, scanHistoryLead, timeShares, triggerWords } from './texts';
import './scan_history.css';

const SHARE_COLOURS = ['--chart-1', '--chart-2', '--chart-3', '--surface-3'];
const TRIGGERS = triggerWords(menuBarWord);

function RecordRow({ record, records, open, onToggle }: { record: ScanRecord; records: readonly ScanRecord[]; open: boolean; onToggle: () => void }) {
  const note = open ? null : askedNote(record, isMac);
  return (
    <div class={open ? 'scan-row is-open' : 'scan-row'} data-testid="scan-row">
      <button type="button" class="scan-row-head scan-grid" aria-expanded={open} onClick={onToggle}>
        <span class="num">{recordDate(record.startedAt)}</span>
        <span>{TRIGGERS[record.startedBy] ?? <ShownName name={record.startedBy} />}</span>
        <span class="num">{durationText(record.ms.total)}</span>
        <span class="num">{filesCell(record)}</span>
        <span>
          <span class={`scan-outcome is-${record.ended}`}>{outcomeWord(record.ended) ?? <ShownName name={record.ended} />}</span>
        </span>
      </button>
      {note !== null && <p class="scan-row-note">{note}</p>}
      {open && (
        <div class="scan-row-body">
          <div class="scan-shares" role="img" aria-label={timeShares(record).map((part) => `${part.label} ${durationText(part.ms)}`).join(', ')}>
            {timeShares(record).map((part, index) => (
              <span key={part.label} title={`${part.label}: ${durationText(part.ms)}`} style={{ width: `${part.share * 100}%`, background: `var(${SHARE_COLOURS[index]})` }} />
            ))}
          </div>
          <p class="scan-share-legend" aria-hidden="true">
            {timeShares(record).map((part, index) => (
              <span key={part.label}>
                <span class="scan-swatch" style={{ background: `var(${SHARE_COLOURS[index]})` }} />
                {part.label}
              </span>
            ))}
          </p>
          <dl class="scan-facts" data-testid="scan-facts">
            {scanFacts(record, records, sizeText, isMac).map((fact) => (
              <div key={fact.label} class="scan-fact">
                <dt>{fact.label}</dt>
                <dd class="num">
                  <ShownText text={fact.value} />
                </dd>
              </div>
            ))}
          </dl>
        </div>
      )}
    </div>
  );
}

export function ScanHistorySheet({ records }: { records: readonly ScanRecord[] }) {
  const open = ui_store.use((state) => state.historyOpen);
  const [openAt, setOpenAt] = useState<number | null>(records[0]?.startedAt ?? null);
  const [copied, setCopied] = useState(false);
  const close = () => ui_store.set({ historyOpen: false });
  const copy = () => {
    try {
      const clipboard = navigator.clipboard;
      if (clipboard === undefined) return;
      clipboard.writeText(JSON.stringify(records, null, 2)).then(
        () => setCopied(true),
        () => undefined,
      );
    } catch {
      // A refused clipboard leaves the note as it was.
    }
  };
  return (
    <SheetShell kind="sheet" open={open} onClose={close} labelledBy="scan-history-title" class="scan-history-sheet" testid="scan-history">
      <ShellHead id="scan-history-title" title="Scan history" sub={scanHistoryLead(records.length)} onClose={close} />
      {records.length > 0 && (
        <div class="scan-grid scan-columns" aria-hidden="true">
          <span>When</span>
          <span>Started by</span>
          <span>Time</span>
          <span>Files</span>
          <span>Ended</span>
        </div>
      )}
      <div class="shell-body scan-history-body">
        {records.length > 0 && (
          <VirtualList
            class="scan-list"
            role="list"
            aria-label="Scans, newest first"
            items={records}
            itemKey={(record) => `${record.startedAt}:${record.endedAt}`}
            estimate={(record) => (record.startedAt === openAt ? 320 : 44)}
            overscan={8}
            tail={8}
            prepare={() => null}
            render={(record) => (
              <RecordRow
                record={record}
                records={records}
                open={record.startedAt === openAt}
                onToggle={() => setOpenAt(record.startedAt === openAt ? null : record.startedAt)}
              />
            )}
          />
        )}
      </div>
      <footer class="shell-foot">
        <span class="shell-foot-note" data-testid="scan-history-note">
          {copied ? 'Copied as JSON.' : `Kept on ${machineWord} only.`}
        </span>
        <button type="button" class="btn btn-outline" disabled={records.length === 0} onClick={copy}>
          Copy
        </button>
        <button type="button" class="btn btn-ink" onClick={close}>
          Done
        </button>
      </footer>
    </SheetShell>
  );
}

export default ScanHistorySheet;
