// The main window's page: draws the saved findings at once, feeds scan
// batches into the store once per frame, and plays the launch intro. The
// screens of the window build on this frame.

import { render } from 'preact';
import { useEffect } from 'preact/hooks';
import { AnimatedNumber, LogoMark, ipc, motionReduced, setMotion, sizeText, startupRun, takeSnapshot } from './lib/app';
import type { ScanBatch } from './lib/records';
import { rowsSwitch, scopeValue, ui_store } from './store/ghost';
import { FindingsList } from './screens/findings/findings';

const INTRO_LIMIT_MS = 2_000;
const FLUSH_MS = 100;

// 1. Motion first, so the intro sees the user's choice.
setMotion(ui_store.get().motion);

// 2. The launch intro.
function runIntro(): void {
  const intro = document.getElementById('intro');
  if (intro === null) return;
  const run = startupRun();
  if (run?.open.intro === false || motionReduced()) {
    intro.remove();
    return;
  }
  const skip = () => intro.classList.add('is-skipping');
  const remove = () => {
    clearTimeout(timer);
    window.removeEventListener('keydown', skip);
    intro.remove();
  };
  const timer = setTimeout(remove, INTRO_LIMIT_MS);
  intro.addEventListener('pointerdown', skip);
  window.addEventListener('keydown', skip);
  intro.addEventListener('animationend', (event) => {
    if (event.target === intro) remove();
  });
}
runIntro();

// The theme lives on the root attribute; "system" removes it.
function applyTheme(): void {
  const { theme } = ui_store.get();
  if (theme === 'system') document.documentElement.removeAttribute('data-theme');
  else document.documentElement.setAttribute('data-theme', theme);
}
applyTheme();
ui_store.subscribe((next, previous) => {
  if (next.theme !== previous.theme) applyTheme();
  if (next.motion !== previous.motion) setMotion(next.motion);
});

// Batches are applied at most once per frame and at least every 100 ms.
let queue: ScanBatch[] = [];
let frame: number | null = null;
let timer: ReturnType<typeof setTimeout> | null = null;
function flush(): void {
  if (frame !== null) cancelAnimationFrame(frame);
  if (timer !== null) clearTimeout(timer);
  frame = null;
  timer = null;
  const batches = queue;
  queue = [];
  if (batches.length > 0) ui_store.applyBatches(batches);
}
function queueBatch(batch: ScanBatch): void {
  queue.push(batch);
  frame ??= requestAnimationFrame(flush);
  timer ??= setTimeout(flush, FLUSH_MS);
}

async function startScan(): Promise<void> {
  ui_store.set({ phase: 'discover', filesScanned: 0, elapsedMs: 0 });
  const client = await ipc;
  await client.scanStart({ rows: rowsSwitch(window.location.search), startedBy: 'rescan' }, queueBatch);
}

function Frame() {
  const phase = ui_store.use((state) => state.phase);
  const stats = ui_store.use((state) => state.stats);
  const scope = ui_store.use((state) => state.scope);
  const sample = ui_store.use((state) => state.sample);
  const scanning = phase === 'discover' || phase === 'size';
  useEffect(() => {
    requestAnimationFrame(() => setTimeout(() => void ipc.then((client) => client.uiReady()), 0));
  }, []);
  return (
    <div class="frame">
      <header class="frame-bar">
        <LogoMark class="frame-mark" />
        <span class="frame-name">Kestu</span>
        {sample && <span class="frame-chip">Sample data</span>}
        <span class="frame-total" data-testid="can-go">
          <AnimatedNumber value={scopeValue(stats, scope).value} format={sizeText} /> can go
        </span>
        <button type="button" class="btn btn-ink" data-testid="rescan" disabled={scanning} onClick={() => void startScan()}>
          {scanning ? 'Scanning…' : 'Scan again'}
        </button>
        {scanning && <span class="scan-line" />}
      </header>
      <main class="frame-content scroll">
        <FindingsList />
      </main>
    </div>
  );
}

const snapshot = takeSnapshot();
const run = startupRun();
if (snapshot !== null) ui_store.hydrate(snapshot, run?.fresh ?? false, run?.filesScanned ?? 0);
render(<Frame />, document.getElementById('root') as HTMLElement);
if (snapshot === null) void ipc.then((client) => client.indexLoad()).then((loaded) => ui_store.hydrate(loaded));
