// Benchmark of the page store's applyBatches: 100 batches of 500 findings
// (new entries, as a scan's size phase sends them) into a store that already
// holds 20,000. Reports the time per batch and how it changes as the store
// grows from 20,000 to 70,000 entries. Run by `make bench` (node bench/page_store.mjs).

import { runnerImport } from 'vite';
import { fileURLToPath } from 'node:url';

const root = fileURLToPath(new URL('..', import.meta.url));
const { module: store } = await runnerImport(`${root}src/store/ui_store.ts`, { root, configFile: false, logLevel: 'error' });

const BASE = 20_000;
const BATCHES = 100;
const PER_BATCH = 500;
const ROUNDS = 3;

function finding(index) {
  const risk = index % 7 === 0 ? 'your_call' : index % 13 === 0 ? 'protected' : 'safe';
  const engine = ['projects', 'caches', 'system', 'apps', 'files'][index % 5];
  const items = [0, 1, 2].map((part) => ({
    id: `e${index}/i${part}`,
    path: `/home/demo/p${index}/part${part}`,
    bytes: ((index * 7919 + part * 104729) % 900_000_000) + 1,
    risk,
    reasons: ['demo'],
    restore: null,
  }));
  return {
    id: `e${index}`,
    engine,
    name: `project-${index}`,
    path: `/home/demo/p${index}`,
    stacks: [],
    lastActiveDays: index % 400,
    activity: [],
    activityDays: [],
    bytes: items.reduce((sum, item) => sum + item.bytes, 0),
    risk,
    reasons: [],
    items,
    stack: null,
    icon: null,
    checkout: engine === 'projects' ? { repo: `/home/demo/r${index % 3000}/.git`, repoPath: '', repoName: '', branch: 'main', linked: false } : null,
  };
}

const batch = (scanId, from, count) => ({
  scanId,
  upserts: Array.from({ length: count }, (_, k) => finding(from + k)),
  removals: [],
  progress: { phase: 'size', filesScanned: from, elapsedMs: 0 },
});

function run() {
  const ui = store.createUiStore({ settings: null, theme: 'system', motion: 'system' });
  for (let at = 0; at < BASE; at += PER_BATCH) ui.applyBatches([batch(1, at, PER_BATCH)]);
  const batches = Array.from({ length: BATCHES }, (_, i) => batch(1, BASE + i * PER_BATCH, PER_BATCH));
  const times = [];
  for (const next of batches) {
    const start = performance.now();
    ui.applyBatches([next]);
    times.push(performance.now() - start);
  }
  // Updates of known entries (a rescan's size batches): no new ids, sizes change.
  const updates = [];
  for (let i = 0; i < BATCHES; i++) {
    const next = batch(2, (i * PER_BATCH * 7) % (BASE + BATCHES * PER_BATCH - PER_BATCH), PER_BATCH);
    for (const entry of next.upserts) for (const item of entry.items) item.bytes += 1000;
    const start = performance.now();
    ui.applyBatches([next]);
    updates.push(performance.now() - start);
  }
  return { times, updates, size: ui.get().entries.size };
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
run(); // warm-up
const results = Array.from({ length: ROUNDS }, run);
const pick = (key, from, to) => median(results.flatMap((r) => r[key].slice(from, to)));
const firstTen = pick('times', 0, 10);
const lastTen = pick('times', BATCHES - 10, BATCHES);
console.log(`page store: applyBatches, ${BATCHES} batches of ${PER_BATCH} new findings into ${BASE} (median of ${ROUNDS} runs)`);
console.log(`  per batch: ${pick('times', 0, BATCHES).toFixed(2)} ms median`);
console.log(`  batches 1-10 (store ${BASE}-${BASE + 10 * PER_BATCH}): ${firstTen.toFixed(2)} ms`);
console.log(`  batches 91-100 (store ${BASE + 90 * PER_BATCH}-${results[0].size}): ${lastTen.toFixed(2)} ms`);
console.log(`  growth last/first: ${(lastTen / firstTen).toFixed(2)}x while the store grew ${(results[0].size / (BASE + 10 * PER_BATCH)).toFixed(2)}x`);
console.log(`  updates of 500 known findings (resized): ${pick('updates', 0, BATCHES).toFixed(2)} ms median per batch`);
