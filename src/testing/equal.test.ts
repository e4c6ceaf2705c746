import { describe, expect, it } from 'vitest';
import { expectEqual, samePlain } from './equal';

class Box {
  constructor(readonly value: number) {}
}
const sparse = [1, , 3];
const symbolic = { a: 1, [Symbol.for('s')]: 2 };

// [name, actual, expected, the same plain data, toEqual accepts]
const cases: [string, unknown, unknown, boolean, boolean][] = [
  ['equal numbers', 3, 3, true, true],
  ['NaN', NaN, NaN, true, true],
  ['zero and minus zero', 0, -0, false, false],
  ['nested data', { a: [1, { b: 'x' }], c: null }, { a: [1, { b: 'x' }], c: null }, true, true],
  ['keys in another order', { a: 1, b: 2 }, { b: 2, a: 1 }, true, true],
  ['a leaf differs deep down', { a: [1, { b: 'x' }] }, { a: [1, { b: 'y' }] }, false, false],
  ['a longer array', [1, 2], [1, 2, 3], false, false],
  ['an array against an object with its keys', [1], { 0: 1 }, false, false],
  ['a key more', { a: 1 }, { a: 1, b: 2 }, false, false],
  ['a key holding undefined against no key', { a: 1, b: undefined }, { a: 1 }, false, true],
  ['a hole against undefined', sparse, [1, undefined, 3], false, true],
  ['equal maps', new Map([[1, 2]]), new Map([[1, 2]]), false, true],
  ['maps that differ', new Map([[1, 2]]), new Map([[1, 3]]), false, false],
  ['class instances', new Box(1), new Box(1), false, true],
  ['class instances that differ', new Box(1), new Box(2), false, false],
  ['a symbol key that differs', symbolic, { a: 1, [Symbol.for('s')]: 3 }, false, false],
  ['the same typed array contents', new Float64Array([1, 2]), new Float64Array([1, 2]), false, true],
];

describe('expectEqual', () => {
  it.each(cases)('%s', (_, actual, expected, same, accepted) => {
    expect(samePlain(actual, expected)).toBe(same);
    // The verdict is toEqual's in every case.
    const verdict = (check: () => void) => {
      try {
        check();
        return true;
      } catch {
        return false;
      }
    };
    expect(verdict(() => expect(actual).toEqual(expected))).toBe(accepted);
    expect(verdict(() => expectEqual(actual, expected))).toBe(accepted);
  });
});
