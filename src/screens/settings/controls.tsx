// The settings controls: a segmented choice, a switch, a whole-number field
// that commits only when it is left, and a folder list over the native
// folder dialog. The feedback sheet uses the segmented choice too.

import type { TargetedEvent, TargetedKeyboardEvent } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { errorText } from '../../lib/channel';
import { ipc } from '../../lib/ipc';
import { RadioGroup } from '../../lib/ui/radio_group';
import { ShownName, labelName } from '../../lib/ui/shown_name';
import { homeShort } from './texts';

/** A group of radio buttons with one chosen value; arrow keys move, wrap and choose. */
export const Segmented = RadioGroup;

export interface ToggleProps {
  on: boolean;
  label: string;
  onChange: (next: boolean) => void;
  disabled?: boolean;
  testid?: string;
}

export function Toggle({ on, label, onChange, disabled = false, testid }: ToggleProps) {
  return (
    <button
      type="button"
      role="switch"
      class="switch"
      aria-checked={on}
      aria-label={label}
      disabled={disabled}
      data-testid={testid}
      onClick={() => onChange(!on)}
    />
  );
}

export const digitsOnly = (text: string): string => text.replace(/\D+/g, '');

/**
 * What leaving a number field with `text` gives: the rounded number, or the
 * current value when the text is empty or not a number, clamped to
 * [min, max]; `commit` when that differs from the current value.
 */
export function settleNumber(text: string, current: number, min: number, max: number): { value: number; commit: boolean } {
  const typed = text.trim() === '' ? Number.NaN : Number(text);
  const chosen = Number.isFinite(typed) ? Math.round(typed) : current;
  const value = Math.min(max, Math.max(min, chosen));
  return { value, commit: value !== current };
}

export interface NumberFieldProps {
  value: number;
  min: number;
  max: number;
  unit: string;
  label: string;
  onCommit: (value: number) => void;
  testid?: string;
}

export function NumberField({ value, min, max, unit, label, onCommit, testid }: NumberFieldProps) {
  const [text, setText] = useState(String(value));
  const editing = useRef(false);
  useEffect(() => {
    if (!editing.current) setText(String(value));
  }, [value]);
  const leave = () => {
    editing.current = false;
    const settled = settleNumber(text, value, min, max);
    setText(String(settled.value));
    if (settled.commit) onCommit(settled.value);
  };
  const input = (event: TargetedEvent<HTMLInputElement>) => {
    editing.current = true;
    const clean = digitsOnly(event.currentTarget.value);
    if (clean !== event.currentTarget.value) event.currentTarget.value = clean;
    setText(clean);
  };
  const key = (event: TargetedKeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      event.currentTarget.blur();
    }
  };
  return (
    <span class="number-field">
      <input
        class="field num"
        type="text"
        inputMode="numeric"
        aria-label={label}
        value={text}
        data-testid={testid}
        onInput={input}
        onBlur={leave}
        onKeyDown={key}
      />
      <span class="number-unit">{unit}</span>
    </span>
  );
}

export interface FolderListProps {
  folders: readonly string[];
  note: string;
  empty: string;
  onChange: (folders: string[]) => void;
  onFailure: (text: string) => void;
  testid?: string;
}

export function FolderList({ folders, note, empty, onChange, onFailure, testid }: FolderListProps) {
  const [picking, setPicking] = useState(false);
  const add = async () => {
    setPicking(true);
    try {
      const chosen = await (await ipc).folderPick();
      if (chosen !== null && !folders.includes(chosen)) onChange([...folders, chosen]);
    } catch (error) {
      onFailure(errorText(error));
    } finally {
      setPicking(false);
    }
  };
  return (
    <ul class="folder-list" data-testid={testid}>
      {folders.length === 0 && <li class="folder-row is-empty">{empty}</li>}
      {folders.map((folder) => (
        <li key={folder} class="folder-row" data-testid="folder-row">
          <span class="folder-path selectable" title={labelName(folder)}>
            <ShownName name={homeShort(folder)} />
          </span>
          <button
            type="button"
            class="btn btn-ghost btn-sm"
            aria-label={`Remove ${labelName(homeShort(folder))}`}
            onClick={() => onChange(folders.filter((other) => other !== folder))}
          >
            Remove
          </button>
        </li>
      ))}
      <li class="folder-row is-last">
        <span class="folder-note">{note}</span>
        <button type="button" class="btn btn-outline btn-sm" disabled={picking} onClick={() => void add()}>
          Add folder…
        </button>
      </li>
    </ul>
  );
}
