import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setMotion } from '../lib/motion';
import { ghostOut } from './ghost_out';

describe('ghostOut', () => {
  let list: HTMLElement;
  beforeEach(() => {
    vi.useFakeTimers();
    document.documentElement.style.setProperty('--dur-fast', '150ms');
    setMotion('full');
    document.body.innerHTML = '<ul id="list"><li id="a" data-state="open">A</li><li id="b">B</li></ul>';
    list = document.getElementById('list') as HTMLElement;
  });
  afterEach(() => {
    vi.useRealTimers();
    document.body.innerHTML = '';
    document.documentElement.removeAttribute('style');
    setMotion('system');
  });

  it('puts an inert, id-less copy where the element was and removes it after the duration', () => {
    const a = document.getElementById('a') as HTMLElement;
    ghostOut(a);
    a.remove();
    const ghost = list.firstElementChild as HTMLElement;
    expect(ghost.classList.contains('is-ghost')).toBe(true);
    expect(ghost.id).toBe('');
    expect(ghost.hasAttribute('data-state')).toBe(false);
    expect(ghost.getAttribute('aria-hidden')).toBe('true');
    expect(ghost.inert).toBe(true);
    expect(ghost.nextElementSibling?.id).toBe('b');
    vi.advanceTimersByTime(230);
    expect(list.querySelector('.is-ghost')).toBeNull();
  });

  it('with whenGone, appears only once the element has left', () => {
    const a = document.getElementById('a') as HTMLElement;
    ghostOut(a, { whenGone: true });
    vi.runOnlyPendingTimers();
    expect(list.querySelector('.is-ghost')).toBeNull();
    const b = document.getElementById('b') as HTMLElement;
    ghostOut(b, { whenGone: true });
    b.remove();
    vi.runOnlyPendingTimers();
    expect(list.lastElementChild?.classList.contains('is-ghost')).toBe(true);
  });

  it('does nothing with reduced motion or a zero duration', () => {
    setMotion('reduced');
    ghostOut(document.getElementById('a') as HTMLElement);
    expect(list.querySelector('.is-ghost')).toBeNull();
    setMotion('full');
    document.documentElement.style.setProperty('--dur-fast', '0s');
    setMotion('system');
    setMotion('full');
    ghostOut(document.getElementById('a') as HTMLElement);
    expect(list.querySelector('.is-ghost')).toBeNull();
  });
});
