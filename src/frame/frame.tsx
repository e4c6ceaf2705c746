// The frame around the screens: the skip link, the header, the content area
// with one screen at a time (sliding in from the side of its section), the
// selection bar on the engine screens, the toast, the frame-time overlay and
// the polite scan announcements.

import type { ComponentChildren } from 'preact';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { cssDurationMs, motionReduced, sizeText } from '../lib/app';
import type { Screen } from '../lib/records';
import { ui_store } from '../store/ghost';
import { EngineScreen } from '../screens/engine/engine_screen';
import { isEngine } from '../screens/engine/engine_info';
import { SelectionBar } from '../screens/engine/selection_bar';
import { Overview } from '../screens/overview/overview';
import { PlanSheet } from '../plan/plan_sheet';
import { HistoryScreen } from '../screens/history/history_screen';
import { OrganizerScreen } from '../screens/organizer/organizer_screen';
import { ProjectSheetSlot } from '../sheets/project_slot';
import { lazyView } from '../lib/ui/lazy';
import { ShownText } from '../lib/ui/shown_name';
import { memo } from '../lib/ui/memo';
import { Header } from './header';
import { HUD_EVERY_MS, HUD_FRAMES, HUD_MIN_FRAMES, hudFigures, hudText } from './perf';
import { screenPlace, sections } from './sections';
import './frame.css';

/** How long the store's toast shows. */
export const TOAST_MS = 3_200;

const scanningOf = (phase: string) => phase === 'discover' || phase === 'size';

/** Screens built by later parts of the page show their title until then. */
function LaterScreen({ screen }: { screen: Screen }) {
  const title = screen === 'settings' ? 'Settings' : (sections.find((section) => section.screen === screen)?.label ?? screen);
  return (
    <section class="later-screen" data-testid={`screen-${screen}`}>
      <h1 class="screen-title">{title}</h1>
    </section>
  );
}

const SettingsScreen = lazyView(() => import('../screens/settings/Settings').then((module) => module.Settings));
const SetupOverlay = lazyView(() => import('../screens/setup/Setup').then((module) => module.Setup));

/**
 * One screen. It renders again only when its own store slices change, not
 * each time the frames around it do: a switch would otherwise draw the
 * leaving screen (a whole list of rows) twice more beside the new one.
 */
const ScreenView = memo(function ScreenView({ screen }: { screen: Screen }): ComponentChildren {
  if (screen === 'overview') return <Overview />;
  if (screen === 'settings') return <SettingsScreen />;
  if (isEngine(screen)) return <EngineScreen engine={screen} />;
  if (screen === 'history') return <HistoryScreen />;
  if (screen === 'organizer') return <OrganizerScreen />;
  return <LaterScreen screen={screen} />;
});

interface ScreenFrame {
  id: number;
  screen: Screen;
  /** -1 from the left, +1 from the right, 0 in place. */
  enter: number;
  /** The side a leaving frame goes to; null while it stays. */
  leave: number | null;
}

let frameIds = 0;

/** How long after the first scan's end the window waits before it lays out an engine screen unseen. */
const WARMUP_AFTER_MS = 300;

/** How often the warm-up looks again whether the launch intro is gone. */
const INTRO_CHECK_MS = 100;

/** The engine screen laid out unseen: the first in the section bar. */
const warmupEngine = sections.map((section) => section.screen).find(isEngine);

/**
 * Once per page, a moment after the first scan ended and the launch intro
 * went, while another screen shows, the first engine screen is laid out
 * unseen for two frames and dropped; an engine screen shown before that ends
 * the wait. WebKit compiles the page's code and the style rules of a screen
 * the first time it draws them: without this the first visit of an engine
 * screen pays for that in the frames of its slide.
 */
function EngineWarmup() {
  const done = ui_store.use((state) => state.phase === 'done');
  const onEngine = ui_store.use((state) => isEngine(state.screen));
  const [stage, setStage] = useState<'waiting' | 'shown' | 'over'>('waiting');
  useEffect(() => {
    if (stage !== 'waiting') return;
    if (onEngine) {
      setStage('over');
      return;
    }
    if (!done) return;
    let timer = 0;
    const start = () => {
      // The intro's frames come first.
      if (document.getElementById('intro') !== null) timer = window.setTimeout(start, INTRO_CHECK_MS);
      else setStage('shown');
    };
    timer = window.setTimeout(start, WARMUP_AFTER_MS);
    return () => clearTimeout(timer);
  }, [stage, done, onEngine]);
  useEffect(() => {
    if (stage !== 'shown') return;
    let frame = requestAnimationFrame(() => {
      frame = requestAnimationFrame(() => setStage('over'));
    });
    return () => cancelAnimationFrame(frame);
  }, [stage]);
  if (stage !== 'shown' || warmupEngine === undefined) return null;
  return (
    <div class="screen-warmup" aria-hidden="true" inert>
      <EngineScreen engine={warmupEngine} />
    </div>
  );
}

function Screens({ content }: { content: { current: HTMLElement | null } }) {
  const screen = ui_store.use((state) => state.screen);
  const [frames, setFrames] = useState<ScreenFrame[]>(() => [{ id: ++frameIds, screen, enter: 0, leave: null }]);
  const refs = useRef(new Map<number, HTMLDivElement>());

  useLayoutEffect(() => {
    const current = frames.find((frame) => frame.leave === null);
    if (current === undefined || current.screen === screen) return;
    const leaving = refs.current.get(current.id);
    if (leaving?.contains(document.activeElement)) content.current?.focus();
    if (motionReduced() || cssDurationMs('--dur-fast') <= 0) {
      setFrames([{ id: ++frameIds, screen, enter: 0, leave: null }]);
      return;
    }
    const side = Math.sign(screenPlace(screen) - screenPlace(current.screen)) || 1;
    setFrames([
      { ...current, leave: -side },
      { id: ++frameIds, screen, enter: side, leave: null },
    ]);
    const timer = setTimeout(() => setFrames((all) => all.filter((frame) => frame.leave === null)), cssDurationMs('--dur-fast'));
    return () => clearTimeout(timer);
  }, [screen]);

  return (
    <>
      {frames.map((frame) => (
        <div
          key={frame.id}
          ref={(element) => {
            if (element === null) refs.current.delete(frame.id);
            else refs.current.set(frame.id, element);
          }}
          class={frame.leave === null ? 'screen-frame' : 'screen-frame is-leaving'}
          data-enter={frame.enter}
          data-leave={frame.leave ?? undefined}
          inert={frame.leave !== null}
        >
          <ScreenView screen={frame.screen} />
        </div>
      ))}
      <EngineWarmup />
    </>
  );
}

function Toast() {
  const toast = ui_store.use((state) => state.toast);
  useEffect(() => {
    if (toast === null) return;
    const timer = setTimeout(() => {
      if (ui_store.get().toast === toast) ui_store.set({ toast: null });
    }, TOAST_MS);
    return () => clearTimeout(timer);
  }, [toast]);
  if (toast === null) return null;
  return (
    <div key={toast.id} class="toast" role="status" data-testid="toast">
      <ShownText text={toast.text} />
    </div>
  );
}

function HudView() {
  const [text, setText] = useState('');
  useEffect(() => {
    const frames: number[] = [];
    let last: number | null = null;
    let request = 0;
    const tick = (time: number) => {
      if (last !== null) {
        frames.push(time - last);
        if (frames.length > HUD_FRAMES) frames.shift();
      }
      last = time;
      request = requestAnimationFrame(tick);
    };
    request = requestAnimationFrame(tick);
    const timer = setInterval(() => {
      if (frames.length > HUD_MIN_FRAMES) setText(hudText(hudFigures(frames)));
    }, HUD_EVERY_MS);
    return () => {
      cancelAnimationFrame(request);
      clearInterval(timer);
    };
  }, []);
  return (
    <div class="perf-hud num" data-testid="perf-hud" aria-hidden="true">
      {text}
    </div>
  );
}

function PerfHud() {
  const on = ui_store.use((state) => state.perfHud);
  return on ? <HudView /> : null;
}

/** "Scanning…" when a scan starts, "Scan finished: {size} can go." when it is done. */
function Announcer() {
  const [text, setText] = useState('');
  useEffect(
    () =>
      ui_store.subscribe((next, previous) => {
        const was = scanningOf(previous.phase);
        const is = scanningOf(next.phase);
        if (is && !was) setText('Scanning…');
        else if (was && next.phase === 'done') setText(`Scan finished: ${sizeText(next.stats.reclaimable)} can go.`);
      }),
    [],
  );
  return (
    <div class="visually-hidden" role="status" aria-live="polite" data-testid="announcer">
      {text}
    </div>
  );
}

/** The first-run setup covers the window while the store says so. */
function Setup() {
  const show = ui_store.use((state) => state.setupShow);
  return show ? <SetupOverlay /> : null;
}

export function Frame() {
  const screen = ui_store.use((state) => state.screen);
  const setup = ui_store.use((state) => state.setupShow);
  const content = useRef<HTMLElement>(null);
  return (
    <>
      <div class="frame" inert={setup}>
        <a
          class="skip-link"
          href="#content"
          onClick={(event) => {
            event.preventDefault();
            content.current?.focus();
          }}
        >
          Skip to content
        </a>
        <Header />
        <main id="content" ref={content} class="frame-content" tabIndex={-1}>
          <Toast />
          <Screens content={content} />
        </main>
        <SelectionBar onEngine={isEngine(screen)} />
        <PlanSheet />
        <ProjectSheetSlot />
        <PerfHud />
        <Announcer />
      </div>
      <Setup />
    </>
  );
}
