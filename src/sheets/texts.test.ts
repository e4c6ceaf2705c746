import { describe, expect, it } from 'vitest';
import { sizeText } from '../lib/format';
import { platformWords } from '../lib/platform';
import type { AutoFreeEntry, ScanRecord } from '../lib/records';
import { askedNote, durationText, filesCell, freeNowTexts, scanFacts, scanHistoryLead, scanHistorySummary, timeShares, triggerWords, uptimeText } from './texts';

describe('durationText', () => {
  it.each([
    [0, '0.0 s'],
    [-40, '0.0 s'],
    [12_345, '12.3 s'],
    [59_999, '60.0 s'],
    [60_000, '1 min'],
    [61_400, '1 min 1 s'],
    [119_600, '2 min'],
    [3_599_000, '59 min 59 s'],
    [3_600_000, '1 h 0 min'],
    [7_530_000, '2 h 5 min'],
  ])('%d ms reads %s', (ms, text) => expect(durationText(ms)).toBe(text));
});

describe('triggerWords', () => {
  // The menu-bar item is the tray off the Mac; every other trigger reads the same.
  it.each([
    ['macos', 'Menu bar: Scan now', 'Menu bar opened'],
    ['linux', 'Tray: Scan now', 'Tray opened'],
    ['windows', 'Tray: Scan now', 'Tray opened'],
  ])('%s', (platform, scanNow, opened) => {
    const words = triggerWords(platformWords(platform).menuBarWord);
    expect(words).toEqual({
      launch: 'Opening Kestu',
      rescan: 'Rescan',
      revalidate: 'Back after 5 min',
      menu_bar: scanNow,
      menu_bar_opened: opened,
      login: 'At login',
      area_changed: 'New scan area',
      after_undo: 'After an Undo',
    });
    if (platform !== 'macos') expect(Object.values(words).join('\n')).not.toMatch(/Menu bar|menu bar/);
  });
});

describe('uptimeText', () => {
  it.each([
    [0, '0 s'],
    [59, '59 s'],
    [60, '1 min'],
    [61, '1 min 1 s'],
    [3_599, '59 min 59 s'],
    [3_600, '1 h 0 min'],
    [86_399, '23 h 59 min'],
    [86_400, '1 d 0 h'],
    [200_000, '2 d 7 h'],
  ])('%d s reads %s', (s, text) => expect(uptimeText(s)).toBe(text));
});

const entry = (id: number, bytes: number): AutoFreeEntry => ({ id, atMs: id, items: 2, bytes });

describe('the free-now question', () => {
  it('takes the singular forms for one clean', () => {
    const texts = freeNowTexts('72h', '24h', [entry(1, 2_000_000_000)], sizeText);
    expect(texts.title).toBe('Free 2.0 GB now?');
    expect(`${texts.lead}${texts.emphasis}.`).toBe(
      "1 clean is older than 24 h. With the new setting it is deleted from the quarantine now and can't be undone.",
    );
    expect(texts.keep).toBe('Keep 72 h');
    expect(texts.free).toBe('Free 2.0 GB');
  });

  it('takes the plural forms and adds the sizes of several', () => {
    const texts = freeNowTexts('manual', '7d', [entry(1, 1_000_000), entry(2, 500_000)], sizeText);
    expect(texts.title).toBe('Free 1.5 MB now?');
    expect(texts.lead).toBe('2 cleans are older than 7 days. With the new setting they are deleted from the quarantine now and ');
    expect(texts.keep).toBe('Keep Manual');
  });
});

const record = (startedAt: number, ended: ScanRecord['ended'], total: number, files: number): ScanRecord =>
  ({ startedAt, endedAt: startedAt + total, ended, files, ms: { total } }) as unknown as ScanRecord;

describe('scanHistorySummary', () => {
  it('says nothing is written down without records', () => {
    expect(scanHistorySummary([], 'this Mac')).toEqual({
      line: 'No scan written down yet.',
      foreign: null,
      note: 'The next full scan is. Kept on this Mac only.',
    });
  });

  it('names the newest record and counts since the oldest; an unfinished scan counts files so far', () => {
    const newest = Date.UTC(2026, 2, 4, 9, 5);
    const oldest = Date.UTC(2026, 0, 20, 12, 0);
    const summary = scanHistorySummary([record(newest, 'stopped', 75_000, 12_345), record(oldest, 'finished', 1_000, 1)], 'this computer');
    expect(summary.line).toBe('Last scan: Mar 4, 9:05 AM · 1 min 15 s · 12,345 files so far · stopped');
    expect(summary.note).toBe('Every full scan Kestu ran on this computer: 2 since Jan 20. Kept on this computer only.');
    expect(scanHistorySummary([record(newest, 'finished', 5_000, 3)], 'this PC').line).toBe('Last scan: Mar 4, 9:05 AM · 5.0 s · 3 files · finished');
    expect(summary.foreign).toBeNull();
  });

  it.each(['paused', 'Timed out', 'toString', 'constructor'])('gives an outcome word of another build, %s, as it is', (word) => {
    const summary = scanHistorySummary([record(Date.UTC(2026, 2, 4, 9, 5), word as ScanRecord['ended'], 5_000, 3)], 'this PC');
    expect(summary.line).toBe('Last scan: Mar 4, 9:05 AM · 5.0 s · 3 files so far · ');
    expect(summary.foreign).toBe(word);
  });
});

describe('the scan history sheet', () => {
  const base = {
    startedAt: Date.UTC(2026, 2, 4, 9, 0),
    endedAt: Date.UTC(2026, 2, 4, 9, 2),
    startedBy: 'launch',
    waitedFor: false,
    ms: { total: 100_000, walk: 60_000, git: 10_000, caches: 30_000, system: 20_000, apps: 5_000, asked: 0, toStart: 1_200 },
    files: 12_000,
    folders: 3_000,
    projects: 4,
    items: 9,
    canGoBytes: 2_000_000_000,
    unreadable: { permission_denied: 2, other: 1 },
    appVersion: '0.3.3',
    firstOfRun: true,
    uptimeS: 7_300,
    load1m: 2.345,
    diskFreeBytes: 50_000_000_000,
    area: 'custom',
    roots: 2,
    excluded: 1,
    rulesOff: 0,
  } as const;

  it('lists no git, found or caches facts for a stopped scan, and counts so far', () => {
    const stopped = { ...base, ended: 'stopped' } as unknown as ScanRecord;
    const facts = scanFacts(stopped, [stopped], sizeText, true);
    expect(facts.map((fact) => fact.label)).toEqual(['Reading folders', 'macOS asked first', 'Started after opening', 'Mac on for', 'Mac load at start', 'Priority', 'Free disk', 'Read', 'Kestu']);
    expect(facts.find((fact) => fact.label === 'Read')?.value).toBe('3,000 folders · 3 not readable so far');
    expect(filesCell(stopped)).toBe('12,000 so far');
    expect(facts.find((fact) => fact.label === 'Kestu')?.value).toBe('0.3.3 · Custom, 2 folders · 1 exclusion · 0 rules off');
    expect(timeShares(stopped).map((part) => part.label)).toEqual(['Reading folders', 'Git checks', 'Apps and big files', 'Before it ended']);
  });

  it('says when a finished scan was the first since the machine started', () => {
    const finished = { ...base, ended: 'finished', ms: { ...base.ms, asked: 4_500 } } as unknown as ScanRecord;
    const earlier = { ...base, ended: 'finished', startedAt: base.startedAt - 3_600_000 } as unknown as ScanRecord;
    const facts = (records: ScanRecord[]) => Object.fromEntries(scanFacts(finished, records, sizeText, true).map((fact) => [fact.label, fact.value]));
    expect(facts([finished])['Mac on for']).toBe('2 h 1 min · first scan since the Mac started');
    expect(facts([finished, earlier])['Mac on for']).toBe('2 h 1 min');
    expect(facts([finished])).toMatchObject({ 'Dev caches': '30.0 s, during the walk', 'macOS asked first': '4.5 s, not counted', 'Mac load at start': '2.3', Found: '4 projects · 9 items · 2.0 GB can go in projects' });
    expect(askedNote(finished, true)).toBe('macOS asked about Desktop, Documents and Downloads for 4.5 s before this scan; not counted in its time.');
    expect(scanHistoryLead(1)).toBe('1 scan, newest first. Times count from when the scan started reading.');
    expect(scanHistoryLead(1_204)).toBe('1,204 scans, newest first. Times count from when the scan started reading.');
  });

  it('on Linux leaves out what only macOS asks and calls the machine a computer', () => {
    const finished = { ...base, ended: 'finished', ms: { ...base.ms, asked: 4_500 } } as unknown as ScanRecord;
    const facts = scanFacts(finished, [finished], sizeText, false);
    expect(facts.map((fact) => fact.label)).toEqual([
      'Reading folders', 'Git checks', 'Dev caches', 'System items', 'Apps and big files', 'Started after opening',
      'Computer on for', 'Computer load at start', 'Priority', 'Free disk', 'Found', 'Read', 'Kestu',
    ]);
    expect(facts.find((fact) => fact.label === 'Computer on for')?.value).toBe('2 h 1 min · first scan since the computer started');
    expect(askedNote(finished, false)).toBeNull();
  });
});
