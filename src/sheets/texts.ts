// Words and texts of the sheets and dialogs: triggers, outcomes and
// free-after windows, durations and uptimes, record dates, the scan history
// summary of the Settings card, and the free-now question. Pure functions.

import { countNoun, countText } from '../lib/format';
import type { AutoFreeEntry, FreeAfter, ScanOutcome, ScanRecord, Trigger } from '../lib/records';

/** What started a scan, in words; the menu-bar item goes by the platform's word for it ("menu bar", "tray"). */
export function triggerWords(menuBarWord: string): Record<Trigger, string> {
  const item = menuBarWord.charAt(0).toUpperCase() + menuBarWord.slice(1);
  return {
    launch: 'Opening Kestu',
    rescan: 'Rescan',
    revalidate: 'Back after 5 min',
    menu_bar: `${item}: Scan now`,
    menu_bar_opened: `${item} opened`,
    login: 'At login',
    area_changed: 'New scan area',
    after_undo: 'After an Undo',
  };
}

export const outcomeWords: Record<ScanOutcome, string> = {
  finished: 'Finished',
  stopped: 'Stopped',
  failed: 'Failed',
  quit: 'App quit',
};

/** The word of a scan's outcome, or null for a word this build does not know (a record of another build's). */
export const outcomeWord = (ended: string): string | null => (Object.hasOwn(outcomeWords, ended) ? outcomeWords[ended as ScanOutcome] : null);

export const freeAfterWords: Record<FreeAfter, string> = {
  manual: 'Manual',
  '24h': '24 h',
  '72h': '72 h',
  '7d': '7 days',
};

/** "12.3 s" below a minute; "4 min 5 s" or "4 min" below an hour; "1 h 2 min" from there. */
export function durationText(ms: number): string {
  if (!(ms >= 60_000)) return `${(Math.max(0, ms || 0) / 1000).toFixed(1)} s`;
  const t = Math.round(ms / 1000);
  const m = Math.floor(t / 60);
  if (m < 60) return t % 60 === 0 ? `${m} min` : `${m} min ${t % 60} s`;
  return `${Math.floor(m / 60)} h ${m % 60} min`;
}

/** How long the machine has been on: seconds, minutes, hours or days with the next unit. */
export function uptimeText(s: number): string {
  const whole = Math.max(0, Math.floor(s));
  if (whole < 60) return `${whole} s`;
  if (whole < 3_600) return whole % 60 === 0 ? `${whole / 60} min` : `${Math.floor(whole / 60)} min ${whole % 60} s`;
  if (whole < 86_400) return `${Math.floor(whole / 3_600)} h ${Math.floor((whole % 3_600) / 60)} min`;
  return `${Math.floor(whole / 86_400)} d ${Math.floor((whole % 86_400) / 3_600)} h`;
}

/** A record's date: short month, day, hour and two-digit minute in the user's locale. */
export const recordDate = (ms: number): string =>
  new Date(ms).toLocaleString(undefined, { month: 'short', day: 'numeric', hour: 'numeric', minute: '2-digit' });

/** Short month and day in the user's locale. */
export const shortDate = (ms: number): string => new Date(ms).toLocaleDateString(undefined, { month: 'short', day: 'numeric' });

/** Medium date and short time in the user's locale (History cards, the free-now rows). */
export const dateTimeText = (ms: number): string => new Date(ms).toLocaleString(undefined, { dateStyle: 'medium', timeStyle: 'short' });

/**
 * The Settings card's line and note about the scan history (records newest
 * first). An outcome word this build does not know (an older or newer
 * build's) is left out of the line and given as `foreign`, to be drawn after
 * it as the word it is.
 */
export function scanHistorySummary(records: readonly ScanRecord[], machine: string): { line: string; foreign: string | null; note: string } {
  if (records.length === 0) return { line: 'No scan written down yet.', foreign: null, note: `The next full scan is. Kept on ${machine} only.` };
  const r = records[0];
  const o = records[records.length - 1];
  const soFar = r.ended === 'finished' ? '' : ' so far';
  const word = outcomeWord(r.ended)?.toLowerCase() ?? null;
  return {
    line: `Last scan: ${recordDate(r.startedAt)} · ${durationText(r.ms.total)} · ${countText(r.files)} files${soFar} · ${word ?? ''}`,
    foreign: word === null ? String(r.ended) : null,
    note: `Every full scan Kestu ran on ${machine}: ${countText(records.length)} since ${shortDate(o.startedAt)}. Kept on ${machine} only.`,
  };
}

export interface FreeNowTexts {
  title: string;
  /** The question, before its emphasised end. */
  lead: string;
  emphasis: string;
  keep: string;
  free: string;
}

/** The free-now dialog's texts for the current and the chosen window and the cleans they would free. */
export function freeNowTexts(current: FreeAfter, chosen: FreeAfter, due: readonly AutoFreeEntry[], size: (bytes: number) => string): FreeNowTexts {
  const bytes = due.reduce((sum, entry) => sum + entry.bytes, 0);
  const one = due.length === 1;
  return {
    title: `Free ${size(bytes)} now?`,
    lead: `${countNoun(due.length, 'clean')} ${one ? 'is' : 'are'} older than ${freeAfterWords[chosen]}. With the new setting ${one ? 'it is' : 'they are'} deleted from the quarantine now and `,
    emphasis: "can't be undone",
    keep: `Keep ${freeAfterWords[current]}`,
    free: `Free ${size(bytes)}`,
  };
}

/** " so far" after counts of a scan that did not finish. */
const soFar = (record: ScanRecord) => (record.ended === 'finished' ? '' : ' so far');

/** The scan history sheet's lead line. */
export function scanHistoryLead(count: number): string {
  if (count === 0) return 'No scan written down yet. The next full scan is.';
  return `${count === 1 ? '1 scan' : `${countText(count)} scans`}, newest first. Times count from when the scan started reading.`;
}

/** The files cell of a row. */
export const filesCell = (record: ScanRecord): string => `${countText(record.files)}${soFar(record)}`;

/** The note of a closed row whose scan waited for macOS to ask about the protected folders; none elsewhere. */
export function askedNote(record: ScanRecord, isMac: boolean): string | null {
  if (!isMac || !(record.ms.asked > 0)) return null;
  return `macOS asked about Desktop, Documents and Downloads for ${durationText(record.ms.asked)} before this scan; not counted in its time.`;
}

/** The parts of the time-share bar, each with its share of the total; parts of 0 ms are left out. */
export function timeShares(record: ScanRecord): { label: string; ms: number; share: number }[] {
  const { total, walk, git, apps } = record.ms;
  const whole = Math.max(1, total);
  const parts = [
    { label: 'Reading folders', ms: walk },
    { label: 'Git checks', ms: git },
    { label: 'Apps and big files', ms: apps },
    { label: record.ended === 'finished' ? 'The rest' : 'Before it ended', ms: Math.max(0, total - walk - git - apps) },
  ];
  return parts.filter((part) => part.ms > 0).map((part) => ({ ...part, share: part.ms / whole }));
}

/** The facts of an open row, in their order. Only macOS asks before a scan, and names the machine a Mac. */
export function scanFacts(
  record: ScanRecord,
  records: readonly ScanRecord[],
  size: (bytes: number) => string,
  isMac: boolean,
): { label: string; value: string }[] {
  const finished = record.ended === 'finished';
  const { ms } = record;
  const facts: { label: string; value: string }[] = [];
  if (finished || ms.walk > 0) facts.push({ label: 'Reading folders', value: durationText(ms.walk) });
  if (finished)
    facts.push(
      { label: 'Git checks', value: durationText(ms.git) },
      { label: 'Dev caches', value: `${durationText(ms.caches)}, during the walk` },
      { label: 'System items', value: `${durationText(ms.system)}, during the walk` },
      { label: 'Apps and big files', value: durationText(ms.apps) },
    );
  if (isMac) facts.push({ label: 'macOS asked first', value: ms.asked > 0 ? `${durationText(ms.asked)}, not counted` : 'No' });
  const machine = isMac ? 'Mac' : 'computer';
  const Machine = isMac ? 'Mac' : 'Computer';
  if (record.firstOfRun) facts.push({ label: 'Started after opening', value: durationText(ms.toStart) });
  if (record.uptimeS !== null && record.uptimeS !== undefined) {
    const bootAt = record.startedAt - record.uptimeS * 1000;
    const first = !records.some((other) => other !== record && other.startedAt >= bootAt && other.startedAt < record.startedAt);
    facts.push({ label: `${Machine} on for`, value: `${uptimeText(record.uptimeS)}${first ? ` · first scan since the ${machine} started` : ''}` });
  }
  if (record.load1m !== null && record.load1m !== undefined) facts.push({ label: `${Machine} load at start`, value: record.load1m.toFixed(1) });
  facts.push({ label: 'Priority', value: record.waitedFor ? 'Normal: someone waited for it' : 'Low: nobody waited for it' });
  if (record.diskFreeBytes !== null && record.diskFreeBytes !== undefined) facts.push({ label: 'Free disk', value: size(record.diskFreeBytes) });
  if (finished)
    // The record counts the projects engine only (the items and bytes of its projects), and says so.
    facts.push({ label: 'Found', value: `${countNoun(record.projects, 'project')} · ${countNoun(record.items, 'item')} · ${size(record.canGoBytes)} can go in projects` });
  const unreadable = Object.values(record.unreadable ?? {}).reduce((sum, count) => sum + (Number.isFinite(count) ? count : 0), 0);
  facts.push({
    label: 'Read',
    value: `${countNoun(record.folders, 'folder')}${unreadable > 0 ? ` · ${countText(unreadable)} not readable` : ''}${soFar(record)}`,
  });
  const area = record.area === 'home' ? 'Everything' : `Custom, ${countNoun(record.roots, 'folder')}`;
  facts.push({
    label: 'Kestu',
    value: `${record.appVersion} · ${area} · ${countNoun(record.excluded, 'exclusion')} · ${countNoun(record.rulesOff, 'rule')} off`,
  });
  return facts;
}
