import { describe, expect, it } from 'vitest';
import { ageText, agoText, checkedWhen, countNoun, countText, fixedUnitFormat, sizeParts, sizeText } from './format';

describe('sizeText', () => {
  it.each([
    [0, '0 B'],
    [999, '999 B'],
    [1_000, '1 KB'],
    [1_499, '1 KB'],
    [1_500, '2 KB'],
    [999_999, '1000 KB'],
    [1_000_000, '1.0 MB'],
    [1_250_000, '1.3 MB'],
    [99_999_999, '100.0 MB'],
    [100_000_000, '100 MB'],
    [999_999_999, '1000 MB'],
    [1_250_000_000, '1.3 GB'],
    [99_949_999_999, '99.9 GB'],
    [123_456_789_012, '123 GB'],
    [1e12, '1.00 TB'],
    [1_234_567_890_123, '1.23 TB'],
    [1_005_000_000_000, '1.01 TB'],
    [-5, '0 B'],
    [Number.NaN, '0 B'],
  ])('%d bytes read %s', (bytes, text) => {
    expect(sizeText(bytes)).toBe(text);
  });

  it('splits number and unit', () => {
    expect(sizeParts(2_500_000_000)).toEqual(['2.5', 'GB']);
  });

  it.each([
    [5_000_000_000, 1_234_567_890, '1.2'],
    [5_000_000_000, 250_000_000_000, '250.0'],
    [150_000_000_000, 1_234_567_890, '1'],
    [500, 1_500_000, '1500000'],
    [2e12, 5e11, '0.50'],
  ])('fixedUnitFormat(%d) writes %d as %s', (reference, bytes, text) => {
    expect(fixedUnitFormat(reference)(bytes)).toBe(text);
  });
});

describe('counts', () => {
  it.each([
    [0, '0'],
    [1234, '1,234'],
    [1234567.5, '1,234,568'],
    [999.4, '999'],
  ])('countText(%d) = %s', (n, text) => expect(countText(n)).toBe(text));

  it.each([
    [1, 'item', undefined, '1 item'],
    [0, 'item', undefined, '0 items'],
    [1234, 'item', undefined, '1,234 items'],
    [2, 'folder', 'folders', '2 folders'],
    [3, 'entry', 'entries', '3 entries'],
  ])('countNoun(%d, %s)', (n, singular, plural, text) => expect(countNoun(n, singular, plural)).toBe(text));
});

describe('ageText', () => {
  it.each([
    [null, '—'],
    [undefined, '—'],
    [0, 'Today'],
    [1, 'Yesterday'],
    [2, '2 days ago'],
    [59, '59 days ago'],
    [60, '2 months ago'],
    [89, '2 months ago'],
    [200, '6 months ago'],
    [364, '12 months ago'],
    [365, '12 months ago'],
    [548, '18 months ago'],
    [729, '24 months ago'],
    [730, '2 years ago'],
    [1_000, '2 years ago'],
    [1_095, '3 years ago'],
  ])('%s days read %s', (days, text) => expect(ageText(days as number | null)).toBe(text));

  // The core's reasons ("Last active {}", "Not opened {}", "Changed {}") use
  // its own age text; the column beside them says the same.
  it.each([
    [2, '2 days ago'],
    [59, '59 days ago'],
    [60, '2 months ago'],
    [89, '2 months ago'],
    [200, '6 months ago'],
    [729, '24 months ago'],
    [730, '2 years ago'],
    [1_000, '2 years ago'],
  ])('%s days: the column and the core reason "Last active %s" agree', (days, core) => {
    expect(`Last active ${ageText(days).toLowerCase()}`).toBe(`Last active ${core}`);
  });
});

describe('agoText', () => {
  const now = 1_700_000_000_000;
  it.each([
    [0, 'just now'],
    [-5_000, 'just now'],
    [44_000, 'just now'],
    [44_499, 'just now'],
    [45_000, '1 min ago'],
    [59 * 60_000, '59 min ago'],
    [59.5 * 60_000, '1 h ago'],
    [23 * 3_600_000, '23 h ago'],
    [24 * 3_600_000, '1 d ago'],
    [36 * 3_600_000, '2 d ago'],
  ])('%d ms before now reads %s', (ago, text) => expect(agoText(now - ago, now)).toBe(text));
});

describe('checkedWhen', () => {
  // Tests run in UTC with the en-US locale.
  const now = Date.UTC(2024, 5, 12, 15, 30);
  it.each([
    [Date.UTC(2024, 5, 12, 9, 5), 'today at 09:05 AM'],
    [Date.UTC(2024, 5, 11, 23, 59), 'yesterday at 11:59 PM'],
    [Date.UTC(2024, 5, 3, 8, 0), 'on Jun 3'],
    [Date.UTC(2024, 5, 12, 18, 0), 'today at 06:00 PM'],
  ])('%d reads %s', (time, text) => expect(checkedWhen(time, now)).toBe(text));
});
