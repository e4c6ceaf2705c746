import { render, type ComponentChild } from 'preact';
import { describe, expect, it } from 'vitest';

import { ShownName, ShownText, ShownTexts, labelName, labelText, nameParts, textParts, visibleName, visibleText } from './shown_name';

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

const RLO = '\u202e';
const EVIL = `evil${RLO}gnp.exe`;

describe('textParts', () => {
  it.each([
    ['Build output', [{ text: 'Build output' }]],
    [`Data it shares with ${EVIL} stays`, [{ text: 'Data it shares with evil' }, { code: 'U+202E' }, { text: 'gnp.exe stays' }]],
    // A tool lines up its output with tabs; they stay in a line, as do the joiners.
    ['12\t/tmp/a\u200db', [{ text: '12\t/tmp/a\u200db' }]],
    ['\u2067x\u2069\r', [{ code: 'U+2067' }, { text: 'x' }, { code: 'U+2069' }, { code: 'U+000D' }]],
  ])('%j', (text, parts) => {
    expect(textParts(text)).toEqual(parts);
  });

  it('writes hidden characters as their codes in plain text, the tab kept', () => {
    expect(visibleText(`A newer version is kept: ${EVIL}`)).toBe('A newer version is kept: evil⟨U+202E⟩gnp.exe');
    expect(visibleText('a\tb')).toBe('a\tb');
    expect(visibleName('a\tb')).toBe('a⟨U+0009⟩b');
  });
});

describe('names and lines in attributes', () => {
  it.each([
    ['a name with an override', labelName(EVIL), '\u2068evil⟨U+202E⟩gnp.exe\u2069'],
    ['a path with a line break and an escape', labelName('/tmp/a\nb\u001bc'), '\u2068/tmp/a⟨U+000A⟩b⟨U+001B⟩c\u2069'],
    // Its own isolates are shown too, so nothing in it can close the isolate around it.
    ['a name holding isolates', labelName('\u2069x\u2068'), '\u2068⟨U+2069⟩x⟨U+2068⟩\u2069'],
    ['a name with joiners', labelName('می\u200cخواهم 👩\u200d💻'), '\u2068می\u200cخواهم 👩\u200d💻\u2069'],
    ['a plain name', labelName('~/Work'), '\u2068~/Work\u2069'],
    ['a line with a tab', labelText('removed\tevil\u202egnp.exe'), '\u2068removed\tevil⟨U+202E⟩gnp.exe\u2069'],
    ['an empty line', labelText(''), '\u2068\u2069'],
  ])('%s is isolated, its hidden characters written as codes', (_, label, want) => {
    expect(label).toBe(want);
  });
});

/** Renders `node` and answers its root. */
function drawn(node: ComponentChild): HTMLElement {
  const root = document.createElement('div');
  render(node, root);
  return root;
}

describe('lines that carry a name', () => {
  it.each([
    ['a reason the core wrote', <ShownText text={`Data it shares with ${EVIL} stays`} />, 'ltr', 'Data it shares with evilU+202Egnp.exe stays'],
    ['a tool output line', <ShownText text={`removed ${EVIL}`} foreign />, 'auto', 'removed evilU+202Egnp.exe'],
    ['a name', <ShownName name={EVIL} />, 'auto', 'evilU+202Egnp.exe'],
  ])('%s is isolated as a whole and holds no hidden character, its override drawn as a code', (_, node, dir, text) => {
    const root = drawn(node);
    const bdi = root.firstElementChild as HTMLElement;
    expect(bdi.tagName).toBe('BDI');
    expect(bdi.getAttribute('dir')).toBe(dir);
    expect(bdi.textContent).toBe(text);
    expect(root.textContent).not.toContain(RLO);
    expect([...bdi.querySelectorAll('.char-code')].map((code) => code.textContent)).toEqual(['U+202E']);
  });

  it('lines one after another are isolated one by one, the separator between them', () => {
    const root = drawn(<ShownTexts texts={['Build output', `A newer version is kept: ${EVIL}`]} separator=" · " />);
    expect([...root.children].map((child) => [child.tagName, child.textContent])).toEqual([
      ['BDI', 'Build output'],
      ['BDI', 'A newer version is kept: evilU+202Egnp.exe'],
    ]);
    expect(root.textContent).toBe('Build output · A newer version is kept: evilU+202Egnp.exe');
  });
});
