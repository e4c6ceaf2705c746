// The window's header: the mark and wordmark, the "Sample data" chip, the
// section bar with its sliding highlight and "More" menu, the scan status
// and the Rescan and Settings buttons. What fits is decided from an
// invisible ruler that holds every pill in both forms (section_fit.ts).

import type { TargetedKeyboardEvent } from 'preact';
import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { LogoMark, agoText, countText, keySymbol, sizeText, useClock } from '../lib/app';
import { DRAG_REGION } from '../lib/drag';
import type { Screen } from '../lib/records';
import { ui_store } from '../store/ghost';
import { isEngine } from '../screens/engine/engine_info';
import { startScan } from './flow';
import { fitSections, type SectionFit } from './section_fit';
import { sections, type Section } from './sections';
import { settingsToggle } from './shortcuts';

const drag = { [DRAG_REGION]: '' };

export const SAMPLE_HINT =
  'The scan, file counts and disk numbers are real. Projects and sizes in the lists are examples until the project engine arrives.';

const scanningOf = (phase: string) => phase === 'discover' || phase === 'size';

/** The engine bytes a section shows beside its label, or null. */
function useSectionBytes(): Partial<Record<Screen, number>> {
  const stats = ui_store.use((state) => state.stats);
  const bytes: Partial<Record<Screen, number>> = {};
  for (const section of sections) if (isEngine(section.screen)) bytes[section.screen] = stats.byEngine[section.screen].bytes;
  return bytes;
}

function PillLabel({ section, size }: { section: Section; size: number | null }) {
  return (
    <>
      <span class="pill-label">{section.label}</span>
      {size !== null && size > 0 && <span class="pill-size num">{sizeText(size)}</span>}
    </>
  );
}

function Pulse({ at }: { at: number }) {
  return at > 0 ? <span key={at} class="pill-pulse" aria-hidden="true" /> : null;
}

function MoreMenu({ items, current, bytes, pulse, pillRef }: {
  items: readonly Section[];
  current: Screen;
  bytes: Partial<Record<Screen, number>>;
  pulse: number;
  pillRef: { current: HTMLButtonElement | null };
}) {
  const [open, setOpen] = useState(false);
  const [place, setPlace] = useState<{ end: boolean; left: number }>({ end: false, left: 0 });
  const menu = useRef<HTMLDivElement>(null);
  const inMenu = items.find((section) => section.screen === current);
  const buttons = () => [...(menu.current?.querySelectorAll<HTMLButtonElement>('[role=menuitem]') ?? [])];

  const close = (refocus: boolean) => {
    setOpen(false);
    if (refocus) pillRef.current?.focus();
  };

  useLayoutEffect(() => {
    if (!open) return;
    const button = pillRef.current;
    const list = menu.current;
    if (button !== null && list !== null) {
      const overflow = button.getBoundingClientRect().left + list.offsetWidth - window.innerWidth;
      setPlace({ end: overflow > 8, left: button.offsetLeft });
    }
    const focusTarget = buttons().find((item) => item.dataset.screen === current) ?? buttons()[0];
    focusTarget?.focus();
    const outside = (event: PointerEvent) => {
      const target = event.target as Node;
      if (!menu.current?.contains(target) && !pillRef.current?.contains(target)) setOpen(false);
    };
    document.addEventListener('pointerdown', outside, true);
    return () => document.removeEventListener('pointerdown', outside, true);
  }, [open]);

  const onKeyDown = (event: TargetedKeyboardEvent<HTMLDivElement>) => {
    const all = buttons();
    const at = all.indexOf(document.activeElement as HTMLButtonElement);
    let next: number | null = null;
    if (event.key === 'ArrowDown') next = at + 1 >= all.length ? 0 : at + 1;
    else if (event.key === 'ArrowUp') next = at <= 0 ? all.length - 1 : at - 1;
    else if (event.key === 'Home') next = 0;
    else if (event.key === 'End') next = all.length - 1;
    else if (event.key === 'Escape') {
      event.preventDefault();
      close(true);
      return;
    } else if (event.key === 'Tab') {
      close(false);
      return;
    }
    if (next === null) return;
    event.preventDefault();
    all[next]?.focus();
  };

  return (
    <>
      <button
        ref={pillRef}
        type="button"
        class={inMenu ? 'section-pill is-more is-current' : 'section-pill is-more'}
        aria-haspopup="menu"
        aria-expanded={open}
        aria-label={inMenu ? `More sections, ${inMenu.label} is open` : 'More sections'}
        data-testid="more"
        onClick={() => setOpen(!open)}
        onKeyDown={(event) => {
          if (event.key === 'ArrowDown' && !open) {
            event.preventDefault();
            setOpen(true);
          }
        }}
      >
        <span class="pill-label">{inMenu?.label ?? 'More'}</span>
        <svg class="more-chevron" viewBox="0 0 16 16" width="12" height="12" aria-hidden="true">
          <path d="M4 6l4 4 4-4" fill="none" stroke="currentColor" stroke-width="1.6" stroke-linecap="round" stroke-linejoin="round" />
        </svg>
        {items.some((section) => section.screen === 'history') && <Pulse at={pulse} />}
      </button>
      {open && (
        <div
          ref={menu}
          class={place.end ? 'menu more-menu is-end' : 'menu more-menu'}
          style={place.end ? undefined : { left: `${place.left}px` }}
          role="menu" aria-label="More sections" onKeyDown={onKeyDown} data-testid="more-menu">
          {items.map((section) => (
            <button
              key={section.screen}
              type="button"
              role="menuitem"
              class="menu-item"
              aria-checked={section.screen === current ? 'true' : undefined}
              data-screen={section.screen}
              onClick={() => {
                ui_store.setScreen(section.screen);
                close(true);
              }}
            >
              <span class="menu-item-label">{section.label}</span>
              {(bytes[section.screen] ?? 0) > 0 && <span class="menu-item-size num">{sizeText(bytes[section.screen] ?? 0)}</span>}
            </button>
          ))}
        </div>
      )}
    </>
  );
}

function RescanIcon() {
  return (
    <svg viewBox="0 0 16 16" width="16" height="16" aria-hidden="true">
      <path d="M13 8a5 5 0 11-1.46-3.54" fill="none" stroke="currentColor" stroke-width="1.6" stroke-linecap="round" />
      <path d="M13 2.8v3.1H9.9" fill="none" stroke="currentColor" stroke-width="1.6" stroke-linecap="round" stroke-linejoin="round" />
    </svg>
  );
}

function SettingsIcon() {
  return (
    <svg viewBox="0 0 16 16" width="16" height="16" aria-hidden="true">
      <path d="M2.5 4.5h6M12 4.5h1.5M2.5 11.5H4M7.5 11.5h6" fill="none" stroke="currentColor" stroke-width="1.6" stroke-linecap="round" />
      <circle cx="10.2" cy="4.5" r="1.7" fill="none" stroke="currentColor" stroke-width="1.5" />
      <circle cx="5.8" cy="11.5" r="1.7" fill="none" stroke="currentColor" stroke-width="1.5" />
    </svg>
  );
}

const sameFit = (a: SectionFit, b: SectionFit) => a.wordmark === b.wordmark && a.detail === b.detail && a.sizes === b.sizes && a.shown === b.shown;

export function Header() {
  const screen = ui_store.use((state) => state.screen);
  const backTo = ui_store.use((state) => state.backTo);
  const sample = ui_store.use((state) => state.sample);
  const phase = ui_store.use((state) => state.phase);
  const files = ui_store.use((state) => state.filesScanned);
  const updatedAt = ui_store.use((state) => state.updatedAt);
  const live = ui_store.use((state) => state.live);
  const pulse = ui_store.use((state) => state.historyPulse);
  const bytes = useSectionBytes();
  const now = useClock(15_000);
  const scanning = scanningOf(phase);
  const detail = scanning ? ` · ${countText(files)} files` : updatedAt !== null ? ` · Updated ${agoText(updatedAt, now)}` : '';

  const [fit, setFit] = useState<SectionFit>({ wordmark: true, detail: true, sizes: false, shown: sections.length });
  const fitRef = useRef(fit);
  fitRef.current = fit;
  const bar = useRef<HTMLElement>(null);
  const ruler = useRef<HTMLDivElement>(null);
  const highlight = useRef<HTMLSpanElement>(null);
  const morePill = useRef<HTMLButtonElement | null>(null);
  const placed = useRef(false);

  const measure = () => {
    const barElement = bar.current;
    const rulerElement = ruler.current;
    if (barElement === null || rulerElement === null) return;
    const width = (selector: string) => [...rulerElement.querySelectorAll<HTMLElement>(selector)].map((element) => element.getBoundingClientRect().width);
    const style = getComputedStyle(barElement);
    const current = fitRef.current;
    const next = fitSections({
      bar: barElement.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight),
      wordmark: width('[data-ruler=wordmark]')[0] ?? 0,
      detail: width('[data-ruler=detail]')[0] ?? 0,
      wordmarkShown: current.wordmark,
      detailShown: current.detail,
      plain: width('[data-ruler=plain]'),
      sized: width('[data-ruler=sized]'),
      more: width('[data-ruler=more]')[0] ?? 0,
      gap: parseFloat(style.columnGap) || 0,
    });
    if (!sameFit(next, current)) setFit(next);
  };

  useLayoutEffect(() => {
    measure();
    const observer = new ResizeObserver(measure);
    if (bar.current !== null) observer.observe(bar.current);
    for (const element of ruler.current?.children ?? []) observer.observe(element);
    return () => observer.disconnect();
  }, []);

  const shown = sections.slice(0, fit.shown);
  const inMenu = sections.slice(fit.shown);

  // The highlight slides to the current section's pill (the first placement does not slide) and follows it.
  useLayoutEffect(() => {
    const mark = highlight.current;
    const pill = bar.current?.querySelector<HTMLElement>('.section-pill.is-current') ?? null;
    if (mark === null) return;
    if (pill === null) {
      mark.style.opacity = '0';
      return;
    }
    const place = () => {
      mark.classList.toggle('is-placed', placed.current);
      mark.style.opacity = '1';
      mark.style.width = `${pill.offsetWidth}px`;
      mark.style.transform = `translateX(${pill.offsetLeft}px)`;
      placed.current = true;
    };
    place();
    // A pill before it that grows moves it: every pill is watched.
    const observer = new ResizeObserver(place);
    for (const each of bar.current?.querySelectorAll('.section-pill') ?? []) observer.observe(each);
    return () => observer.disconnect();
  }, [screen, fit]);

  const rulerSizes = (section: Section) => (isEngine(section.screen) ? (bytes[section.screen] ?? null) : null);
  const longest = sections.reduce((best, section) => (section.label.length > best.length ? section.label : best), 'More');

  return (
    <header class="frame-bar" {...drag}>
      <div class="frame-brand" {...drag}>
        <LogoMark class="frame-mark" />
        <span class={fit.wordmark ? 'frame-wordmark' : 'frame-wordmark visually-hidden'}>kestu</span>
      </div>
      {sample && (
        <span class="frame-chip" title={SAMPLE_HINT} data-testid="sample-chip">
          Sample data
        </span>
      )}
      <nav ref={bar} class="section-bar" aria-label="Sections" data-testid="section-bar" {...drag}>
        <span ref={highlight} class="section-highlight" aria-hidden="true" />
        {shown.map((section) => (
          <button
            key={section.screen}
            type="button"
            class={section.screen === screen ? 'section-pill is-current' : 'section-pill'}
            aria-current={section.screen === screen ? 'page' : undefined}
            data-screen={section.screen}
            onClick={() => ui_store.setScreen(section.screen)}
          >
            <PillLabel section={section} size={fit.sizes ? rulerSizes(section) : null} />
            {section.screen === 'history' && <Pulse at={pulse} />}
          </button>
        ))}
        {inMenu.length > 0 && <MoreMenu items={inMenu} current={screen} bytes={bytes} pulse={pulse} pillRef={morePill} />}
      </nav>
      <div class="scan-status" data-testid="scan-status">
        <span class={`status-dot ${scanning ? 'is-scanning' : live ? 'is-live' : 'is-paused'}`} aria-hidden="true" />
        <span class="status-text">{scanning ? 'Scanning' : live ? 'Live' : 'Paused'}</span>
        {fit.detail && detail !== '' && <span class="status-detail num">{detail}</span>}
      </div>
      <div class="frame-actions" {...drag}>
        <button
          type="button"
          class={scanning ? 'icon-btn rescan-btn is-dim' : 'icon-btn rescan-btn'}
          aria-label={`Rescan (${keySymbol}R)`}
          title={`Rescan (${keySymbol}R)`}
          data-testid="rescan"
          onClick={() => void startScan()}
        >
          <RescanIcon />
        </button>
        <button
          type="button"
          class="icon-btn"
          aria-label={`Settings (${keySymbol},)`}
          title={`Settings (${keySymbol},)`}
          aria-pressed={screen === 'settings'}
          data-testid="settings-button"
          onClick={() => ui_store.setScreen(settingsToggle(screen, backTo))}
        >
          <SettingsIcon />
        </button>
      </div>
      {scanning && <span class="scan-line" aria-hidden="true" />}

      <div ref={ruler} class="header-ruler" aria-hidden="true">
        {sections.map((section) => (
          <span key={`p-${section.screen}`} class="section-pill" data-ruler="plain">
            <PillLabel section={section} size={null} />
          </span>
        ))}
        {sections.map((section) => (
          <span key={`s-${section.screen}`} class="section-pill" data-ruler="sized">
            <PillLabel section={section} size={rulerSizes(section)} />
          </span>
        ))}
        <span class="section-pill is-more" data-ruler="more">
          <span class="pill-label">{longest}</span>
          <svg class="more-chevron" viewBox="0 0 16 16" width="12" height="12" />
        </span>
        <span class="frame-wordmark" data-ruler="wordmark">
          kestu
        </span>
        <span class="status-detail num" data-ruler="detail">
          {detail}
        </span>
      </div>
    </header>
  );
}
