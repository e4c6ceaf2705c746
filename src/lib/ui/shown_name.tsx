/**
 * File names and paths as the page shows them. A name is the user's bytes, not
 * text the page wrote: a right-to-left override inside it (`evil\u202Egnp.exe`)
 * would make it read "evilexe.png", and a right-to-left name would reorder the
 * words around it. So every name is isolated (`<bdi dir="auto">`), and every
 * control and format character in it is drawn as its code point, boxed
 * ("U+202E"), so the name always reads in its stored order. The two joiners
 * (U+200C, U+200D), which scripts and emoji need and which reorder nothing,
 * stay as they are.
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
 * hidden characters as "⟨U+202E⟩" and between the isolate marks U+2068 and
 * U+2069 (`labelName`, `labelText`), so it reorders nothing of the page's
 * words around it. Every text that comes from the disk, a tool, a catalogue,
 * the core or the update feed is drawn through one of these.
 */

import { Fragment, type ComponentChildren } from 'preact';

/** One run of a name: text as it is, or a character drawn as its code. */
export type NamePart = { text: string } | { code: string };

const hidden = /[\p{Cc}\p{Cf}]/u;
const joiners: ReadonlySet<string> = new Set(['\u200c', '\u200d']);
/** In a line of text the tab stays too: tools line up their output with it, and it reorders nothing. */
const textKept: ReadonlySet<string> = new Set([...joiners, '\t']);

function partsOf(value: string, kept: ReadonlySet<string>): NamePart[] {
  const parts: NamePart[] = [];
  let run = '';
  for (const char of value) {
    if (hidden.test(char) && !kept.has(char)) {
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

/** A name put into an attribute's text: isolated, its hidden characters written as codes. */
export const labelName = (name: string): string => `${FSI}${visibleName(name)}${PDI}`;

/** A line put into an attribute's text, by the same rule (its tabs kept). */
export const labelText = (text: string): string => `${FSI}${visibleText(text)}${PDI}`;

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
