import { describe, expect, it } from 'vitest';
import { droppedPlaces, editSources, followEdits, noteSources, PUT_IN, sourcesFrom, type ListEdit } from './list_edit';

/** The edits applied to a list by hand: each place put in holds null. */
function byHand<T>(list: readonly T[], edits: readonly ListEdit[]): (T | null)[] {
  let out: (T | null)[] = [...list];
  for (const { dropped, inserted } of edits) {
    const gone = new Set(dropped);
    out = out.filter((_, index) => !gone.has(index));
    for (const at of inserted) out.splice(at, 0, null);
  }
  return out;
}

describe('editSources', () => {
  const letters = ['a', 'b', 'c', 'd', 'e', 'f'];
  it.each<{ name: string; edits: ListEdit[] }>([
    { name: 'no edit', edits: [] },
    { name: 'one taken out', edits: [{ dropped: [2], inserted: [] }] },
    { name: 'one put in first and last', edits: [{ dropped: [], inserted: [0, 7] }] },
    { name: 'an entry sent again moves up', edits: [{ dropped: [4], inserted: [1] }] },
    { name: 'all replaced', edits: [{ dropped: [0, 1, 2, 3, 4, 5], inserted: [0, 1, 2] }] },
    { name: 'entries sent again in their places', edits: [{ dropped: [1, 4], inserted: [1, 4] }] },
    {
      name: 'the list grows, is sent again in place, then shrinks',
      edits: [
        { dropped: [], inserted: [0, 3, 8] },
        { dropped: [0, 2, 8], inserted: [0, 2, 8] },
        { dropped: [1, 3, 4, 5, 6], inserted: [] },
      ],
    },
    {
      name: 'three edits in a row',
      edits: [
        { dropped: [0, 5], inserted: [2, 3] },
        { dropped: [2], inserted: [0, 5] },
        { dropped: [1, 2, 3], inserted: [] },
      ],
    },
  ])('$name: each place comes from where the edits say', ({ edits }) => {
    const sources = editSources(letters.length, edits) as Int32Array;
    const expected = byHand(letters, edits);
    expect([...sources].map((from) => (from === PUT_IN ? null : letters[from]))).toEqual(expected);
    const filled = followEdits(letters, sources, (index) => `new${index}`);
    expect(filled).toEqual(expected.map((letter, index) => letter ?? `new${index}`));
    const kept = new Set(expected.filter((letter) => letter !== null));
    expect(droppedPlaces(letters.length, sources)).toEqual(letters.flatMap((letter, index) => (kept.has(letter) ? [] : [index])));
  });

  it.each<ListEdit[]>([
    [{ dropped: [6], inserted: [] }],
    [{ dropped: [2, 2], inserted: [] }],
    [{ dropped: [], inserted: [8] }],
    [{ dropped: [0], inserted: [3, 3] }],
    [{ dropped: [6], inserted: [6] }],
    [{ dropped: [2, 2], inserted: [2, 2] }],
    [{ dropped: [3, 1], inserted: [3, 1] }],
  ])('an edit that does not fit the list gives null (%o)', (edit) => {
    expect(editSources(6, [edit])).toBeNull();
  });

  it('a list notes what it was made from; another list asks in vain', () => {
    const before = ['a'];
    const after = ['a', 'b'];
    const sources = editSources(1, [{ dropped: [], inserted: [1] }]) as Int32Array;
    noteSources(after, before, sources);
    expect(sourcesFrom(after, before)).toBe(sources);
    expect(sourcesFrom(after, ['a'])).toBeNull();
    expect(sourcesFrom(['a', 'b'], before)).toBeNull();
  });
});
