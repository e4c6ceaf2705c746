import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { Theme } from '../lib/records';

type Apply = (theme: Theme, doc?: Document) => void;

// A fresh module each time: the first application is remembered inside it.
async function freshApply(): Promise<Apply> {
  vi.resetModules();
  return (await import('./theme')).applyTheme as Apply;
}

// The document with `startViewTransition` when `offered`: the update runs at once, as WebKit's does before the snapshot.
function page(offered: boolean) {
  const calls: string[] = [];
  const doc = document;
  const slot = document as unknown as Record<string, unknown>;
  if (offered) {
    slot.startViewTransition = (update: () => void) => {
      calls.push('transition');
      update();
      const skipped = Promise.reject(new Error('skipped'));
      return { ready: skipped, finished: skipped, updateCallbackDone: Promise.resolve() };
    };
  } else {
    delete slot.startViewTransition;
  }
  expect(typeof slot.startViewTransition).toBe(offered ? 'function' : 'undefined');
  return { doc, calls };
}

const theme = () => document.documentElement.getAttribute('data-theme');

describe('applyTheme', () => {
  beforeEach(() => {
    document.documentElement.removeAttribute('data-theme');
    document.documentElement.setAttribute('data-motion', 'full');
  });

  it.each([
    { offered: true, motion: 'full', transitions: 3 },
    { offered: true, motion: 'reduced', transitions: 0 },
    // A web view that cannot run one safely offers none: the theme still changes, at once.
    { offered: false, motion: 'full', transitions: 0 },
    { offered: false, motion: 'reduced', transitions: 0 },
  ])('offered: $offered, motion $motion', async ({ offered, motion, transitions }) => {
    const apply = await freshApply();
    const { doc, calls } = page(offered);
    document.documentElement.setAttribute('data-motion', motion);
    apply('system', doc);
    expect(theme()).toBeNull();
    const seen: (string | null)[] = [];
    for (const next of ['dark', 'light', 'system'] as const) {
      apply(next, doc);
      seen.push(theme());
    }
    expect(seen).toEqual(['dark', 'light', null]);
    expect(calls.length).toBe(transitions);
  });

  it('never animates the first application', async () => {
    const apply = await freshApply();
    const { doc, calls } = page(true);
    apply('dark', doc);
    expect(theme()).toBe('dark');
    expect(calls).toEqual([]);
  });
});
