// The main window's scan flow: whether the start joins the core's scan or
// starts one, starting scans (cancelling the running one first), the batch
// queue that hands the store one frame's worth of batches at a time, what the
// core asks the window to show, and the rescan on focus of stale findings.

import { errorText } from '../lib/channel';
import type { IpcClient } from '../lib/client';
import type { OpenRequest, Phase, RunInfo, ScanBatch, Trigger } from '../lib/records';
import type { UiStore } from '../store/ui_store';

/** Findings older than this are stale: rescanned at start and on focus. */
export const FRESH_MS = 300_000;
/** The batch queue is flushed at least this often while the window does not paint. */
export const FLUSH_MS = 100;
/** `rows` of the wide rescan (Shift+L). */
export const WIDE_RESCAN_ROWS = 10_000;

export type StartChoice = 'scan' | 'attach';

/** "attach" only for fresh, finished findings younger than FRESH_MS; else "scan". */
export function startChoice(run: RunInfo | null, updatedAt: number | null, now: number): StartChoice {
  if (run === null || !run.fresh || run.scanning) return 'scan';
  if (updatedAt === null || now - updatedAt > FRESH_MS) return 'scan';
  return 'attach';
}

/** A focus rescans only finished findings older than FRESH_MS. */
export function staleOnFocus(phase: Phase, updatedAt: number | null, now: number): boolean {
  return phase === 'done' && updatedAt !== null && now - updatedAt > FRESH_MS;
}

export interface FrameClock {
  requestFrame(run: () => void): number;
  cancelFrame(handle: number): void;
  setTimer(run: () => void, ms: number): ReturnType<typeof setTimeout>;
  clearTimer(handle: ReturnType<typeof setTimeout>): void;
}

export const windowClock: FrameClock = {
  requestFrame: (run) => requestAnimationFrame(() => run()),
  cancelFrame: (handle) => cancelAnimationFrame(handle),
  setTimer: (run, ms) => setTimeout(run, ms),
  clearTimer: (handle) => clearTimeout(handle),
};

/**
 * Batches wait for the next animation frame or FLUSH_MS, whichever comes
 * first; the flush hands all of them to `apply` in arrival order, so the
 * store publishes at most once per frame.
 */
export function createBatchQueue(apply: (batches: ScanBatch[]) => void, clock: FrameClock = windowClock) {
  let queue: ScanBatch[] = [];
  let frame: number | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;

  const flush = () => {
    if (frame !== null) clock.cancelFrame(frame);
    if (timer !== null) clock.clearTimer(timer);
    frame = null;
    timer = null;
    const batches = queue;
    queue = [];
    if (batches.length > 0) apply(batches);
  };

  return {
    queueBatch(batch: ScanBatch): void {
      queue.push(batch);
      if (frame !== null || timer !== null) return;
      frame = clock.requestFrame(flush);
      timer = clock.setTimer(flush, FLUSH_MS);
    },
    /** Batches waiting for the next flush. */
    waiting: (): number => queue.length,
  };
}

export interface ScanFlowDeps {
  store: UiStore;
  client: () => Promise<IpcClient>;
  queueBatch: (batch: ScanBatch) => void;
  /** The page address's "rows" switch. */
  rows: () => number;
  now?: () => number;
}

export function createScanFlow({ store, client, queueBatch, rows, now = Date.now }: ScanFlowDeps) {
  const toast = (error: unknown) => store.showToast(errorText(error));

  /**
   * Starts a scan; a running one is cancelled first. A refused start puts
   * the phase and progress back as they were and shows the refusal.
   */
  async function startScan(scanRows: number = rows(), startedBy: Trigger = 'rescan'): Promise<void> {
    const ipc = await client();
    const { scanId, phase } = store.get();
    if (scanId !== 0 && phase !== 'done' && phase !== 'idle') {
      try {
        await ipc.scanCancel(scanId);
      } catch {
        // The store keeps what it had; the new scan replaces the old one anyway.
      }
    }
    const before = store.get();
    const previous = { phase: before.phase, filesScanned: before.filesScanned, elapsedMs: before.elapsedMs };
    store.set({ phase: 'discover', filesScanned: 0, elapsedMs: 0 });
    try {
      await ipc.scanStart({ rows: scanRows, startedBy }, queueBatch);
    } catch (error) {
      const now = store.get();
      if (now.scanId === before.scanId && now.phase === 'discover') store.set(previous);
      toast(error);
    }
  }

  /** Shows what the core asked for; the plan opens only over a selection. */
  function applyOpenRequest(open: OpenRequest | null | undefined): void {
    if (open === null || open === undefined) return;
    store.setScreen(open.screen);
    if (open.scope) store.setScope(open.scope);
    if (open.plan && store.get().selected.size > 0) store.set({ planOpen: true });
  }

  /** The window gained focus: finished findings older than FRESH_MS are scanned again. */
  function revalidate(): void {
    const { phase, updatedAt } = store.get();
    if (staleOnFocus(phase, updatedAt, now())) void startScan(rows(), 'revalidate');
  }

  /**
   * The rest of the page start, each step after the one before: the saved
   * findings when the window brought none, the scan or the join, what to
   * open, the open-request listener, the settings and the focus check. A
   * refused `index_load` leaves an empty list and is shown; the start goes on.
   */
  async function continueStart(drawn: boolean, run: RunInfo | null, deps: { loadSettings: () => Promise<void>; onFocus: (run: () => void) => void }): Promise<void> {
    const ipc = await client();
    if (!drawn) {
      try {
        store.hydrate(await ipc.indexLoad());
      } catch (error) {
        store.hydrate({ entries: [], disk: null, updatedAtMs: 0, sample: false });
        toast(error);
      }
    }
    if (startChoice(run, store.get().updatedAt, now()) === 'scan') {
      void startScan(rows(), 'launch');
    } else {
      try {
        store.set({ scanId: await ipc.scanAttach(queueBatch) });
      } catch (error) {
        toast(error);
      }
    }
    if (run !== null) applyOpenRequest(run.open);
    try {
      await ipc.onOpen(applyOpenRequest);
    } catch {
      // Without the listener the window still works; the core's later requests are lost.
    }
    void deps.loadSettings();
    deps.onFocus(revalidate);
  }

  return { startScan, applyOpenRequest, revalidate, continueStart };
}

export type ScanFlow = ReturnType<typeof createScanFlow>;
