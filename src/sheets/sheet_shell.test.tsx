import { render } from 'preact';
import { useState } from 'preact/hooks';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AutoFreeEntry } from '../lib/records';
import { FreeNowDialog, type FreeNowAnswer } from './free_now';
import { SheetShell } from './sheet_shell';
import { ui_store } from '../store/ghost';

let root: HTMLElement;
let opener: HTMLButtonElement;

beforeEach(() => {
  document.body.innerHTML = '<main id="content" tabindex="-1"></main><div id="root"></div>';
  root = document.getElementById('root') as HTMLElement;
  opener = document.createElement('button');
  opener.textContent = 'Open';
  document.getElementById('content')?.appendChild(opener);
});

afterEach(() => {
  act(() => render(null, root));
});

const key = (name: string, shiftKey = false) => document.activeElement?.dispatchEvent(new KeyboardEvent('keydown', { key: name, shiftKey, bubbles: true, cancelable: true }));

function Owner({ refuse = false }: { refuse?: boolean }) {
  const [open, setOpen] = useState(true);
  return (
    <SheetShell kind="dialog" open={open} onClose={() => !refuse && setOpen(false)} labelledBy="t" testid="shell">
      <h2 id="t">Title</h2>
      <button type="button" id="one">
        One
      </button>
      <button type="button" id="two">
        Two
      </button>
    </SheetShell>
  );
}

describe('SheetShell', () => {
  it('is a labelled modal that keeps focus inside, makes the page inert and gives focus back on Escape', () => {
    opener.focus();
    act(() => render(<Owner />, root));
    const dialog = document.querySelector('[data-testid=shell]') as HTMLElement;
    expect(dialog.getAttribute('role')).toBe('dialog');
    expect(dialog.getAttribute('aria-modal')).toBe('true');
    expect(dialog.getAttribute('aria-labelledby')).toBe('t');
    expect(document.activeElement).toBe(dialog);
    expect(root.inert).toBe(true);
    expect(root.classList.contains('behind-overlay')).toBe(true);
    // Tab wraps around the controls of the shell.
    (document.getElementById('two') as HTMLElement).focus();
    key('Tab');
    expect(document.activeElement?.id).toBe('one');
    key('Tab', true);
    expect(document.activeElement?.id).toBe('two');
    act(() => {
      key('Escape');
    });
    expect(document.querySelector('[data-testid=shell]')).toBeNull();
    expect(root.inert).toBe(false);
    expect(document.activeElement).toBe(opener);
  });

  it('says the page toast again inside itself, since the page behind is inert', () => {
    act(() => render(<Owner />, root));
    act(() => ui_store.showToast('Not sent: the server refused the report.'));
    expect(document.querySelector('[data-testid=shell] [role=status]')?.textContent).toBe('Not sent: the server refused the report.');
    act(() => ui_store.set({ toast: null }));
  });

  it('leaves closing to its owner: a refused Escape keeps it open', () => {
    act(() => render(<Owner refuse />, root));
    act(() => {
      key('Escape');
    });
    expect(document.querySelector('[data-testid=shell]')).not.toBeNull();
  });

  it('gives focus to the content area when the opener is gone', () => {
    opener.focus();
    act(() => render(<Owner />, root));
    opener.remove();
    act(() => {
      key('Escape');
    });
    expect(document.activeElement?.id).toBe('content');
  });
});

describe('FreeNowDialog', () => {
  const due: AutoFreeEntry[] = [{ id: 7, atMs: Date.UTC(2026, 0, 2, 15, 4), items: 3, bytes: 1_200_000 }];

  beforeEach(() => vi.useRealTimers());

  it('answers keep on Escape and free once; after Free nothing closes it', () => {
    const answers: FreeNowAnswer[] = [];
    act(() => render(<FreeNowDialog current="72h" chosen="24h" due={due} onAnswer={(answer) => answers.push(answer)} />, root));
    expect(document.getElementById('free-now-title')?.textContent).toBe('Free 1.2 MB now?');
    expect(document.querySelector('.shell-list-row')?.textContent).toContain('3 items');
    act(() => {
      key('Escape');
    });
    expect(answers).toEqual(['keep']);
    const free = document.querySelector('[data-testid=free-now-free]') as HTMLButtonElement;
    act(() => free.click());
    expect(answers).toEqual(['keep', 'free']);
    expect(free.disabled).toBe(true);
    expect((document.querySelector('[data-testid=free-now-keep]') as HTMLButtonElement).disabled).toBe(true);
    act(() => {
      key('Escape');
    });
    expect(answers).toEqual(['keep', 'free']);
  });
});
