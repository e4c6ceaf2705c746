import { describe, expect, it } from 'vitest';

import { nameParts, visibleName } from './shown_name';

describe('nameParts', () => {
  it.each([
    ['plain.txt', [{ text: 'plain.txt' }]],
    ['', []],
    ['evil\u202egnp.exe', [{ text: 'evil' }, { code: 'U+202E' }, { text: 'gnp.exe' }]],
    ['\u2066a\u2069', [{ code: 'U+2066' }, { text: 'a' }, { code: 'U+2069' }]],
    ['tab\there\nline', [{ text: 'tab' }, { code: 'U+0009' }, { text: 'here' }, { code: 'U+000A' }, { text: 'line' }]],
    ['zero\u200bwidth\ufeff\u00ad\u200e', [{ text: 'zero' }, { code: 'U+200B' }, { text: 'width' }, { code: 'U+FEFF' }, { code: 'U+00AD' }, { code: 'U+200E' }]],
    ['\u0000\u007f\u009f', [{ code: 'U+0000' }, { code: 'U+007F' }, { code: 'U+009F' }]],
    ['\u{E0001}tag', [{ code: 'U+E0001' }, { text: 'tag' }]],
    // Joiners stay: Persian words and emoji sequences need them.
    ['می\u200cخواهم 👩\u200d💻', [{ text: 'می\u200cخواهم 👩\u200d💻' }]],
    ['שלום/é/日本', [{ text: 'שלום/é/日本' }]],
  ])('%j', (name, parts) => {
    expect(nameParts(name)).toEqual(parts);
  });

  it('writes hidden characters as their codes in plain text', () => {
    expect(visibleName('evil\u202egnp.exe')).toBe('evil⟨U+202E⟩gnp.exe');
    expect(visibleName('~/a b')).toBe('~/a b');
  });
});
