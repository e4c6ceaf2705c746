import { describe, expect, it } from 'vitest';
import { finding, subItem } from '../../testing/items';
import { entriesTick, itemsOf, tickCounts, tickLabel, tickState, tickSummary, tickToggle } from './tick';

const items = [subItem('a', 1_000_000), subItem('b', 2_000_000, 'your_call'), subItem('c', 5_000_000, 'careful'), subItem('p', 9_000_000, 'protected')];

describe('tick boxes', () => {
  it.each([
    ['nothing selected', [], false, 0, 0, 'Select all 3 items shown', '0 of 3 items · 0 B', true],
    ['some selected', ['a', 'c'], 'mixed', 2, 6_000_000, 'Select all 3 items shown', '2 of 3 items · 6.0 MB', true],
    ['all selectable selected', ['a', 'b', 'c'], true, 3, 8_000_000, 'Clear the 3 items ticked here', '3 items · 8.0 MB', false],
    ['a Protected id in the set never counts', ['p'], false, 0, 0, 'Select all 3 items shown', '0 of 3 items · 0 B', true],
  ] as const)('%s', (_, selected, state, n, bytes, label, summary, on) => {
    const tick = tickState(items, new Set(selected));
    expect(tick).toMatchObject({ state, n, of: 3, bytes, ids: ['a', 'b', 'c'] });
    expect(tickLabel(tick)).toBe(label);
    expect(tickSummary(tick)).toBe(summary);
    expect(tickToggle(tick)).toEqual({ ids: ['a', 'b', 'c'], on });
  });

  it('over several entries, and from counts alone, the same as over their gathered items', () => {
    const entries = [finding('x', items.slice(0, 2)), finding('y', items.slice(2))];
    const selected = new Set(['b', 'c']);
    const tick = tickState(itemsOf(entries), selected);
    expect(entriesTick(entries, selected)).toEqual(tick);
    expect(tickCounts(tick.n, tick.of, tick.bytes)).toEqual({ state: tick.state, n: 2, of: 3, bytes: tick.bytes });
  });

  it('only Protected items: nothing can be ticked', () => {
    const tick = tickState([subItem('p', 1, 'protected')], new Set(['p']));
    expect(tick).toMatchObject({ state: false, n: 0, of: 0, ids: [] });
    expect(tickLabel(tick)).toBe('Nothing here can be ticked: Protected items are never offered');
  });

  it('one item takes the singular, and other nouns', () => {
    const tick = tickState([subItem('a', 1_000)], new Set(['a']));
    expect(tickSummary(tick)).toBe('1 item · 1 KB');
    expect(tickLabel(tick, 'file')).toBe('Clear the 1 file ticked here');
  });
});
