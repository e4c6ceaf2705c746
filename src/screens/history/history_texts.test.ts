import { describe, expect, it } from 'vitest';
import type { JournalEntry, JournalItem, Settings } from '../../lib/records';
import { defaultSettings } from '../../lib/types';
import { autoFreeText, cardLine, cardLineParts, cardUndoToast, deleteText, freeToast, historySub, stateChips } from './history_texts';

const HOUR = 3_600_000;
const MIN = 60_000;
const NOW = Date.UTC(2026, 11, 16, 12, 0);

const item = (id: string, state: JournalItem['state'], bytes = 1_000_000, project = 'shop'): JournalItem => ({ id, path: `/p/${id}`, project, bytes, state, output: [] });
const entry = (atMs: number, items: JournalItem[] = [item('a', 'quarantined')], extra: Partial<JournalEntry> = {}): JournalEntry => ({ id: atMs, atMs, items, ...extra });
const settings = (extra: Partial<Settings> = {}): Settings => ({ ...defaultSettings, ...extra });

describe('autoFreeText', () => {
  it.each([
    ['23 h 30 min old', NOW - (23 * HOUR + 30 * MIN), 'Frees in 30 min'],
    ['22 h 59 min old', NOW - (22 * HOUR + 59 * MIN), 'Frees in 1 h'],
    ['10 h old', NOW - 10 * HOUR, 'Frees in 14 h'],
    ['23 h 59 min 30 s old', NOW - (24 * HOUR - 30_000), 'Frees in 1 min'],
    ['exactly 24 h old', NOW - 24 * HOUR, 'Frees on the next check'],
    ['older than 24 h', NOW - 30 * HOUR, 'Frees on the next check'],
  ])('with "24h" an entry %s reads %s', (_, atMs, text) => expect(autoFreeText(entry(atMs), settings(), NOW)).toBe(text));

  it('shows nothing for "manual", without settings, or with nothing left in quarantine', () => {
    expect(autoFreeText(entry(NOW - HOUR), settings({ freeAfter: 'manual' }), NOW)).toBeNull();
    expect(autoFreeText(entry(NOW - HOUR), null, NOW)).toBeNull();
    expect(autoFreeText(entry(NOW - HOUR, [item('a', 'restored'), item('b', 'ran')]), settings(), NOW)).toBeNull();
  });

  it('starts the countdown at autoFreeSince when that is later than the clean', () => {
    expect(autoFreeText(entry(NOW - 100 * HOUR), settings({ freeAfter: '72h', autoFreeSince: NOW - 2 * HOUR }), NOW)).toBe('Frees in 70 h');
    expect(autoFreeText(entry(NOW - 100 * HOUR), settings({ freeAfter: '7d', autoFreeSince: NOW - 200 * HOUR }), NOW)).toBe('Frees in 68 h');
  });

  it('names the day auto-free freed it', () => {
    expect(autoFreeText(entry(NOW - 50 * HOUR, [item('a', 'freed')], { freedAutoAt: Date.UTC(2026, 11, 15, 9) }), settings(), NOW)).toBe('Freed automatically Dec 15');
  });
});

describe('the card texts', () => {
  it('names the first three projects and how many more; chips follow their order', () => {
    const clean = entry(NOW, [item('a', 'ran', 1, 'one'), item('b', 'quarantined', 2_000_000, 'two'), item('c', 'quarantined', 1_000_000, 'one'), item('d', 'freed', 5, 'three'), item('e', 'moved', 5, 'four'), item('f', 'restored', 5, 'five')]);
    expect(cardLine(clean)).toBe('6 items · 3.0 MB · one, two, three and 2 more');
    expect(cardLineParts(clean)).toEqual({ head: '6 items · 3.0 MB · ', projects: ['one', 'two', 'three'], rest: ' and 2 more' });
    expect(cardLineParts(entry(NOW, [item('a', 'quarantined', 1, 'one')]))).toEqual({ head: '1 item · 1 B · ', projects: ['one'], rest: '' });
    expect(stateChips(clean).map((chip) => chip.text)).toEqual(['In quarantine · 3.0 MB', 'Organized · 5 B', 'Put back · 5 B', 'Freed · 5 B', 'Ran command · 1 B']);
    expect(historySub([clean, entry(1, [item('x', 'quarantined', 500_000)])])).toBe('2 actions · 3.5 MB held in quarantine');
    expect(historySub([])).toBe('Everything Kestu moves shows up here, with Undo.');
  });

  it('toasts an Undo with its first skipped reason, and a free with the freed bytes (the disk delta only when they are 0)', () => {
    expect(cardUndoToast({ restored: 2, restoredBytes: 9, skipped: [{ id: 'x', path: '/x', reason: 'Already freed' }] })).toBe('Put back 2 items; already freed for 1 item.');
    expect(cardUndoToast({ restored: 1, restoredBytes: 4_000_000, skipped: [] })).toBe('Put back 1 item (4.0 MB).');
    expect(freeToast({ freedItems: 3, freedBytes: 2_000_000, diskDelta: 3_000_000, failed: [] })).toBe('Freed 2.0 MB of disk space.');
    expect(freeToast({ freedItems: 3, freedBytes: 2_000_000, diskDelta: 0, failed: [] })).toBe('Freed 2.0 MB of disk space.');
    expect(freeToast({ freedItems: 0, freedBytes: 0, diskDelta: 4_096, failed: [] })).toBe('Freed 4 KB of disk space.');
    expect(freeToast({ freedItems: 3, freedBytes: 2_000_000, diskDelta: -5, failed: ['/a', '/b'] })).toBe("Freed 3 items; 2 items couldn't be deleted: see History.");
  });
});

describe('after Free now the toast and the card chip name one figure', () => {
  it.each([
    ['disk gained less', [97_260_000], 97_240_000, '97.3 MB'],
    ['disk gained more', [50_000_000, 47_260_000], 97_400_000, '97.3 MB'],
    ['several items', [1_000, 2_400_000_000, 14_000_000], 2_414_000_000, '2.4 GB'],
  ] as const)('%s', (_, sizes, diskDelta, figure) => {
    const freed = entry(NOW, sizes.map((bytes, at) => item(`i${at}`, 'freed', bytes)));
    const freedBytes = sizes.reduce((sum: number, bytes) => sum + bytes, 0);
    expect(stateChips(freed).map((chip) => chip.text)).toEqual([`Freed · ${figure}`]);
    expect(freeToast({ freedItems: sizes.length, freedBytes, diskDelta, failed: [] })).toBe(`Freed ${figure} of disk space.`);
  });
});

describe('the Free now dialog says folders rebuild only of items that have a command', () => {
  const held = (id: string, restore?: string): JournalItem => ({ ...item(id, 'quarantined'), ...(restore === undefined ? {} : { restore }) });
  const lead = "2 items (2.0 MB) will be deleted from Kestu's quarantine. This cannot be undone. Your projects are not touched";
  it.each([
    ['an emulator image and a JetBrains cache', [held('/a/Pixel.avd'), held('/a/JetBrains/IdeaIC2023.1')], `${lead}.`],
    ['a pip cache beside node_modules', [held('/a/pip'), held('/a/node_modules', 'npm install')], `${lead}.`],
    ['two folders with commands', [held('/a/node_modules', 'npm install'), held('/a/vendor', 'composer install')], `${lead}; these folders rebuild with their commands.`],
    ['an empty command', [held('/a/x', ' '), held('/a/node_modules', 'npm install')], `${lead}.`],
  ] as const)('%s', (_, items, text) => {
    expect(deleteText(entry(NOW, [...items, item('r', 'restored'), item('cmd:x', 'ran')]))).toBe(text);
  });
});
