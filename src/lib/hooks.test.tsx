import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useMinuteClock, useThrottled } from './hooks';

describe('useThrottled', () => {
  beforeEach(() => vi.useFakeTimers({ now: 10_000 }));
  afterEach(() => vi.useRealTimers());

  function mount(ms: number) {
    const shown: number[] = [];
    const root = document.createElement('div');
    const View = ({ value }: { value: number }) => {
      shown.push(useThrottled(value, ms));
      return null;
    };
    return { shown, set: (value: number) => act(() => render(<View value={value} />, root)) };
  }

  it('passes values straight through while the interval is 0', () => {
    const { shown, set } = mount(0);
    set(1);
    set(2);
    set(3);
    expect(shown.at(-1)).toBe(3);
  });

  it('changes at most once per interval and lands the last value', () => {
    const { shown, set } = mount(250);
    set(1);
    set(2);
    expect(shown.at(-1)).toBe(2);
    set(3);
    set(4);
    expect(shown.at(-1)).toBe(2);
    act(() => {
      vi.advanceTimersByTime(250);
    });
    expect(shown.at(-1)).toBe(4);
  });
});

describe('useMinuteClock', () => {
  const start = Date.UTC(2026, 11, 18, 11, 47, 30);
  beforeEach(() => vi.useFakeTimers({ now: start }));
  afterEach(() => vi.useRealTimers());

  it('gives the time of each render and draws again as each minute begins', () => {
    const drawn: number[] = [];
    const root = document.createElement('div');
    const View = () => {
      drawn.push(useMinuteClock());
      return null;
    };
    act(() => render(<View />, root));
    expect(drawn).toEqual([start]);
    act(() => {
      vi.advanceTimersByTime(29_999);
    });
    expect(drawn).toHaveLength(1);
    act(() => {
      vi.advanceTimersByTime(1);
    });
    expect(drawn).toEqual([start, Date.UTC(2026, 11, 18, 11, 48)]);
    act(() => {
      vi.advanceTimersByTime(120_000);
    });
    expect(drawn.at(-1)).toBe(Date.UTC(2026, 11, 18, 11, 50));
    act(() => render(null, root));
  });
});
