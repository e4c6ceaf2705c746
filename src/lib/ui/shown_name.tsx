/**
 * File names and paths as the page shows them. A name is the user's bytes, not
 * text the page wrote: a right-to-left override inside it (`evil\u202Egnp.exe`)
 * would make it read "evilexe.png", and a right-to-left name would reorder the
 * words around it. So every name is isolated (`<bdi dir="auto">`), and every
 * control and format character in it, and the line and paragraph separators
 * (a paragraph separator ends every isolate around it), is drawn as its code
 * point, boxed ("U+202E"), so the name always reads in its stored order. The
 * two joiners (U+200C, U+200D), which scripts and emoji need and which reorder
 * nothing, stay as they are, and so do the tag characters of a flag (a black
 * flag, tag letters and a cancel tag: the flag of Scotland); tag characters
 * anywhere else are codes.
 *
 * The same holds for the lines that carry a name or a stranger's text inside
 * them (`ShownText`): the core's reasons ("Data it shares with {file} stays"),
 * what a manifest says, a tool's output. Such a line comes as one finished
 * text, so it is isolated as a whole and drawn by the same rule: no character
 * in it can reorder the rest of the line, and the line reorders nothing around
 * it.
 *
 * An attribute (a title, an accessible name, an alt text) holds plain text,
 * where no element can isolate: there a name or a line is written with its
 * hidden characters as "⟨U+202E⟩" (`labelName`, `labelText`). With those
 * shown, only a right-to-left letter or an Arabic digit in it can reorder the
 * page's words around it; such a name is put between the isolate marks U+2068
 * and U+2069, and any other is written as it reads, so that an accessible name
 * is the name the user sees ("Select cli-notes"). Every text that comes from
 * the disk, a tool, a catalogue, the core or the update feed is drawn through
 * one of these.
 */

import { Fragment, type ComponentChildren } from 'preact';

/** One run of a name: text as it is, or a character drawn as its code. */
export type NamePart = { text: string } | { code: string };

const hidden = /[\p{Cc}\p{Cf}\p{Zl}\p{Zp}]/u;
const joiners: ReadonlySet<string> = new Set(['\u200c', '\u200d']);
/** In a line of text the tab stays too: tools line up their output with it, and it reorders nothing. */
const textKept: ReadonlySet<string> = new Set([...joiners, '\t']);

/**
 * An emoji tag sequence after the black flag: tag characters (U+E0020 to
 * U+E007E) closed by the cancel tag U+E007F, as in the flags of Scotland,
 * England and Wales. They draw as one flag, so they stay with it.
 */
const BLACK_FLAG = '\u{1F3F4}';
const flagTags = /[\u{E0020}-\u{E007E}]+\u{E007F}/uy;

function partsOf(value: string, kept: ReadonlySet<string>): NamePart[] {
  const parts: NamePart[] = [];
  let run = '';
  for (let at = 0; at < value.length; ) {
    const char = String.fromCodePoint(value.codePointAt(at)!);
    at += char.length;
    if (char === BLACK_FLAG) {
      flagTags.lastIndex = at;
      const tags = flagTags.exec(value)?.[0] ?? '';
      run += char + tags;
      at += tags.length;
    } else if (hidden.test(char) && !kept.has(char)) {
      if (run !== '') parts.push({ text: run });
      run = '';
      parts.push({ code: `U+${char.codePointAt(0)!.toString(16).toUpperCase().padStart(4, '0')}` });
    } else {
      run += char;
    }
  }
  if (run !== '') parts.push({ text: run });
  return parts;
}

/** The name split into runs of text and the control or format characters between them. */
export const nameParts = (name: string): NamePart[] => partsOf(name, joiners);

/** A line of text split the same way, its tabs kept. */
export const textParts = (text: string): NamePart[] => partsOf(text, textKept);

const shown = (parts: readonly NamePart[]) => (parts.length === 1 && 'text' in parts[0] ? parts[0].text : parts.map(drawnPart));

function drawnPart(part: NamePart, index: number) {
  return 'code' in part ? (
    <span key={index} class="char-code" title={`The character ${part.code}`}>
      {part.code}
    </span>
  ) : (
    part.text
  );
}

const plain = (parts: readonly NamePart[]): string => parts.map((part) => ('code' in part ? `⟨${part.code}⟩` : part.text)).join('');

/** The name as plain text, each hidden character written as "⟨U+202E⟩" (what `labelName` isolates). */
export const visibleName = (name: string): string => plain(nameParts(name));

/** A line of text as plain text, by the same rule (what `labelText` isolates). */
export const visibleText = (text: string): string => plain(textParts(text));

/** First-strong isolate and pop directional isolate: what `<bdi dir="auto">` is in plain text. */
const FSI = '\u2068';
const PDI = '\u2069';

/**
 * A character of bidirectional class R, AL or AN: a right-to-left letter or
 * sign, or an Arabic digit. JavaScript's regular expressions know no property
 * for the bidirectional class (`\p{Bidi_Class=R}` is a syntax error in
 * Chromium's and WebKit's engines alike), so these are the blocks of the
 * right-to-left scripts, whose letters and unassigned places are all R or AL
 * and which hold every AN digit: Hebrew to Arabic Extended-A (U+0590 to
 * U+08FF: Hebrew, Arabic with its Arabic-Indic digits U+0660 to U+0669,
 * Syriac, Arabic Supplement, Thaana, NKo, Samaritan, Mandaic, Syriac
 * Supplement, the Arabic Extended blocks), the Hebrew and Arabic presentation
 * forms (U+FB1D to U+FDFF, U+FE70 to U+FEFE), and the right-to-left ranges of
 * the supplementary planes (U+10800 to U+10FFF: Cypriot to Elymaic, the
 * Hanifi Rohingya and Rumi digits among them; U+1E800 to U+1EFFF: Mende
 * Kikakui, Adlam, the Siyaq numbers, the Arabic mathematical letters). The
 * direction marks (U+200F, U+061C) are format characters, already written as
 * codes when this is tested. Combining marks take the class of the letter
 * they sit on, so they do not count. What else those blocks hold (a few
 * signs, the Extended Arabic-Indic digits U+06F0 to U+06F9) at most isolates
 * a name that did not need it, which changes nothing that is read.
 */
const rightToLeft = /(?!\p{M})[\u0590-\u08FF\uFB1D-\uFDFF\uFE70-\uFEFE\u{10800}-\u{10FFF}\u{1E800}-\u{1EFFF}]/u;

/** Plain text between the isolate marks when it could reorder the words around it, else as it is. */
const isolated = (shown: string): string => (rightToLeft.test(shown) ? `${FSI}${shown}${PDI}` : shown);

/** A name put into an attribute's text: its hidden characters written as codes, isolated when it holds right-to-left text. */
export const labelName = (name: string): string => isolated(visibleName(name));

/** A line put into an attribute's text, by the same rule (its tabs kept). */
export const labelText = (text: string): string => isolated(visibleText(text));

/** A file name or path, isolated and with its hidden characters shown. */
export function ShownName({ name }: { name: string }) {
  return (
    <bdi dir="auto" class="shown-name">
      {shown(nameParts(name))}
    </bdi>
  );
}

/**
 * A line that carries a name or a stranger's text, isolated as a whole and
 * with its hidden characters shown. A sentence in the page's words (a reason,
 * what a manifest says) keeps the page's direction whatever name it holds;
 * a line that is all a stranger's (`foreign`: a tool's output) takes its
 * direction from its own first letter, as a name does.
 */
export function ShownText({ text, foreign = false }: { text: string; foreign?: boolean }) {
  return (
    <bdi dir={foreign ? 'auto' : 'ltr'} class="shown-text">
      {shown(textParts(text))}
    </bdi>
  );
}

/** The parts one after another, each drawn by `draw`, with `separator` between two of them. */
function joined(parts: readonly string[], separator: string, draw: (part: string) => ComponentChildren) {
  return (
    <>
      {parts.map((part, index) => (
        <Fragment key={index}>
          {index > 0 && separator}
          {draw(part)}
        </Fragment>
      ))}
    </>
  );
}

/** Lines one after another, each as `ShownText` (with `foreign` as given), joined with `separator`. */
export function ShownTexts({ texts, separator, foreign = false }: { texts: readonly string[]; separator: string; foreign?: boolean }) {
  return joined(texts, separator, (text) => <ShownText text={text} foreign={foreign} />);
}

/** Names one after another, each as `ShownName`, joined with ", ". */
export function ShownNames({ names }: { names: readonly string[] }) {
  return joined(names, ', ', (name) => <ShownName name={name} />);
}
