// A row of choices that works as one radio group: one tab stop, the arrow
// keys move and choose, Home and End go to the ends.

import type { ComponentChildren, TargetedKeyboardEvent } from 'preact';
import { useRef } from 'preact/hooks';

export interface Choice<T extends string> {
  value: T;
  label: ComponentChildren;
  /** The accessible name when the label is not plain text. */
  name?: string;
}

export interface RadioGroupProps<T extends string> {
  label: string;
  value: T;
  choices: readonly Choice<T>[];
  onChange: (value: T) => void;
  class?: string;
  testid?: string;
}

export function RadioGroup<T extends string>({ label, value, choices, onChange, class: extra, testid }: RadioGroupProps<T>) {
  const group = useRef<HTMLDivElement>(null);
  const move = (event: TargetedKeyboardEvent<HTMLDivElement>) => {
    const at = choices.findIndex((choice) => choice.value === value);
    const last = choices.length - 1;
    const next =
      event.key === 'ArrowRight' || event.key === 'ArrowDown'
        ? at >= last ? 0 : at + 1
        : event.key === 'ArrowLeft' || event.key === 'ArrowUp'
          ? at <= 0 ? last : at - 1
          : event.key === 'Home'
            ? 0
            : event.key === 'End'
              ? last
              : null;
    if (next === null || choices.length === 0) return;
    event.preventDefault();
    onChange(choices[next].value);
    group.current?.querySelectorAll<HTMLButtonElement>('[role=radio]')[next]?.focus();
  };
  return (
    <div ref={group} role="radiogroup" aria-label={label} class={['segmented', extra ?? ''].filter(Boolean).join(' ')} onKeyDown={move} data-testid={testid}>
      {choices.map((choice) => {
        const on = choice.value === value;
        return (
          <button
            key={choice.value}
            type="button"
            role="radio"
            aria-checked={on}
            aria-label={choice.name}
            tabIndex={on ? 0 : -1}
            class={on ? 'segment is-on' : 'segment'}
            data-value={choice.value}
            onClick={() => onChange(choice.value)}
          >
            {choice.label}
          </button>
        );
      })}
    </div>
  );
}
