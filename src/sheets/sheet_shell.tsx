// The one modal frame of every sheet and dialog of the main window. While a
// shell is open it lives in a layer of its own at the end of the body, the
// rest of the page is inert and scaled back, focus stays inside it, and
// Escape or a press on the dimmed overlay asks its owner to close (the owner
// may refuse, as the plan sheet does while it applies). On closing, focus
// goes back to the element that had it when the shell opened (or the last
// control the pointer pressed), and the overlay fades out as a ghost.

import type { ComponentChildren } from 'preact';
import { createPortal } from 'preact';
import { useLayoutEffect, useMemo, useRef } from 'preact/hooks';
import { ShownText } from '../lib/ui/shown_name';
import { ghostOut, ui_store } from '../store/ghost';
import { CloseButton } from './glyphs';
import './sheets.css';

export type ShellKind = 'sheet' | 'dialog';

export interface SheetShellProps {
  kind: ShellKind;
  open: boolean;
  /** Escape or a press outside the content: the owner decides whether to close. */
  onClose: () => void;
  /** The id of the element that titles the shell (announced with it). */
  labelledBy: string;
  class?: string;
  testid?: string;
  /** Where focus goes when the shell opens; the content itself when absent or null. */
  initialFocus?: () => HTMLElement | null;
  children: ComponentChildren;
}

const FOCUSABLE = 'button:not(:disabled), a[href], input:not(:disabled), select:not(:disabled), textarea:not(:disabled), [tabindex]:not([tabindex="-1"])';
const PRESSABLE = 'button, a[href], input, select, textarea, [tabindex]';

/** The last control the pointer pressed: the opener when a press does not move focus (as in WebKit). */
let lastPressed: Element | null = null;
if (typeof document !== 'undefined')
  document.addEventListener(
    'pointerdown',
    (event) => {
      const target = event.target instanceof Element ? event.target.closest(PRESSABLE) : null;
      if (target !== null) lastPressed = target;
    },
    true,
  );

/** The hosts of the open shells, the newest last. */
const openHosts: HTMLElement[] = [];

/** Everything in the body but the newest shell is inert and, while any shell is open, the page steps back. */
function syncBackground(): void {
  const top = openHosts.at(-1) ?? null;
  for (const child of Array.from(document.body.children)) {
    if (!(child instanceof HTMLElement) || child.tagName === 'SCRIPT') continue;
    const behind = top !== null && child !== top;
    child.inert = behind;
  }
  document.getElementById('root')?.classList.toggle('behind-overlay', top !== null);
}

/** The element focus should return to, chosen when the shell opens. */
function openerOf(): Element | null {
  const active = document.activeElement;
  if (active !== null && active !== document.body && active !== document.documentElement) return active;
  return lastPressed;
}

/** Escape asks to close; Tab and Shift+Tab wrap around the controls of `content`. */
function keepInside(event: KeyboardEvent, content: HTMLElement | null, close: () => void): void {
  if (event.key === 'Escape') {
    event.preventDefault();
    event.stopPropagation();
    close();
    return;
  }
  if (event.key !== 'Tab' || content === null) return;
  const all = Array.from(content.querySelectorAll<HTMLElement>(FOCUSABLE)).filter((element) => !element.closest('[inert]'));
  if (all.length === 0) {
    event.preventDefault();
    return;
  }
  const first = all[0];
  const last = all[all.length - 1];
  const active = document.activeElement;
  const inside = active !== null && content.contains(active);
  if (event.shiftKey && (active === first || active === content || !inside)) {
    event.preventDefault();
    last.focus();
  } else if (!event.shiftKey && (active === last || !inside)) {
    event.preventDefault();
    first.focus();
  }
}

function returnFocus(opener: Element | null): void {
  if (opener instanceof HTMLElement && opener.isConnected && !opener.closest('[inert]')) {
    opener.focus({ preventScroll: true });
    if (document.activeElement === opener) return;
  }
  document.getElementById('content')?.focus({ preventScroll: true });
}

/** The page's toast, said again inside the shell: the page behind is inert, so its own status is not heard. */
function ToastEcho() {
  const toast = ui_store.use((state) => state.toast);
  return (
    <div class="visually-hidden" role="status" aria-live="polite">
      {toast !== null && <ShownText text={toast.text} />}
    </div>
  );
}

export function SheetShell({ kind, open, onClose, labelledBy, class: extra, testid, initialFocus, children }: SheetShellProps) {
  const host = useMemo(() => {
    const element = document.createElement('div');
    element.className = 'shell-host';
    return element;
  }, []);
  const overlay = useRef<HTMLDivElement>(null);
  const content = useRef<HTMLDivElement>(null);
  const opener = useRef<Element | null>(null);
  const wasOpen = useRef(false);
  const latest = useRef({ onClose, initialFocus });
  latest.current = { onClose, initialFocus };
  const pressStart = useRef<EventTarget | null>(null);

  // Leaving while open, or closing: the overlay fades out where it was.
  if (wasOpen.current && !open && overlay.current !== null) ghostOut(overlay.current, { whenGone: true });

  useLayoutEffect(() => {
    if (!open) return;
    wasOpen.current = true;
    opener.current = openerOf();
    document.body.appendChild(host);
    openHosts.push(host);
    syncBackground();
    const first = latest.current.initialFocus?.() ?? content.current;
    first?.focus({ preventScroll: true });

    const onFocusIn = (event: FocusEvent) => {
      if (openHosts.at(-1) !== host) return;
      if (event.target instanceof Node && !host.contains(event.target)) content.current?.focus({ preventScroll: true });
    };
    const onKeyDown = (event: KeyboardEvent) => {
      if (openHosts.at(-1) === host) keepInside(event, content.current, () => latest.current.onClose());
    };
    document.addEventListener('focusin', onFocusIn);
    document.addEventListener('keydown', onKeyDown, true);
    return () => {
      document.removeEventListener('focusin', onFocusIn);
      document.removeEventListener('keydown', onKeyDown, true);
      wasOpen.current = false;
      if (overlay.current?.isConnected) ghostOut(overlay.current, { whenGone: true });
      const index = openHosts.indexOf(host);
      if (index >= 0) openHosts.splice(index, 1);
      syncBackground();
      // The ghost stays in the host until it has faded; the host then goes.
      const drop = () => {
        if (!openHosts.includes(host) && host.querySelector('.is-ghost') === null) host.remove();
      };
      setTimeout(() => {
        drop();
        if (host.isConnected) setTimeout(drop, 400);
      }, 0);
      returnFocus(opener.current);
    };
  }, [open]);

  if (!open) return null;

  return createPortal(
    <div
      ref={overlay}
      class={`overlay shell-overlay is-${kind}`}
      data-testid={testid === undefined ? undefined : `${testid}-overlay`}
      onPointerDown={(event) => {
        pressStart.current = event.target;
      }}
      onClick={(event) => {
        const outside = event.target === overlay.current && pressStart.current === overlay.current;
        pressStart.current = null;
        if (outside) latest.current.onClose();
      }}
    >
      <div
        ref={content}
        class={[kind, 'shell-content', extra ?? ''].filter(Boolean).join(' ')}
        role="dialog"
        aria-modal="true"
        aria-labelledby={labelledBy}
        tabIndex={-1}
        data-testid={testid}
      >
        {children}
        <ToastEcho />
      </div>
    </div>,
    host,
  );
}

/** The header of a sheet or dialog: its title (the shell's label), a line under it, and the close button. */
export function ShellHead({ id, title, sub, kicker, icon, onClose, testid }: { id: string; title: ComponentChildren; sub?: ComponentChildren; kicker?: ComponentChildren; icon?: ComponentChildren; onClose?: () => void; testid?: string }) {
  return (
    <header class="shell-head">
      {icon}
      <div class="shell-head-text">
        {kicker !== undefined && <p class="shell-kicker">{kicker}</p>}
        <h2 class="shell-title" id={id} data-testid={testid}>
          {title}
        </h2>
        {sub !== undefined && sub !== null && <p class="shell-sub">{sub}</p>}
      </div>
      {onClose !== undefined && <CloseButton onClick={onClose} />}
    </header>
  );
}
