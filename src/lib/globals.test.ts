import { afterEach, describe, expect, it } from 'vitest';
import { takeSnapshot } from './globals';

const snapshot = { entries: [{ id: 'a', name: "it's \u2028 \\ \"done\"" }], updatedAtMs: 5, sample: false };
const scope = window as unknown as Record<string, unknown>;

describe('takeSnapshot', () => {
  afterEach(() => {
    delete scope.__KESTU_SNAPSHOT__;
  });

  it.each([
    ['an object', snapshot, snapshot],
    ['JSON text, as the window brings it', JSON.stringify(snapshot), snapshot],
    ['text that does not parse', '{"entries":', null],
    ['JSON text of no object', '5', null],
    ['JSON text of null', 'null', null],
    ['a number', 5, null],
    ['nothing', undefined, null],
  ])('%s', (_, global, expected) => {
    if (global !== undefined) scope.__KESTU_SNAPSHOT__ = global;
    expect(takeSnapshot()).toEqual(expected);
    expect('__KESTU_SNAPSHOT__' in window).toBe(false);
    expect(takeSnapshot()).toBeNull();
  });
});
