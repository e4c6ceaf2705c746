import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ICON_WAIT_MS, createIconLoader } from './icons';

describe('icon requests', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function loader(answer: (paths: string[]) => Promise<Record<string, string>>) {
    const fetch = vi.fn(answer);
    const merged: Record<string, string>[] = [];
    return { fetch, merged, icons: createIconLoader({ fetch, merge: (icons) => merged.push(icons) }) };
  }

  it('gathers the paths asked for within 30 ms into one call, each path once', async () => {
    const { fetch, merged, icons } = loader(async (paths) => ({ [paths[0]]: 'data:image/png;base64,AA' }));
    icons.request('/A.app');
    icons.request('/B.app');
    icons.request('/A.app');
    icons.request('');
    icons.request(null);
    await vi.advanceTimersByTimeAsync(ICON_WAIT_MS - 1);
    expect(fetch).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(fetch).toHaveBeenCalledTimes(1);
    expect(fetch).toHaveBeenCalledWith(['/A.app', '/B.app']);
    expect(merged).toEqual([{ '/A.app': 'data:image/png;base64,AA' }]);
  });

  it('never asks again for a path, answered or not, and a later path makes a new batch', async () => {
    const { fetch, icons } = loader(async () => ({}));
    icons.request('/A.app');
    await vi.advanceTimersByTimeAsync(ICON_WAIT_MS);
    icons.request('/A.app');
    icons.request('/C.app');
    await vi.advanceTimersByTimeAsync(ICON_WAIT_MS);
    expect(fetch.mock.calls).toEqual([[['/A.app']], [['/C.app']]]);
  });

  it('a failed call is silent, and only data URLs of asked paths are kept', async () => {
    const failing = loader(async () => {
      throw 'no icons';
    });
    failing.icons.request('/A.app');
    await vi.advanceTimersByTimeAsync(ICON_WAIT_MS);
    expect(failing.merged).toEqual([]);

    const odd = loader(async () => ({ '/A.app': 'javascript:alert(1)', '/other': 'data:image/png;base64,AA' }));
    odd.icons.request('/A.app');
    await vi.advanceTimersByTimeAsync(ICON_WAIT_MS);
    expect(odd.merged).toEqual([]);
  });
});
