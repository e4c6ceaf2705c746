// The first-run setup overlay, loaded on demand while the store's
// `setupShow` is true:
//
//   Setup.tsx      the overlay: steps, keys, wheel and drag, finish and skip
//   stage.tsx      the reel, the treemap and the hour grid
//   setup_math.ts  stops, pick, map data, result line, treemap, hour grid (pure)
//
// One question per step, answered on a reel of stops; the map beside it
// lights what the chosen stop would list. Finish saves every answer and
// `setupDone`; Skip saves only `setupDone`.

import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { cssDurationMs, motionReduced } from '../../lib/motion';
import { ipc } from '../../lib/ipc';
import { errorText } from '../../lib/channel';
import { isMac } from '../../lib/platform';
import { DRAG_REGION } from '../../lib/drag';
import { useMinuteClock } from '../../lib/hooks';
import type { AutoFreeEntry, FreeAfter, Settings } from '../../lib/records';
import { lazyView } from '../../lib/ui/lazy';
import { ghostOut, saveSettings, ui_store } from '../../store/ghost';
import { mayFreeNow } from '../../lib/types';
import {
  DRAG_START,
  currentValue,
  dragPosition,
  fingerprint,
  finishedSettings,
  mapData,
  pick,
  resultLine,
  settleStop,
  setupSteps,
  sliderText,
  wheelStepper,
  type MapData,
} from './setup_math';
import { HourGridView, MapView, REEL_ROW, Reel, ResultLine } from './stage';
import './setup.css';

const FreeNowDialog = lazyView(() => import('../../sheets/free_now').then((module) => module.FreeNowDialog));

interface Question {
  current: FreeAfter;
  chosen: FreeAfter;
  due: AutoFreeEntry[];
  answer: (reply: 'keep' | 'free') => void;
}

interface Drag {
  x: number;
  y: number;
  from: number;
  moved: boolean;
  samples: { at: number; position: number }[];
  onReel: boolean;
}

const STEP_COLOURS: Record<string, string> = {
  apps: 'var(--setup-apps-top)',
  projects: 'var(--setup-projects-top)',
  files: 'var(--setup-files-top)',
  undo: 'var(--setup-undo-top)',
};

const readMap = (step: string): MapData => {
  const { entries, phase } = ui_store.get();
  return mapData(step as never, entries.values(), phase);
};

export function Setup() {
  const steps = useMemo(() => setupSteps(isMac), []);
  const [start] = useState<Settings | null>(() => ui_store.get().settings);
  // The undo step speaks of a clean made now: the time it is drawn, drawn again each minute while the setup shows.
  const now = useMinuteClock();
  const [chosen, setChosen] = useState<number[]>(() =>
    steps.map((step) => (start === null ? 0 : pick(step.stops, currentValue(step.key, start)))),
  );
  const [at, setAt] = useState(0);
  const [travel, setTravel] = useState(0);
  const [closing, setClosing] = useState(false);
  const [question, setQuestion] = useState<Question | null>(null);
  const [maps, setMaps] = useState<Record<string, MapData>>(() => Object.fromEntries(steps.map((step) => [step.key, readMap(step.key)])));
  const [dragAt, setDragAt] = useState<number | null>(null);
  const bigFileDays = ui_store.use((state) => state.settings?.thresholds.bigFileDays ?? 90);

  const root = useRef<HTMLDivElement>(null);
  const stage = useRef<HTMLDivElement>(null);
  const reel = useRef<HTMLDivElement>(null);
  const drag = useRef<Drag | null>(null);
  const finishing = useRef(false);
  const live = useRef({ at, chosen, closing, question, dragging: false });
  live.current = { at, chosen, closing, question, dragging: dragAt !== null };

  const step = steps[at];
  const index = chosen[at];
  const stop = step.stops[index];
  const map = maps[step.key];
  const pieces = resultLine(step.key, stop, map, { mac: isMac, bigFileDays, now });

  const choose = (next: number) => {
    const { at: current, chosen: list } = live.current;
    const bounded = Math.min(steps[current].stops.length - 1, Math.max(0, next));
    if (bounded === list[current]) return;
    setChosen(list.map((value, i) => (i === current ? bounded : value)));
  };

  const goTo = (next: number) => {
    const current = live.current.at;
    if (next < 0 || next >= steps.length || next === current || live.current.closing) return;
    if (stage.current !== null) ghostOut(stage.current);
    setTravel(Math.sign(next - current));
    setAt(next);
    const key = steps[next].key;
    setMaps((all) => ({ ...all, [key]: readMap(key) }));
  };

  const close = (next: Settings, freeNow: number[]) => {
    setClosing(true);
    void saveSettings(next, freeNow).then((failure) => {
      if (failure !== null) ui_store.showToast(failure);
    });
    setTimeout(() => ui_store.set({ setupShow: false, setupSeen: true }), cssDurationMs('--dur-setup-fade') + 40);
  };

  const finish = async () => {
    const settings = ui_store.get().settings;
    if (settings === null || live.current.closing || finishing.current) return;
    // Every path from here closes the overlay; a second Enter while the preview is read does nothing.
    finishing.current = true;
    const next = finishedSettings(settings, steps, live.current.chosen);
    if (mayFreeNow(settings.freeAfter, next.freeAfter)) {
      let due: AutoFreeEntry[];
      try {
        due = await (await ipc).autoFreePreview(next.freeAfter);
      } catch (error) {
        ui_store.showToast(errorText(error));
        close({ ...next, freeAfter: settings.freeAfter }, []);
        return;
      }
      if (due.length > 0) {
        setQuestion({
          current: settings.freeAfter,
          chosen: next.freeAfter,
          due,
          answer: (reply) => {
            setQuestion(null);
            if (reply === 'keep') close({ ...next, freeAfter: settings.freeAfter }, []);
            else close(next, due.map((entry) => entry.id));
          },
        });
        return;
      }
    }
    close(next, []);
  };

  const skip = () => {
    const settings = ui_store.get().settings;
    if (settings === null || live.current.closing || finishing.current) return;
    close({ ...settings, setupDone: true }, []);
  };

  const forward = () => {
    if (live.current.at === steps.length - 1) void finish();
    else goTo(live.current.at + 1);
  };

  useEffect(() => {
    reel.current?.focus({ preventScroll: true });
  }, [at]);

  // Keys come here before any other handler of the window; Tab is left alone.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (live.current.question !== null || event.key === 'Tab') return;
      event.stopImmediatePropagation();
      if (live.current.closing) return;
      const onButton = event.target instanceof Element && event.target.closest('button') !== null && root.current?.contains(event.target);
      switch (event.key) {
        case 'ArrowRight':
        case 'ArrowUp':
          event.preventDefault();
          choose(live.current.chosen[live.current.at] + 1);
          break;
        case 'ArrowLeft':
        case 'ArrowDown':
          event.preventDefault();
          choose(live.current.chosen[live.current.at] - 1);
          break;
        case 'Enter':
          if (onButton) return;
          event.preventDefault();
          forward();
          break;
        case 'Escape':
          event.preventDefault();
          goTo(live.current.at - 1);
          break;
      }
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, []);

  // The wheel: one stop each time the summed delta passes the step.
  useEffect(() => {
    const element = root.current;
    if (element === null) return;
    const stepper = wheelStepper();
    const onWheel = (event: WheelEvent) => {
      event.preventDefault();
      if (live.current.closing || live.current.question !== null || live.current.dragging) return;
      const move = stepper(event.deltaX, event.deltaY);
      if (move !== 0) choose(live.current.chosen[live.current.at] + move);
    };
    element.addEventListener('wheel', onWheel, { passive: false });
    return () => element.removeEventListener('wheel', onWheel);
  }, []);

  // The map follows the store: once a second, when the findings changed. The
  // first look always reads: findings that arrived between the first render
  // and this effect would otherwise count as seen.
  useEffect(() => {
    let seen: { version: number; phase: string } | null = null;
    const timer = setInterval(() => {
      const { version, phase } = ui_store.get();
      const key = steps[live.current.at].key;
      const unchanged = seen !== null && version === seen.version && phase === seen.phase;
      if (unchanged || key === 'undo' || live.current.dragging || live.current.closing) return;
      seen = { version, phase };
      const next = readMap(key);
      setMaps((all) => (fingerprint(all[key]) === fingerprint(next) ? all : { ...all, [key]: next }));
    }, 1_000);
    return () => clearInterval(timer);
  }, []);

  const onPointerDown = (event: PointerEvent) => {
    if (event.button !== 0 || live.current.closing || live.current.question !== null) return;
    const target = event.target as Element;
    if (target.closest(`button, [${DRAG_REGION}]`) !== null) return;
    const from = live.current.chosen[live.current.at];
    drag.current = {
      x: event.clientX,
      y: event.clientY,
      from,
      moved: false,
      samples: [{ at: event.timeStamp, position: from }],
      onReel: reel.current?.contains(target) ?? false,
    };
    root.current?.setPointerCapture(event.pointerId);
  };

  const onPointerMove = (event: PointerEvent) => {
    const current = drag.current;
    if (current === null) return;
    const dx = event.clientX - current.x;
    const dy = event.clientY - current.y;
    if (!current.moved && Math.hypot(dx, dy) <= DRAG_START) return;
    current.moved = true;
    const position = dragPosition(current.from, dx, dy, steps[live.current.at].stops.length - 1);
    current.samples = [...current.samples.filter((sample) => event.timeStamp - sample.at < 100), { at: event.timeStamp, position }];
    setDragAt(position);
  };

  const onPointerUp = (event: PointerEvent) => {
    const current = drag.current;
    drag.current = null;
    if (current === null) return;
    const last = steps[live.current.at].stops.length - 1;
    if (current.moved) {
      const first = current.samples[0];
      const latest = current.samples[current.samples.length - 1];
      const seconds = (latest.at - first.at) / 1000;
      const speed = seconds > 0 ? (latest.position - first.position) / seconds : 0;
      choose(settleStop(latest.position, speed, last));
      setDragAt(null);
    } else if (current.onReel && reel.current !== null) {
      const box = reel.current.getBoundingClientRect();
      const rows = Math.round((event.clientY - (box.top + box.height / 2)) / REEL_ROW);
      choose(current.from + rows);
    }
  };

  const position = dragAt ?? index;
  const last = at === steps.length - 1;
  return (
    <div
      ref={root}
      class={closing ? 'setup is-closing' : 'setup'}
      role="dialog"
      aria-modal="true"
      aria-label="Set up Kestu"
      data-testid="setup"
      style={{ '--setup-top': STEP_COLOURS[step.key] }}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={onPointerUp}
      onPointerCancel={() => {
        drag.current = null;
        setDragAt(null);
      }}
    >
      <div class="setup-strip" {...{ [DRAG_REGION]: '' }} />
      <header class="setup-top">
        <h1 class="setup-title">Set up Kestu</h1>
        <nav class="setup-dots" aria-label="Steps">
          {steps.map((item, i) => (
            <button
              key={item.key}
              type="button"
              class={i === at ? 'setup-dot is-on' : 'setup-dot'}
              aria-label={`Step ${i + 1}: ${item.question}`}
              aria-current={i === at ? 'step' : undefined}
              onClick={() => goTo(i)}
            />
          ))}
        </nav>
        <button type="button" class="btn btn-ghost" data-testid="setup-skip" onClick={skip}>
          Skip
        </button>
      </header>
      <div class="setup-stage-area">
        <div key={step.key} ref={stage} class="setup-stage" data-travel={travel} data-testid="setup-stage" data-step={step.key}>
          <div class="setup-left">
            <h2 class="setup-question">{step.question}</h2>
            <Reel
              reelRef={reel}
              stops={step.stops}
              position={position}
              dragging={dragAt !== null}
              jump={motionReduced()}
              label={step.question}
              valueText={sliderText(stop, pieces)}
              index={index}
            />
            <ResultLine pieces={pieces} />
          </div>
          <div class="setup-right">
            {step.key === 'undo' ? <HourGridView now={now} stop={stop} /> : <MapView step={step.key} data={map} stop={stop} />}
          </div>
        </div>
      </div>
      <footer class="setup-foot">
        <button type="button" class="btn btn-outline" disabled={at === 0} data-testid="setup-back" onClick={() => goTo(at - 1)}>
          Back
        </button>
        <button type="button" class="btn btn-ink" data-testid="setup-next" onClick={forward}>
          {last ? 'Finish' : 'Continue'}
        </button>
      </footer>
      {question !== null && (
        <FreeNowDialog current={question.current} chosen={question.chosen} due={question.due} onAnswer={question.answer} />
      )}
    </div>
  );
}

export default Setup;
