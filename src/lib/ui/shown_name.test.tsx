import { render, type ComponentChild } from 'preact';
import { describe, expect, it } from 'vitest';

import { ShownName, ShownText, ShownTexts, labelName, labelText, nameParts, textParts, visibleName, visibleText } from './shown_name';

/** The flags of Scotland, England and Wales: the black flag, tag letters and the cancel tag. */
const SCOTLAND = '\u{1F3F4}\u{E0067}\u{E0062}\u{E0073}\u{E0063}\u{E0074}\u{E007F}';
const ENGLAND = '\u{1F3F4}\u{E0067}\u{E0062}\u{E0065}\u{E006E}\u{E0067}\u{E007F}';
const WALES = '\u{1F3F4}\u{E0067}\u{E0062}\u{E0077}\u{E006C}\u{E0073}\u{E007F}';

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
    // A paragraph separator would end every isolate around the name; a line separator breaks it.
    ['demo\u2029שלום\u2028x', [{ text: 'demo' }, { code: 'U+2029' }, { text: 'שלום' }, { code: 'U+2028' }, { text: 'x' }]],
    // A flag's tag letters and cancel tag after the black flag draw as one flag: Scotland, then England and Wales.
    [`Trip ${SCOTLAND}`, [{ text: `Trip ${SCOTLAND}` }]],
    [`${ENGLAND}${WALES}!`, [{ text: `${ENGLAND}${WALES}!` }]],
    // Tag characters anywhere else are hidden: with no black flag, with no cancel tag, a cancel tag alone, after a flag's own.
    ['tag\u{E0067}\u{E0062}x', [{ text: 'tag' }, { code: 'U+E0067' }, { code: 'U+E0062' }, { text: 'x' }]],
    ['\u{1F3F4}\u{E0067}\u{E0062}y', [{ text: '\u{1F3F4}' }, { code: 'U+E0067' }, { code: 'U+E0062' }, { text: 'y' }]],
    ['\u{1F3F4}\u{E007F}', [{ text: '\u{1F3F4}' }, { code: 'U+E007F' }]],
    [`${SCOTLAND}\u{E0041}`, [{ text: SCOTLAND }, { code: 'U+E0041' }]],
    ['\u{1F3F3}\u{E0067}\u{E007F}', [{ text: '\u{1F3F3}' }, { code: 'U+E0067' }, { code: 'U+E007F' }]],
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
    ['one\u2028two\u2029three', [{ text: 'one' }, { code: 'U+2028' }, { text: 'two' }, { code: 'U+2029' }, { text: 'three' }]],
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
    // Left-to-right names read in the attribute as they read on the page: their hidden characters as codes, no marks.
    ['a plain name', labelName('~/Work'), '~/Work'],
    ['a name with an override', labelName(EVIL), 'evil⟨U+202E⟩gnp.exe'],
    ['a path with a line break and an escape', labelName('/tmp/a\nb\u001bc'), '/tmp/a⟨U+000A⟩b⟨U+001B⟩c'],
    ['a name holding isolates', labelName('\u2069x\u2068'), '⟨U+2069⟩x⟨U+2068⟩'],
    // Direction marks and Arabic number signs are format characters: written as codes, they direct nothing.
    ['a name holding a right-to-left mark', labelName('x\u200f1'), 'x⟨U+200F⟩1'],
    ['a name holding an Arabic number sign', labelName('x\u06001'), 'x⟨U+0600⟩1'],
    ['a name of digits and signs', labelName('2024 (1) – [draft]'), '2024 (1) – [draft]'],
    ['a name in other scripts with an emoji', labelName('日本 é Ωμέγα 👩\u200d💻'), '日本 é Ωμέγα 👩\u200d💻'],
    ['a flag', labelName(`Trip ${SCOTLAND}`), `Trip ${SCOTLAND}`],
    // A Hebrew point takes the direction of the letter it sits on.
    ['a combining Hebrew point alone', labelName('a\u05b0'), 'a\u05b0'],
    ['a line with a tab', labelText('removed\tevil\u202egnp.exe'), 'removed\tevil⟨U+202E⟩gnp.exe'],
    ['an empty line', labelText(''), ''],
    // A right-to-left letter or an Arabic digit could reorder the page's words: the name is isolated.
    ['a Hebrew name', labelName('שלום'), '\u2068שלום\u2069'],
    ['a Persian name with joiners', labelName('می\u200cخواهم 👩\u200d💻'), '\u2068می\u200cخواهم 👩\u200d💻\u2069'],
    ['Arabic-Indic digits', labelName('v\u0661\u0662'), '\u2068v\u0661\u0662\u2069'],
    ['Extended Arabic-Indic digits', labelName('v\u06f1'), '\u2068v\u06f1\u2069'],
    ['an Arabic semicolon', labelName('a\u061bb'), '\u2068a\u061bb\u2069'],
    ['Syriac', labelName('\u0710'), '\u2068\u0710\u2069'],
    ['Thaana', labelName('\u078b'), '\u2068\u078b\u2069'],
    ['NKo', labelName('\u07ca'), '\u2068\u07ca\u2069'],
    ['Samaritan', labelName('\u0800'), '\u2068\u0800\u2069'],
    ['Mandaic', labelName('\u0840'), '\u2068\u0840\u2069'],
    ['a Hebrew presentation form', labelName('\ufb2a'), '\u2068\ufb2a\u2069'],
    ['an Arabic ligature', labelName('\ufefb'), '\u2068\ufefb\u2069'],
    ['Phoenician', labelName('\u{10900}'), '\u2068\u{10900}\u2069'],
    ['a Hanifi Rohingya digit', labelName('\u{10D30}'), '\u2068\u{10D30}\u2069'],
    ['Adlam', labelName('\u{1E900}'), '\u2068\u{1E900}\u2069'],
    ['an Arabic mathematical letter', labelName('\u{1EE00}'), '\u2068\u{1EE00}\u2069'],
    // Its own isolates are shown too, so nothing in it can close the isolate around it.
    ['a Hebrew name holding isolates', labelName('\u2069שלום\u2068'), '\u2068⟨U+2069⟩שלום⟨U+2068⟩\u2069'],
    ['a name whose Hebrew follows a paragraph separator', labelName('demo\u2029שלום'), '\u2068demo⟨U+2029⟩שלום\u2069'],
    ['a line with a Hebrew name', labelText('removed\tשלום'), '\u2068removed\tשלום\u2069'],
  ])('%s', (_, label, want) => {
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
    ['a name with a paragraph separator', <ShownName name={'demo\u2029שלום'} />, 'demoU+2029שלום', ['U+2029']],
    ['a line with a line separator', <ShownText text={'one\u2028two'} />, 'oneU+2028two', ['U+2028']],
    ['a flag', <ShownName name={`Trip ${SCOTLAND}`} />, `Trip ${SCOTLAND}`, []],
  ])('%s shows each hidden character, and only those, as its code', (_, node, text, codes) => {
    const bdi = drawn(node).firstElementChild as HTMLElement;
    expect(bdi.textContent).toBe(text);
    expect([...bdi.querySelectorAll('.char-code')].map((code) => code.textContent)).toEqual(codes);
  });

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
