/**
 * File names and paths as the page shows them. A name is the user's bytes, not
 * text the page wrote: a right-to-left override inside it (`evil\u202Egnp.exe`)
 * would make it read "evilexe.png", and a right-to-left name would reorder the
 * words around it. So every name is isolated (`<bdi dir="auto">`), and every
 * control and format character in it is drawn as its code point, boxed
 * ("U+202E"), so the name always reads in its stored order. The two joiners
 * (U+200C, U+200D), which scripts and emoji need and which reorder nothing,
 * stay as they are.
 */

import { Fragment } from 'preact';

/** One run of a name: text as it is, or a character drawn as its code. */
export type NamePart = { text: string } | { code: string };

const hidden = /[\p{Cc}\p{Cf}]/u;
const joiners = new Set(['\u200c', '\u200d']);

/** The name split into runs of text and the control or format characters between them. */
export function nameParts(name: string): NamePart[] {
  const parts: NamePart[] = [];
  let run = '';
  for (const char of name) {
    if (hidden.test(char) && !joiners.has(char)) {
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

/** The name as plain text, each hidden character written as "⟨U+202E⟩" (for titles and labels). */
export function visibleName(name: string): string {
  return nameParts(name)
    .map((part) => ('code' in part ? `⟨${part.code}⟩` : part.text))
    .join('');
}

/** A file name or path, isolated and with its hidden characters shown. */
export function ShownName({ name }: { name: string }) {
  const parts = nameParts(name);
  return (
    <bdi dir="auto" class="shown-name">
      {parts.length === 1 && 'text' in parts[0]
        ? parts[0].text
        : parts.map((part, index) =>
            'code' in part ? (
              <span key={index} class="char-code" title={`The character ${part.code}`}>
                {part.code}
              </span>
            ) : (
              part.text
            ),
          )}
    </bdi>
  );
}

/** Names one after another, each as `ShownName`, joined with ", ". */
export function ShownNames({ names }: { names: readonly string[] }) {
  return (
    <>
      {names.map((name, index) => (
        <Fragment key={index}>
          {index > 0 && ', '}
          <ShownName name={name} />
        </Fragment>
      ))}
    </>
  );
}
