import { describe, expect, it } from 'vitest';
import { sizeText } from '../lib/format';
import type { AutoFreeEntry, ScanRecord } from '../lib/records';
import { durationText, freeNowTexts, scanHistorySummary, uptimeText } from './texts';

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
  });
});
