import { render } from 'preact';
import { act } from 'preact/test-utils';
import { describe, expect, it, vi } from 'vitest';
import { NumberField } from './controls';

/** A number field of the stale days (7 to 365) showing `value`. */
function mount(value: number) {
  const root = document.createElement('div');
  document.body.appendChild(root);
  const commits: number[] = [];
  const onCommit = vi.fn((next: number) => commits.push(next));
  const draw = (shown: number) => act(() => render(<NumberField value={shown} min={7} max={365} unit="days" label="Stale days" onCommit={onCommit} />, root));
  draw(value);
  const input = root.querySelector('input') as HTMLInputElement;
  const type = (text: string) =>
    act(() => {
      input.value = text;
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
  const send = (event: Event) =>
    act(() => {
      input.dispatchEvent(event);
    });
  const leave = () => send(new FocusEvent('blur'));
  const enter = () => send(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
  return { input, commits, type, leave, enter, draw };
}

describe('NumberField', () => {
  it('commits only when left, with the clamped value, which it shows', () => {
    const field = mount(30);
    field.type('5');
    field.type('50');
    field.type('500');
    expect(field.commits).toEqual([]);
    field.leave();
    expect(field.commits).toEqual([365]);
    expect(field.input.value).toBe('365');
  });

  it('drops what is not a digit while typing; an empty field puts the value back and commits nothing', () => {
    const field = mount(30);
    field.type('4a5');
    expect(field.input.value).toBe('45');
    field.type('abc');
    expect(field.input.value).toBe('');
    field.leave();
    expect(field.input.value).toBe('30');
    expect(field.commits).toEqual([]);
  });

  it('Enter leaves the field and commits', () => {
    const field = mount(30);
    field.input.focus();
    field.type('90');
    field.enter();
    expect(document.activeElement).not.toBe(field.input);
    expect(field.commits).toEqual([90]);
  });

  it('follows a new value from outside while not being edited (a rolled-back or clamped save)', () => {
    const field = mount(30);
    field.draw(14);
    expect(field.input.value).toBe('14');
  });
});
