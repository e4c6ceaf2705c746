// The page's one scan flow and batch queue, over the store and the IPC client.

import { ipc } from '../lib/ipc';
import { rowsSwitch } from '../lib/prefs';
import { ui_store } from '../store/ghost';
import { createBatchQueue, createScanFlow } from './scan_flow';

export const { queueBatch } = createBatchQueue((batches) => ui_store.applyBatches(batches));

export const scanFlow = createScanFlow({
  store: ui_store,
  client: () => ipc,
  queueBatch,
  rows: () => rowsSwitch(window.location.search),
});

export const { startScan, applyOpenRequest } = scanFlow;
