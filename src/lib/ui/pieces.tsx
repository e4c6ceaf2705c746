// Small shared view pieces: check box, size bar, activity dots, cards.

import type { ComponentChildren, TargetedMouseEvent, TargetedPointerEvent } from 'preact';
import type { Risk } from '../records';
import { riskToken } from './risk';

export type CheckState = boolean | 'mixed';

export interface CheckboxProps {
  checked: CheckState;
  onChange: (next: boolean) => void;
  label: string;
  disabled?: boolean;
  reason?: string;
}

export function Checkbox({ checked, onChange, label, disabled = false, reason }: CheckboxProps) {
  const click = (event: TargetedMouseEvent<HTMLButtonElement>) => {
    event.stopPropagation();
    // A box that came into view ticked (virtual_list.tsx) pops again once the user ticks it.
    event.currentTarget.removeAttribute('data-settled');
    if (!disabled) onChange(checked !== true);
  };
  return (
    <button
      type="button"
      role="checkbox"
      class="check"
      aria-checked={checked === 'mixed' ? 'mixed' : checked ? 'true' : 'false'}
      aria-label={label}
      aria-description={reason}
      title={reason}
      disabled={disabled}
      data-state={checked === 'mixed' ? 'mixed' : checked ? 'on' : 'off'}
      onClick={click}
    >
      <svg class="check-mark" viewBox="0 0 18 18" aria-hidden="true">
        {checked === 'mixed' ? (
          <path d="M5 9h8" stroke="currentColor" stroke-width="2" stroke-linecap="round" />
        ) : (
          <path d="M4.8 9.3l2.8 2.7 5.6-6" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" />
        )}
      </svg>
    </button>
  );
}

/**
 * The fill's own style holds only its width, a plain percentage; its colour
 * comes from the rules for its `data-risk` (components.css). WebKit keeps
 * memory for every element whose own style declares or refers to a style
 * variable, long after the element is gone, and lists and the Overview draw
 * many bars.
 */
export function SizeBar({ fraction, risk }: { fraction: number; risk: Risk }) {
  const clamped = Number.isFinite(fraction) ? Math.min(1, Math.max(0, fraction)) : 0;
  return (
    <span class="size-bar" aria-hidden="true">
      <span class="size-bar-fill" data-risk={riskToken(risk)} style={`width:${clamped * 100}%`} />
    </span>
  );
}

export function ActivityDots({ activity, small = false }: { activity: number[]; small?: boolean }) {
  if (activity.length === 0) return <span class="activity-dots is-empty">—</span>;
  const active = activity.filter((level) => level > 0).length;
  return (
    <span
      class={small ? 'activity-dots is-small' : 'activity-dots'}
      role="img"
      aria-label={`Active in ${active} of the last 12 months`}
      title={`Active in ${active} of the last 12 months`}
    >
      {activity.map((level, index) => (
        <span key={index} class="dot" data-level={Math.min(2, Math.max(0, Math.round(level)))} />
      ))}
    </span>
  );
}

export function Card({ children, class: extra, washed = false, testid }: { children: ComponentChildren; class?: string; washed?: boolean; testid?: string }) {
  return (
    <section class={['card', washed ? 'is-washed' : '', extra ?? ''].filter(Boolean).join(' ')} data-testid={testid}>
      {children}
    </section>
  );
}

export function CardHeader({ title, sub, right }: { title: ComponentChildren; sub?: ComponentChildren; right?: ComponentChildren }) {
  return (
    <header class="card-header">
      <div class="card-header-text">
        <h2 class="card-title">{title}</h2>
        {sub !== undefined && <p class="card-sub">{sub}</p>}
      </div>
      {right}
    </header>
  );
}

/** Gives the element a tooltip with its text while the text is cut off. */
export function showFullTitle(event: TargetedPointerEvent<HTMLElement> | { currentTarget: HTMLElement }): void {
  const element = event.currentTarget;
  const style = getComputedStyle(element);
  const content = element.clientWidth - parseFloat(style.paddingLeft || '0') - parseFloat(style.paddingRight || '0');
  const range = document.createRange();
  range.selectNodeContents(element);
  const textWidth = range.getBoundingClientRect().width;
  if (textWidth - content > 0.05) element.title = (element.textContent ?? '').trim();
  else element.removeAttribute('title');
}
