// Following a long list through small edits: where each place of the list
// after the edits came from in the list before, so views built on the list
// copy what they had for the places kept and build only the places put in.

/**
 * One edit of a list: the places (ascending) of the entries taken out of the
 * list before, then the places (ascending) of the entries put into the list
 * after. The entries kept stay in their order.
 */
export interface ListEdit {
  dropped: readonly number[];
  inserted: readonly number[];
}

/** The place a kept entry had in the list before, or PUT_IN for a place filled by an edit. */
export const PUT_IN = -1;

/**
 * For each place of the list after `edits` (applied in order to a list of
 * `length`), the place it had before the first edit, or PUT_IN; null when an
 * edit does not fit the list it is applied to. The edits are applied in one
 * buffer as long as the longest list on the way; an edit that puts entries
 * back in the places it took them from (entries sent again) only marks them.
 */
export function editSources(length: number, edits: readonly ListEdit[]): Int32Array | null {
  let longest = length;
  let size = length;
  for (const { dropped, inserted } of edits) {
    size += inserted.length - dropped.length;
    if (size < 0) return null;
    longest = Math.max(longest, size);
  }
  const from = new Int32Array(longest);
  for (let index = 0; index < length; index++) from[index] = index;
  let count = length;
  for (const { dropped, inserted } of edits) {
    if (samePlaces(dropped, inserted)) {
      let before = -1;
      for (const at of dropped) {
        if (at <= before || at >= count) return null;
        from[at] = PUT_IN;
        before = at;
      }
      continue;
    }
    // The kept places in order, moved down over the places taken out.
    let write = 0;
    let read = 0;
    for (const at of dropped) {
      if (at < read || at >= count) return null;
      from.copyWithin(write, read, at);
      write += at - read;
      read = at + 1;
    }
    from.copyWithin(write, read, count);
    const kept = write + count - read;
    // From the end: each place put in moves the kept places after it up by one.
    let taken = kept;
    let end = kept + inserted.length;
    for (let slot = inserted.length - 1; slot >= 0; slot--) {
      const at = inserted[slot];
      const after = end - at - 1;
      if (after < 0 || after > taken) return null;
      from.copyWithin(at + 1, taken - after, taken);
      from[at] = PUT_IN;
      taken -= after;
      end = at;
    }
    if (taken !== end) return null;
    count = kept + inserted.length;
  }
  return count === longest ? from : from.subarray(0, count);
}

function samePlaces(a: readonly number[], b: readonly number[]): boolean {
  if (a === b) return true;
  if (a.length !== b.length) return false;
  for (let index = 0; index < a.length; index++) if (a[index] !== b[index]) return false;
  return true;
}

/** The list after the edits whose `sources` are given: kept places copied from `before`, the others built by `fill`. */
export function followEdits<T>(before: readonly T[], sources: Int32Array, fill: (index: number) => T): T[] {
  const after = new Array<T>(sources.length);
  for (let index = 0; index < sources.length; index++) {
    const from = sources[index];
    after[index] = from === PUT_IN ? fill(index) : before[from];
  }
  return after;
}

/** The places of the list before that the edits whose `sources` are given took out, ascending. */
export function droppedPlaces(length: number, sources: Int32Array): number[] {
  const kept = new Uint8Array(length);
  for (let index = 0; index < sources.length; index++) if (sources[index] !== PUT_IN) kept[sources[index]] = 1;
  const dropped: number[] = [];
  for (let index = 0; index < length; index++) if (kept[index] === 0) dropped.push(index);
  return dropped;
}

// Lists made from another list by edits, with the other list and the sources.
const madeFrom = new WeakMap<readonly unknown[], { before: readonly unknown[]; sources: Int32Array }>();

/** Notes that `after` was made from `before` by the edits whose `sources` are given. */
export function noteSources(after: readonly unknown[], before: readonly unknown[], sources: Int32Array): void {
  madeFrom.set(after, { before, sources });
}

/** The sources of `after` when it was made from `before` by edits (noteSources), else null. */
export function sourcesFrom(after: readonly unknown[], before: readonly unknown[]): Int32Array | null {
  const made = madeFrom.get(after);
  return made !== undefined && made.before === before ? made.sources : null;
}
