// Line glyphs of the sheets, dialogs, History and the Organizer: 16 by 16,
// drawn in the current colour, hidden from assistive technology.

import type { ComponentChildren } from 'preact';

export type GlyphName =
  | 'close'
  | 'trash'
  | 'undo'
  | 'clock'
  | 'folder'
  | 'file'
  | 'refresh'
  | 'terminal'
  | 'app'
  | 'container'
  | 'phone'
  | 'server'
  | 'disc'
  | 'scroll'
  | 'package'
  | 'hammer'
  | 'database'
  | 'video'
  | 'archive'
  | 'info';

const line = { fill: 'none', stroke: 'currentColor', 'stroke-width': 1.4, 'stroke-linecap': 'round', 'stroke-linejoin': 'round' } as const;

const shapes: Record<GlyphName, ComponentChildren> = {
  close: <path {...line} d="M4 4l8 8M12 4l-8 8" />,
  trash: <path {...line} d="M2.5 4.5h11M6 4.5V3h4v1.5M4 4.5l.7 9h6.6l.7-9M6.8 7v4M9.2 7v4" />,
  undo: <path {...line} d="M6 3.5L2.8 6.7 6 9.9M3 6.7h6.5a3.5 3.5 0 010 7H7" />,
  clock: (
    <>
      <circle {...line} cx="8" cy="8" r="6" />
      <path {...line} d="M8 4.8V8l2.2 1.6" />
    </>
  ),
  folder: <path {...line} d="M1.8 4.2c0-.7.5-1.2 1.2-1.2h3l1.4 1.6H13c.7 0 1.2.5 1.2 1.2v6.5c0 .7-.5 1.2-1.2 1.2H3c-.7 0-1.2-.5-1.2-1.2z" />,
  file: <path {...line} d="M4 1.8h5l3 3v9.4H4zM9 1.8v3h3" />,
  refresh: <path {...line} d="M13.2 8A5.2 5.2 0 114 4.6M4 1.8v2.9h2.9" />,
  terminal: (
    <>
      <rect {...line} x="1.8" y="2.8" width="12.4" height="10.4" rx="1.8" />
      <path {...line} d="M4.6 6.2L6.8 8l-2.2 1.8M8.4 10.2h3" />
    </>
  ),
  app: (
    <>
      <rect {...line} x="1.8" y="2.5" width="12.4" height="11" rx="2" />
      <path {...line} d="M1.8 5.6h12.4M4 4.1h.01M5.6 4.1h.01" />
    </>
  ),
  container: <path {...line} d="M8 1.8l5.6 3.1v6.2L8 14.2l-5.6-3.1V4.9zM2.4 4.9L8 8l5.6-3.1M8 8v6.2" />,
  phone: (
    <>
      <rect {...line} x="4.2" y="1.6" width="7.6" height="12.8" rx="1.8" />
      <path {...line} d="M7 12.2h2" />
    </>
  ),
  server: (
    <>
      <rect {...line} x="2" y="2.4" width="12" height="4.6" rx="1.4" />
      <rect {...line} x="2" y="9" width="12" height="4.6" rx="1.4" />
      <path {...line} d="M4.6 4.7h.01M4.6 11.3h.01" />
    </>
  ),
  disc: (
    <>
      <circle {...line} cx="8" cy="8" r="6.2" />
      <circle {...line} cx="8" cy="8" r="1.8" />
    </>
  ),
  scroll: <path {...line} d="M4 2h7.5c.8 0 1.5.7 1.5 1.5V12a2 2 0 01-2 2H4.5A1.5 1.5 0 013 12.5V3a1 1 0 011-1zM5.6 5.2h4.8M5.6 7.6h4.8M5.6 10h3" />,
  package: <path {...line} d="M2.2 4.8L8 2l5.8 2.8v6.4L8 14l-5.8-2.8zM2.2 4.8L8 7.6l5.8-2.8M8 7.6V14M5 3.4l5.8 2.8" />,
  hammer: <path {...line} d="M9.4 2.4l4.2 4.2-1.6 1.6-1.4-1.4-6.4 6.4a1.3 1.3 0 01-1.8-1.8l6.4-6.4-1.4-1.4zM8.4 4.2l2.2-2.2" />,
  database: (
    <>
      <ellipse {...line} cx="8" cy="3.8" rx="5.4" ry="2" />
      <path {...line} d="M2.6 3.8v8.4c0 1.1 2.4 2 5.4 2s5.4-.9 5.4-2V3.8M2.6 8c0 1.1 2.4 2 5.4 2s5.4-.9 5.4-2" />
    </>
  ),
  video: (
    <>
      <path {...line} d="M4 1.8h5l3 3v9.4H4zM9 1.8v3h3" />
      <path {...line} d="M6.8 7.6v3.6l2.8-1.8z" />
    </>
  ),
  archive: (
    <>
      <path {...line} d="M4 1.8h5l3 3v9.4H4zM9 1.8v3h3" />
      <path {...line} d="M7 2v1.2M7 4.6v1.2M7 7.2v1.2M6.2 9.6h1.6v2H6.2z" />
    </>
  ),
  info: (
    <>
      <circle {...line} cx="8" cy="8" r="6.2" />
      <path {...line} d="M8 7.2v4M8 4.9h.01" />
    </>
  ),
};

export function Glyph({ name, size = 16, class: extra }: { name: GlyphName; size?: number; class?: string }) {
  return (
    <svg class={['glyph', extra ?? ''].filter(Boolean).join(' ')} viewBox="0 0 16 16" width={size} height={size} aria-hidden="true">
      {shapes[name]}
    </svg>
  );
}

/** The round close button of a sheet's header. */
export function CloseButton({ onClick, label = 'Close' }: { onClick: () => void; label?: string }) {
  return (
    <button type="button" class="icon-btn shell-close" aria-label={label} title={label} onClick={onClick} data-testid="sheet-close">
      <Glyph name="close" size={14} />
    </button>
  );
}
