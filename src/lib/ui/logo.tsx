// The product mark: a peak and three sweeps around it, each filled with a
// gradient in the brand colours of the style sheet.

import { useState } from 'preact/hooks';
import { MARK_PEAK, MARK_SWEEPS, MARK_VIEWBOX } from './mark_shapes';

let instances = 0;

export function LogoMark({ class: extra }: { class?: string }) {
  // One id for the life of the mark: a new one at every render would rewrite its gradients' references.
  const [id] = useState(() => `mark${++instances}`);
  return (
    <svg class={['logo-mark', extra ?? ''].filter(Boolean).join(' ')} viewBox={MARK_VIEWBOX} aria-hidden="true">
      <defs>
        <linearGradient id={`${id}-sweep`} x1="0" y1="0" x2="1" y2="1">
          <stop offset="0" class="stop-indigo" />
          <stop offset="0.55" class="stop-blue" />
          <stop offset="1" class="stop-cyan" />
        </linearGradient>
        <linearGradient id={`${id}-peak`} x1="0" y1="0" x2="0" y2="1">
          <stop offset="0" class="stop-blue" />
          <stop offset="1" class="stop-deep" />
        </linearGradient>
      </defs>
      {MARK_SWEEPS.map((d, index) => (
        <path key={index} class={`mark-sweep mark-sweep-${index + 1}`} d={d} fill={`url(#${id}-sweep)`} />
      ))}
      <path class="mark-peak" d={MARK_PEAK} fill={`url(#${id}-peak)`} />
    </svg>
  );
}
