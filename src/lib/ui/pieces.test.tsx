import { render } from 'preact';
import { describe, expect, it } from 'vitest';
import type { Risk } from '../records';
import { SizeBar } from './pieces';

function fillOf(fraction: number, risk: Risk): HTMLElement {
  const root = document.createElement('div');
  render(<SizeBar fraction={fraction} risk={risk} />, root);
  return root.querySelector<HTMLElement>('.size-bar-fill')!;
}

describe('SizeBar', () => {
  it.each([
    [0.5, 'safe', 'safe', '50%'],
    [1, 'your_call', 'call', '100%'],
    [2, 'careful', 'careful', '100%'],
    [-1, 'protected', 'protected', '0%'],
    [Number.NaN, 'safe', 'safe', '0%'],
  ] as const)('a fraction of %s, risk %s: colour by its risk, only a plain width in its own style', (fraction, risk, token, width) => {
    const fill = fillOf(fraction, risk);
    expect(fill.dataset.risk).toBe(token);
    expect(fill.style.width).toBe(width);
    // No style variable of its own, declared or referred to.
    expect(fill.getAttribute('style') ?? '').not.toMatch(/--|var\(/);
  });
});
