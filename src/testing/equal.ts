// toEqual for big plain data compared many times over (a calendar, a list of
// rows): the matcher's general walk (asymmetric matchers, iterables, DOM
// nodes, defined keys) costs more than the code under test.

import { expect } from 'vitest';

/**
 * True when `a` and `b` are the same plain data: primitives equal by
 * Object.is, arrays of the same length without holes or extra keys, and
 * objects of Object's (or no) prototype with the same keys and no symbol keys,
 * holding the same data. Anything else (Map, Set, Date, class instances) is
 * never the same here. The data must hold no cycles.
 */
export function samePlain(a: unknown, b: unknown): boolean {
  if (Object.is(a, b)) return true;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false;
  if (Array.isArray(a)) {
    if (!Array.isArray(b) || a.length !== b.length) return false;
    if (Object.keys(a).length !== a.length || Object.keys(b).length !== b.length) return false;
    for (let at = 0; at < a.length; at++) if (!samePlain(a[at], b[at])) return false;
    return true;
  }
  const plain = (value: object) => {
    const proto = Object.getPrototypeOf(value);
    return (proto === Object.prototype || proto === null) && Object.getOwnPropertySymbols(value).length === 0;
  };
  if (Array.isArray(b) || !plain(a) || !plain(b)) return false;
  const keys = Object.keys(a);
  if (keys.length !== Object.keys(b).length) return false;
  for (const key of keys) {
    if (!Object.prototype.hasOwnProperty.call(b, key)) return false;
    if (!samePlain((a as Record<string, unknown>)[key], (b as Record<string, unknown>)[key])) return false;
  }
  return true;
}

/**
 * expect(actual).toEqual(expected), with its verdict and message: data that
 * is the same by samePlain (which toEqual always accepts) passes at once,
 * anything else goes to toEqual.
 */
export function expectEqual<T>(actual: T, expected: T): void {
  if (samePlain(actual, expected)) return;
  expect(actual).toEqual(expected);
}
