// What the panel card says for a summary at a given time: a pure record the
// component draws, so every case can be checked without a page.

import { agoText, countNoun, countText, sizeParts, sizeText } from '../lib/format';
import type { Risk, TrayAction, TraySummary } from '../lib/records';

export type PanelTone = 'scanning' | 'fresh' | 'old';

export interface PanelRow {
  risk: Risk;
  bytes: string;
  items: string;
  action: TrayAction;
}

export interface PanelView {
  status: string;
  tone: PanelTone;
  number: [string, string] | null;
  headline: string;
  caption: string;
  stale: boolean;
  disk: string | null;
  rows: PanelRow[];
  primary: { action: TrayAction; label: string };
  showOpen: boolean;
  scan: { label: string; disabled: boolean };
  spoken: string;
}

const rowAction = (risk: Risk): TrayAction => (risk === 'safe' ? 'open_safe' : risk === 'your_call' ? 'open_call' : 'open_all');

export function panelView(s: TraySummary, now: number): PanelView {
  const free = Math.max(0, s.disk.totalBytes - s.disk.usedBytes);
  const ago = agoText(s.scannedAtMs, now);
  const known = s.source !== 'none';
  const review = s.primary === 'review';

  let status = '';
  let number: [string, string] | null = null;
  let headline: string;
  let caption: string;
  if (s.source === 'this_run' && s.canGoBytes > 0) {
    status = `Scanned ${ago}`;
    number = sizeParts(s.canGoBytes);
    headline = 'can go now';
    caption =
      s.attention === 'low_disk'
        ? `${s.disk.name} has ${sizeText(free)} free. Nothing moves until you review a plan.`
        : 'Safe items. Nothing moves until you review a plan.';
  } else if (s.source === 'this_run') {
    status = `Scanned ${ago}`;
    headline = 'Nothing Safe to free right now';
    const n = s.risks.filter((row) => row.risk !== 'safe').reduce((sum, row) => sum + row.items, 0);
    caption = n > 0 ? `${countNoun(n, 'item')} need your call. Open Kestu to choose.` : 'Nothing a tool can rebuild was found.';
  } else if (s.source === 'last_run') {
    status = `From the last scan, ${ago}`;
    number = sizeParts(s.canGoBytes);
    headline = 'could go';
    caption = s.scanning ? 'This scan is still running. Review opens when it is done.' : "Scan now for today's numbers.";
  } else if (s.scanning) {
    headline = `Scanning ${s.customArea ? 'your folders' : 'your home folder'}`;
    caption = 'It only reads. Nothing changes until you review a plan.';
  } else {
    status = 'No scan yet';
    headline = 'Nothing scanned yet';
    caption = 'Scan now to see what can go.';
  }
  if (s.scanning) status = `Scanning · ${countText(s.filesScanned)} files`;

  return {
    status,
    tone: s.scanning ? 'scanning' : s.source === 'this_run' ? 'fresh' : 'old',
    number,
    headline,
    caption,
    stale: s.source === 'last_run',
    disk: known ? `${sizeText(free)} → ${sizeText(free + s.canGoBytes)} free` : null,
    rows: s.risks.map((row) => ({
      risk: row.risk,
      bytes: known ? sizeText(row.bytes) : '—',
      items: known ? countNoun(row.items, 'item') : '',
      action: rowAction(row.risk),
    })),
    primary: review ? { action: 'review', label: 'Review plan' } : { action: 'open', label: 'Open Kestu' },
    showOpen: review,
    scan: s.scanning ? { label: 'Scanning…', disabled: true } : { label: 'Scan now', disabled: false },
    spoken: number !== null ? `${number[0]} ${number[1]} ${headline}` : headline,
  };
}

/** The live region's text when a new summary arrives, or null to leave it. */
export function announcement(wasScanning: boolean, next: TraySummary, now: number): string | null {
  if (next.scanning && !wasScanning) return 'Scanning…';
  if (!next.scanning && wasScanning) return `Scan finished: ${panelView(next, now).spoken}.`;
  return null;
}
