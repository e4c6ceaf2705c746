// The menu-bar panel's page: one card with what can go, where the number comes
// from, the totals by risk, the disk before and after, and the tray actions.

import { render } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import {
  AnimatedNumber,
  LogoMark,
  RiskChip,
  fixedUnitFormat,
  ipc,
  riskWords,
  setMotion,
  startupSettings,
  startupTray,
  startupUpdate,
  trayUpdateLine,
  useClock,
} from '../lib/app';
import { initialMotion, themeSwitch } from '../lib/prefs';
import type { TrayAction, TraySummary, UpdateInfo } from '../lib/records';
import { ShownName, ShownText } from '../lib/ui/shown_name';
import { announcement, panelView } from './view';

function trayAction(action: TrayAction): void {
  void ipc.then((client) => client.trayAction(action)).catch(() => undefined);
}

function storage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

export function Panel() {
  const [summary, setSummary] = useState<TraySummary | null>(startupTray);
  const [update, setUpdate] = useState<UpdateInfo | null>(startupUpdate);
  const [autoInstall] = useState(() => startupSettings()?.updateInstall ?? true);
  const [spokenNow, setSpokenNow] = useState('');
  const wasScanning = useRef<boolean | null>(summary?.scanning ?? null);
  const card = useRef<HTMLElement>(null);
  const now = useClock(30_000);

  useEffect(() => {
    let left = false;
    const stops: (() => void)[] = [];
    const keep = (stop: () => void) => (left ? stop() : stops.push(stop));
    const hadTray = startupTray() !== null;
    const hadUpdate = startupUpdate() !== null;
    void ipc
      .then(async (client) => {
        if (!hadTray) {
          const first = await client.traySummary().catch(() => null);
          if (first !== null && !left) setSummary(first);
        }
        keep(await client.onTraySummary((next) => setSummary(next)));
        if (!hadTray && !hadUpdate) {
          const info = await client.updateGet().catch(() => null);
          if (info !== null && !left) setUpdate(info);
        }
        keep(await client.onUpdate((next) => setUpdate(next)));
      })
      .catch(() => undefined);
    return () => {
      left = true;
      for (const stop of stops.splice(0)) stop();
    };
  }, []);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') trayAction('close');
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const known = summary !== null;
  useEffect(() => {
    if (known) card.current?.focus({ preventScroll: true });
  }, [known]);

  useEffect(() => {
    if (summary === null) return;
    if (wasScanning.current !== null) {
      const text = announcement(wasScanning.current, summary, Date.now());
      if (text !== null) setSpokenNow(text);
    }
    wasScanning.current = summary.scanning;
  }, [summary]);

  if (summary === null) {
    return <main class="panel stagger" tabIndex={-1} aria-label="Kestu summary" ref={card} data-testid="panel" />;
  }

  const view = panelView(summary, now);
  const updateLine = trayUpdateLine(update, autoInstall);
  return (
    <main
      class={view.stale ? 'panel stagger panel-stale' : 'panel stagger'}
      tabIndex={-1}
      aria-label="Kestu summary"
      ref={card}
      data-testid="panel"
    >
      <header class="panel-head">
        <LogoMark class="panel-mark" />
        <span class="panel-title">kestu</span>
        {view.status !== '' && (
          <span class="panel-status" data-testid="panel-status">
            <span class={`panel-tone tone-${view.tone}`} aria-hidden="true" />
            <span class="panel-status-text">{view.status}</span>
          </span>
        )}
      </header>

      <section class="panel-what" aria-label="What can go">
        <span class="visually-hidden">{view.spoken}</span>
        {view.number !== null ? (
          <div class="panel-number" aria-hidden="true" data-testid="panel-number">
            <AnimatedNumber value={summary.canGoBytes} format={fixedUnitFormat(summary.canGoBytes)} class="panel-big num" />
            <span class="panel-unit">{view.number[1]}</span>
            <span class="panel-headline">{view.headline}</span>
          </div>
        ) : (
          <div class="panel-headline-large" aria-hidden="true" data-testid="panel-headline">
            {view.headline}
          </div>
        )}
        <p class="panel-caption" data-testid="panel-caption">
          <ShownText text={view.caption} />
        </p>
        {view.disk !== null && (
          <div class="panel-disk">
            <span class={view.stale ? 'panel-chip chip-protected' : 'panel-chip chip-safe'} data-testid="panel-disk">
              <svg class="panel-disk-icon" viewBox="0 0 16 16" aria-hidden="true">
                <rect x="2" y="3" width="12" height="10" rx="2" fill="none" stroke="currentColor" stroke-width="1.5" />
                <circle cx="11" cy="10" r="1" fill="currentColor" />
              </svg>
              <span class="visually-hidden">
                <ShownName name={summary.disk.name} />
                {': '}
              </span>
              {view.disk}
            </span>
            <small class="panel-disk-name" aria-hidden="true">
              <ShownName name={summary.disk.name} />
            </small>
          </div>
        )}
      </section>

      <ul class="panel-rows" aria-label="Found, by risk">
        {view.rows.map((row) => (
          <li key={row.risk}>
            <button
              type="button"
              class="panel-row"
              aria-label={`${riskWords[row.risk]}: ${row.items === '' ? 'nothing yet' : `${row.bytes} in ${row.items}`}. Opens Kestu.`}
              onClick={() => trayAction(row.action)}
              data-testid={`panel-row-${row.risk}`}
            >
              <RiskChip risk={row.risk} />
              <span class="panel-row-bytes num">{row.bytes}</span>
              <span class="panel-row-items">{row.items}</span>
            </button>
          </li>
        ))}
      </ul>

      <footer class="panel-foot">
        {updateLine !== null && (
          <p class="panel-update">
            <ShownText text={updateLine} />
          </p>
        )}
        <button type="button" class="btn btn-primary panel-primary" onClick={() => trayAction(view.primary.action)} data-testid="panel-primary">
          {view.primary.label}
        </button>
        <div class="panel-small">
          <button type="button" class="btn btn-small" disabled={view.scan.disabled} onClick={() => trayAction('scan')} data-testid="panel-scan">
            {view.scan.label}
          </button>
          {view.showOpen && (
            <button type="button" class="btn btn-small" onClick={() => trayAction('open')} data-testid="panel-open">
              Open Kestu
            </button>
          )}
          <button type="button" class="btn btn-small" onClick={() => trayAction('settings')}>
            Settings
          </button>
          <button type="button" class="btn btn-small" onClick={() => trayAction('quit')}>
            Quit
          </button>
        </div>
      </footer>
      <div class="visually-hidden" role="status" aria-live="polite" data-testid="panel-live">
        {spokenNow}
      </div>
    </main>
  );
}

function start(): void {
  const settings = startupSettings();
  const theme = settings?.theme ?? themeSwitch(window.location.search);
  if (theme === 'light' || theme === 'dark') document.documentElement.setAttribute('data-theme', theme);
  setMotion(initialMotion({ hasWindow: true, settings, search: window.location.search, storage: storage() }));
  const root = document.getElementById('root');
  if (root !== null) render(<Panel />, root);
}

start();
