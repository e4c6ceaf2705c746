// Risk words, icons and chips.

import type { Risk } from '../records';

export const riskWords: Record<Risk, string> = {
  safe: 'Safe',
  your_call: 'Your call',
  careful: 'Careful',
  protected: 'Protected',
};

/** The style-variable stem of a risk's colours. */
export const riskToken = (risk: Risk): string => (risk === 'your_call' ? 'call' : risk);

function IconShape({ risk }: { risk: Risk }) {
  switch (risk) {
    case 'safe':
      return (
        <>
          <circle cx="8" cy="8" r="6.5" fill="none" stroke="currentColor" stroke-width="1.5" />
          <path d="M5.2 8.2l1.9 1.9 3.7-3.9" fill="none" stroke="currentColor" stroke-width="1.6" stroke-linecap="round" stroke-linejoin="round" />
        </>
      );
    case 'your_call':
      return (
        <>
          <circle cx="8" cy="8" r="6.5" fill="none" stroke="currentColor" stroke-width="1.5" />
          <circle cx="8" cy="8" r="2.4" fill="currentColor" />
        </>
      );
    case 'careful':
      return (
        <>
          <path d="M8 1.8l6.6 11.6H1.4z" fill="none" stroke="currentColor" stroke-width="1.5" stroke-linejoin="round" />
          <path d="M8 6.2v3.3" stroke="currentColor" stroke-width="1.6" stroke-linecap="round" />
          <circle cx="8" cy="11.5" r="0.95" fill="currentColor" />
        </>
      );
    case 'protected':
      return (
        <>
          <rect x="3" y="7" width="10" height="7.2" rx="1.8" fill="none" stroke="currentColor" stroke-width="1.5" />
          <path d="M5.3 7V5.2a2.7 2.7 0 015.4 0V7" fill="none" stroke="currentColor" stroke-width="1.5" />
        </>
      );
  }
}

/** The risk icon alone, labelled with the risk word. */
export function RiskIcon({ risk, size = 14, hidden = false }: { risk: Risk; size?: number; hidden?: boolean }) {
  return (
    <svg
      class={`risk-icon risk-icon-${riskToken(risk)}`}
      width={size}
      height={size}
      viewBox="0 0 16 16"
      role={hidden ? undefined : 'img'}
      aria-label={hidden ? undefined : riskWords[risk]}
      aria-hidden={hidden ? 'true' : undefined}
    >
      <IconShape risk={risk} />
    </svg>
  );
}

export function RiskChip({ risk, label }: { risk: Risk; label?: string }) {
  return (
    <span class={`risk-chip risk-${risk}`} data-testid="risk-chip">
      <RiskIcon risk={risk} size={13} hidden />
      {label ?? riskWords[risk]}
    </span>
  );
}
