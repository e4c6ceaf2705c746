import { afterEach, describe, expect, it, vi } from 'vitest';
import { cssDurationMs, effectiveMotion, motionReduced, normaliseMotion, setMotion, subscribeMotion } from './motion';

const root = document.documentElement;

describe('motion', () => {
  afterEach(() => {
    root.removeAttribute('style');
    root.removeAttribute('data-motion');
  });

  it.each([
    ['full', 'full'],
    ['reduced', 'reduced'],
    ['system', 'system'],
    ['Reduced', 'system'],
    [undefined, 'system'],
    [3, 'system'],
  ])('normaliseMotion(%s) = %s', (word, motion) => expect(normaliseMotion(word)).toBe(motion));

  it.each([
    ['system', true, 'reduced'],
    ['system', false, 'full'],
    ['full', true, 'full'],
    ['reduced', false, 'reduced'],
  ] as const)('effectiveMotion(%s, system reduced %s) = %s', (word, system, effective) =>
    expect(effectiveMotion(word, system)).toBe(effective),
  );

  it.each([
    ['150ms', 150],
    ['1.1s', 1100],
    ['0s', 0],
    ['0', 0],
    [' 220ms ', 220],
    ['fast', 0],
    ['', 0],
  ])('cssDurationMs reads %j as %d', (value, ms) => {
    setMotion('full');
    setMotion('reduced'); // clears the cache
    root.style.setProperty('--dur-test', value);
    expect(cssDurationMs('--dur-test')).toBe(ms);
  });

  it('caches until setMotion, which notifies subscribers once per change', () => {
    const listener = vi.fn();
    const stop = subscribeMotion(listener);
    setMotion('full');
    root.style.setProperty('--dur-cache', '150ms');
    expect(cssDurationMs('--dur-cache')).toBe(150);
    root.style.setProperty('--dur-cache', '0s');
    expect(cssDurationMs('--dur-cache')).toBe(150);
    setMotion('reduced');
    expect(cssDurationMs('--dur-cache')).toBe(0);
    setMotion('reduced');
    expect(root.getAttribute('data-motion')).toBe('reduced');
    expect(listener).toHaveBeenCalledTimes(2);
    expect(motionReduced()).toBe(true);
    stop();
  });
});
