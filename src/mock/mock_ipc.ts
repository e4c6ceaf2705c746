// The browser mock backend: the same commands, arguments and replies as the
// native side, answered from deterministic demo data held in the page. It
// simulates scans, plans, cleans, undos and update states, and mirrors the
// native failure texts. It stores nothing but the theme and motion choices.

import { Channel, channelByRef } from '../lib/channel';
import { createClient, type IpcClient } from '../lib/client';
import type { Args, CommandName, EventMap, EventName, Reply, Transport } from '../lib/commands';
import { normaliseMotion } from '../lib/motion';
import { isMac } from '../lib/platform';
import type {
  ApplyEvent,
  AutoFreeEntry,
  IndexSnapshot,
  JournalEntry,
  JournalItem,
  OrganizerPreview,
  Plan,
  PlanItem,
  PlanProgress,
  ScanBatch,
  ScanItem,
  ScanSubItem,
  Settings,
  SettingsReply,
  TraySummary,
  UpdateInfo,
} from '../lib/records';
import { defaultSettings, freeAfterHours } from '../lib/types';
import {
  DATA_DIR,
  LINUX_DATA_DIR,
  DEMO_DISK,
  HOME,
  NOT_FOLDER,
  demoFolders,
  demoHistory,
  demoList,
  demoProjects,
  demoRules,
  demoScanRecords,
  varySizes,
  withSizes,
} from './demo';
import { readSwitches, type MockSwitches } from './switches';

const HOUR = 3_600_000;
const STILL_SCANNING =
  'Still scanning. The list is from the last time Kestu ran until this scan finishes, so there is no plan to review yet. Try again when the scan is done.';
const HOME_EXCLUDED = 'That would exclude your whole home folder. Use Custom scan instead.';
const SERVER_HOST = 'kestu.example';

export interface MockOptions {
  search?: string;
  storage?: Pick<Storage, 'getItem' | 'setItem'> | null;
  now?: () => number;
  fetchJson?: (url: string) => Promise<unknown>;
}

interface ReviewedPlan {
  plan: Plan;
  organizer: boolean;
}

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));
/** Once the page's next frame is on screen (or after a moment, where there are no frames). */
const afterFrame = () =>
  new Promise<void>((resolve) =>
    typeof requestAnimationFrame === 'function' ? requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(resolve, 0))) : setTimeout(resolve, 0),
  );
const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, Math.round(value)));
const withoutSlash = (path: string) => (path.length > 1 ? path.replace(/\/+$/, '') : path);
const expandHome = (path: string) => withoutSlash(path.startsWith('~') ? HOME + path.slice(1) : path);

function problem(kind: NonNullable<UpdateInfo['problem']>['kind'], message: string, version: string | null = '0.4.0') {
  return { kind, message, version };
}

function updateFor(word: string, now: number): UpdateInfo {
  const base: UpdateInfo = {
    configured: true,
    version: '0.3.3',
    notes: 'Some improvements and bug fixes.',
    phase: 'idle',
    lastCheckMs: now - 2 * HOUR,
    result: 'current',
    ready: null,
    problem: null,
  };
  const ready = { version: '0.4.0', notes: 'Faster scans of big projects.\nA calendar of project activity.\nFixes for the organizer.\nSmaller memory use.' };
  const failed = (p: UpdateInfo['problem']): UpdateInfo => ({ ...base, result: 'failed', problem: p });
  switch (word) {
    case 'never':
      return { ...base, lastCheckMs: 0, result: 'never' };
    case 'checking':
      return { ...base, phase: 'checking' };
    case 'downloading':
      return { ...base, phase: 'downloading' };
    case 'ready':
      return { ...base, result: 'ready', ready };
    case 'installing':
      return { ...base, result: 'ready', ready, phase: 'installing' };
    case 'offline':
      return failed(problem('offline', 'Kestu could not reach its server to check. It tries again the next time it opens, or tomorrow.', null));
    case 'signature':
      return failed(problem('signature', "The update's signature does not match Kestu's key. Nothing was installed; Kestu 0.3.3 stays."));
    case 'space':
      return failed(problem('space', 'Kestu 0.4.0 is out, but there is not enough free space to install it: 64 MB needed, 12 MB free.'));
    case 'place':
      return failed(problem('place', 'Kestu 0.4.0 is out. Move Kestu to Applications to update.'));
    case 'unwritable':
      return failed(problem('not_writable', 'Kestu 0.4.0 is out, but this account may not change the folder Kestu is in. Download it from the website.'));
    case 'failed':
      return failed(problem('install', 'The update to 0.4.0 could not be installed. Kestu 0.3.3 stays.'));
    case 'didnottake':
      return failed(problem('did_not_take', 'The update to 0.4.0 did not take. Download it from the website.'));
    case 'unset':
      return { ...base, configured: false, lastCheckMs: 0, result: 'never' };
    default:
      return base;
  }
}

export function createMock(options: MockOptions = {}) {
  const switches: MockSwitches = readSwitches(options.search ?? '');
  const storage = options.storage ?? null;
  const now = options.now ?? Date.now;
  const scanning = switches.state.has('scanning');
  const listeners = new Map<EventName, Set<(payload: never) => void>>();

  const startList = demoList(0, switches.state.has('worktrees'), now());
  const entries = new Map<string, ScanItem>(startList.map((item) => [item.id, item]));
  const projects = demoProjects(0, now());
  let history: JournalEntry[] = switches.history === 'none' ? [] : demoHistory(projects, now());
  let scanRecords = switches.history === 'none' ? [] : demoScanRecords(now());
  const quarantined = new Map<string, { item: ScanSubItem; entryId: string }>();

  const storedMotion = (() => {
    try {
      return storage?.getItem('kestu.motion') ?? null;
    } catch {
      return null;
    }
  })();
  let settings: Settings = {
    ...defaultSettings,
    motion: normaliseMotion(switches.motion ?? storedMotion),
    welcomed: !switches.setup,
    setupDone: !switches.setup,
    autoFreeSince: now() - 200 * HOUR,
    reports: switches.reports === 'off' ? 'off' : 'on',
  };
  try {
    const theme = storage?.getItem('kestu.theme');
    if (theme === 'light' || theme === 'dark') settings.theme = theme;
  } catch {
    // Unreadable storage keeps the default.
  }
  let loginState = (switches.login ?? 'on') as SettingsReply['loginItem']['state'];
  const loginMessage = () =>
    loginState === 'error'
      ? "Couldn't add the login item: Permission denied (os error 13). Kestu won't open at login until this works."
      : null;

  let scanId = 0;
  let liveScan: number | null = null;
  let scanFinished = false;
  let batchChannel: Channel<ScanBatch> | undefined;
  let lastFiles = 0;
  let planSeq = 0;
  const plans = new Map<number, ReviewedPlan>();
  const previews = new Map<string, OrganizerPreview>();
  const recent = new Set<string>();
  let folderTurn = 0;
  let undoFailsOnce = switches.state.has('undo');
  let noticeOnce = switches.state.has('journal');
  let feedbackSeq = 0;
  let update = updateFor(switches.update, now());
  let tray = traySummaryFor(switches.tray);
  let icons: Record<string, string> = {};

  function emit<E extends EventName>(event: E, payload: EventMap[E]): void {
    for (const handler of [...(listeners.get(event) ?? [])]) (handler as (value: EventMap[E]) => void)(payload);
  }

  function totals(list: Iterable<ScanItem>) {
    const rows = { safe: { bytes: 0, items: 0 }, your_call: { bytes: 0, items: 0 }, careful: { bytes: 0, items: 0 } };
    for (const group of list)
      for (const item of group.items)
        if (item.risk !== 'protected') {
          rows[item.risk].bytes += item.bytes;
          rows[item.risk].items += 1;
        }
    return rows;
  }

  function traySummaryFor(word: string): TraySummary {
    const rows = totals(entries.values());
    const risks = (['safe', 'your_call', 'careful'] as const).map((risk) => ({ risk, ...rows[risk] }));
    const canGo = word === 'nothing' ? 0 : rows.safe.bytes;
    const low = word === 'low';
    const source: TraySummary['source'] = ['last', 'lastscan'].includes(word) ? 'last_run' : ['first', 'none'].includes(word) ? 'none' : 'this_run';
    return {
      scanning: ['rescan', 'lastscan', 'first'].includes(word),
      source,
      primary: source === 'this_run' && canGo > 0 ? 'review' : 'open',
      canGoBytes: canGo,
      risks: word === 'nothing' || source === 'none' ? risks.map((row) => ({ ...row, bytes: 0, items: 0 })) : risks,
      disk: low ? { ...DEMO_DISK, usedBytes: DEMO_DISK.totalBytes - 9_000_000_000 } : DEMO_DISK,
      scannedAtMs: source === 'none' ? 0 : now() - (source === 'last_run' ? 26 * HOUR : 20 * 60_000),
      filesScanned: source === 'none' ? 0 : 412_300,
      customArea: false,
      attention: source !== 'this_run' ? null : low ? 'low_disk' : canGo >= 10_000_000_000 ? 'plenty' : null,
    };
  }

  const settingsReply = (): SettingsReply => ({
    settings: structuredClone(settings),
    unreadable: ['~/Downloads'],
    rulesTotal: 184,
    quarantineBytes: history.reduce(
      (sum, entry) => sum + entry.items.filter((item) => item.state === 'quarantined').reduce((s, item) => s + item.bytes, 0),
      0,
    ),
    indexBytes: 1_482_112,
    dataDir: isMac ? DATA_DIR : LINUX_DATA_DIR,
    testMode: false,
    loginItem: { state: loginState, message: loginMessage() },
    trayShown: !switches.noTray,
  });

  function snapshot(): IndexSnapshot {
    return { entries: [...entries.values()], disk: DEMO_DISK, updatedAtMs: now() - 2 * HOUR, sample: true };
  }

  /** The list a scan finds now: the demo list less what sits in the quarantine. */
  function scanList(id: number, rows: number): ScanItem[] {
    let list = demoList(rows, switches.state.has('worktrees'), now());
    if (!switches.shot) list = varySizes(list, id);
    list = list
      .map((group) => withSizes({ ...group, items: group.items.filter((item) => !quarantined.has(item.id)) }))
      .filter((group) => group.items.length > 0);
    if (switches.state.has('raised')) {
      const target = list.find((group) => group.items.some((item) => item.risk === 'safe'));
      if (target !== undefined) {
        const index = target.items.findIndex((item) => item.risk === 'safe');
        const items = [...target.items];
        items[index] = { ...items[index], risk: 'your_call', reasons: [...items[index].reasons, 'Not in .gitignore'] };
        list[list.indexOf(target)] = { ...target, items };
      }
    }
    return list;
  }

  const sendBatch = (batch: ScanBatch) => batchChannel?.send(batch);

  async function streamScan(id: number, list: ScanItem[]): Promise<void> {
    const n = list.length;
    const discover = Math.min(500, Math.max(4, Math.ceil(n / 12)));
    const size = Math.min(500, Math.max(2, Math.ceil(n / 24)));
    const started = now();
    let files = 0;
    const step = async (phase: ScanBatch['progress']['phase'], upserts: ScanItem[], removals: string[] = []) => {
      await wait(50);
      if (liveScan !== id) return false;
      const batch: ScanBatch = { scanId: id, upserts, removals, progress: { phase, filesScanned: files, elapsedMs: now() - started } };
      if (phase === 'done') batch.disk = DEMO_DISK;
      sendBatch(batch);
      return true;
    };
    for (let at = 0; at < n; at += discover) {
      const part = list.slice(at, at + discover);
      files += 9_000 + 450 * part.length;
      const zeroed = part.map((group) => ({ ...group, bytes: 0, items: group.items.map((item) => ({ ...item, bytes: 0 })) }));
      if (!(await step('discover', zeroed))) return;
    }
    for (let at = 0; at < n; at += size) {
      const part = list.slice(at, at + size);
      files += 14_000 + 900 * part.length;
      if (!(await step('size', part))) return;
    }
    if (scanning) return;
    const found = new Set(list.map((group) => group.id));
    const gone = [...entries.keys()].filter((key) => !found.has(key));
    if (!(await step('done', [], gone))) return;
    entries.clear();
    for (const group of list) entries.set(group.id, group);
    lastFiles = files;
    scanFinished = true;
    liveScan = null;
    scanRecords = [
      {
        ...demoScanRecords(now())[0],
        startedAt: started,
        endedAt: now(),
        startedBy: 'rescan',
        files,
        ms: { ...demoScanRecords(now())[0].ms, total: now() - started },
        canGoBytes: totals(entries.values()).safe.bytes,
      },
      ...scanRecords,
    ];
  }

  /** Which group holds each item, so a plan of many items looks each one up once. */
  function itemGroups(): Map<string, string> {
    const groups = new Map<string, string>();
    for (const group of entries.values()) for (const item of group.items) groups.set(item.id, group.id);
    return groups;
  }

  function findItem(itemId: string, groups: Map<string, string>): { item: ScanSubItem; group: ScanItem } | null {
    const group = entries.get(groups.get(itemId) ?? '');
    const item = group?.items.find((candidate) => candidate.id === itemId);
    return group === undefined || item === undefined ? null : { item, group };
  }

  async function reviewPlan(rows: PlanItem[], blocked: Plan['blocked'], onProgress: Channel<PlanProgress> | undefined, hashPrefix: string, organizer: boolean, replaces: number | null): Promise<Plan> {
    const steps = switches.state.has('checking') ? 120 : 5;
    const total = rows.length;
    const inside = rows.reduce((sum, row) => sum + row.inside, 0);
    for (let step = 1; step <= steps; step++) {
      await wait(50);
      onProgress?.send({ checked: Math.round((total * step) / steps), total, inside: Math.round((inside * step) / steps) });
    }
    if (replaces !== null) plans.delete(replaces);
    const id = ++planSeq;
    const plan: Plan = {
      id,
      hash: `${hashPrefix}${id}${organizer ? '' : `-${rows.length}`}`,
      items: rows,
      blocked,
      totalBytes: rows.reduce((sum, row) => sum + row.bytes, 0),
      needsTyped: rows.some((row) => row.risk === 'careful'),
    };
    plans.set(id, { plan, organizer });
    onProgress?.close();
    return plan;
  }

  /** Entries changed by items leaving or coming back, as one batch. */
  function sendChanged(changed: Set<string>): void {
    const upserts: ScanItem[] = [];
    const removals: string[] = [];
    for (const id of changed) {
      const group = entries.get(id);
      if (group === undefined || group.items.length === 0) {
        entries.delete(id);
        removals.push(id);
      } else upserts.push(group);
    }
    sendBatch({ scanId, upserts, removals, progress: { phase: 'done', filesScanned: lastFiles, elapsedMs: 0 } });
  }

  function applyId(): number {
    const last = history.reduce((max, entry) => Math.max(max, entry.id), 0);
    return Math.max(now(), last + 1);
  }

  function freeClean(entry: JournalEntry, auto: boolean): { items: number; bytes: number } {
    let items = 0;
    let bytes = 0;
    for (const item of entry.items) {
      if (item.state !== 'quarantined') continue;
      item.state = 'freed';
      quarantined.delete(item.id);
      items += 1;
      bytes += item.bytes;
    }
    if (auto) entry.freedAutoAt = now();
    return { items, bytes };
  }

  function dueCleans(freeAfter: keyof typeof freeAfterHours): AutoFreeEntry[] {
    const hours = freeAfterHours[freeAfter];
    if (hours === null) return [];
    return history
      .filter((entry) => entry.atMs + hours * HOUR <= now())
      .map((entry) => {
        const left = entry.items.filter((item) => item.state === 'quarantined');
        return { id: entry.id, atMs: entry.atMs, items: left.length, bytes: left.reduce((sum, item) => sum + item.bytes, 0) };
      })
      .filter((entry) => entry.items > 0);
  }

  function setUpdate(next: UpdateInfo): void {
    update = next;
    emit('update://state', update);
  }

  const handlers: { [K in CommandName]: (args: Args<K>) => Promise<Reply<K>> } = {
    async index_load() {
      if (switches.real && options.fetchJson !== undefined) {
        try {
          const real = (await options.fetchJson('real/snapshot.json')) as IndexSnapshot & { icons?: Record<string, string> };
          icons = real.icons ?? {};
          entries.clear();
          for (const group of real.entries) entries.set(group.id, group);
          return { entries: real.entries, disk: real.disk, updatedAtMs: real.updatedAtMs, sample: real.sample };
        } catch {
          // Without the larger data set the demo list stands.
        }
      }
      return snapshot();
    },
    async scan_start({ scope, onBatch }) {
      const id = ++scanId;
      liveScan = id;
      batchChannel = channelByRef<ScanBatch>(onBatch);
      void streamScan(id, scanList(id, scope.rows));
      return id;
    },
    async scan_attach({ onBatch }) {
      batchChannel = channelByRef<ScanBatch>(onBatch);
      return scanId;
    },
    async scan_cancel({ id }) {
      if (id === scanId) {
        scanId += 1;
        liveScan = null;
      }
      return null;
    },
    async ui_ready() {
      return null;
    },
    async icons_get({ paths }) {
      return Object.fromEntries(paths.filter((path) => icons[path] !== undefined).map((path) => [path, icons[path]]));
    },
    async plan_build({ itemIds, replaces, onProgress }) {
      // The core checks in another process: its work never holds up the page's next frame.
      await afterFrame();
      if (!scanFinished) {
        await wait(250);
        throw STILL_SCANNING;
      }
      const rows: PlanItem[] = [];
      const blocked: Plan['blocked'] = [];
      let raisedOne = !switches.state.has('raised');
      const groups = itemGroups();
      for (const itemId of itemIds) {
        const found = findItem(itemId, groups);
        if (found === null) continue;
        const { item, group } = found;
        if (item.risk === 'protected') {
          blocked.push({ id: item.id, path: item.path, reason: 'Protected: never offered' });
          continue;
        }
        const isDir = !item.id.startsWith('cmd:') && !NOT_FOLDER.test(item.path);
        let row: PlanItem = {
          id: item.id,
          path: item.path,
          project: group.name,
          bytes: item.bytes,
          risk: item.risk,
          reasons: item.reasons,
          restore: item.restore,
          isDir,
          inside: isDir ? Math.round(item.bytes / 24_000) : 0,
        };
        if (!raisedOne && group.engine === 'projects' && isDir) {
          raisedOne = true;
          row = { ...row, risk: 'careful', reasons: [...row.reasons, 'Has changes git does not know about', 'The lockfile changed since the last install'] };
        }
        rows.push(row);
      }
      return reviewPlan(rows, blocked, channelByRef<PlanProgress>(onProgress), 'mock-', false, replaces);
    },
    async plan_apply({ planId, planHash, typed, onEvent }) {
      const reviewed = plans.get(planId);
      if (reviewed === undefined || reviewed.plan.hash !== planHash) throw 'This plan changed. Review again.';
      if (reviewed.plan.needsTyped && (typed ?? '').trim().toLowerCase() !== 'clean') throw 'Type clean to include Careful items.';
      plans.delete(planId);
      const events = channelByRef<ApplyEvent>(onEvent);
      const { plan, organizer } = reviewed;
      const journal: JournalItem[] = [];
      const changed = new Set<string>();
      let moved = 0;
      let movedBytes = 0;
      let ran = 0;
      let freedBytes = 0;
      const refused: Plan['blocked'] = [];
      const groups = itemGroups();
      for (const [index, row] of plan.items.entries()) {
        await wait(40);
        const command = row.id.startsWith('cmd:');
        if (switches.state.has('blocked') && index === 1 && !command) {
          const reason = organizer ? 'Changed in the last 10 minutes' : 'In use by Preview';
          refused.push({ id: row.id, path: row.path, reason });
          events?.send({ itemId: row.id, moved: false, reason, done: index + 1, total: plan.items.length, output: null });
          continue;
        }
        if (command) events?.send({ itemId: row.id, moved: true, reason: null, done: index, total: plan.items.length, output: 'Removing old downloads…' });
        events?.send({ itemId: row.id, moved: true, reason: null, done: index + 1, total: plan.items.length, output: null });
        if (command) {
          ran += 1;
          freedBytes += row.bytes;
        } else {
          moved += 1;
          movedBytes += row.bytes;
        }
        journal.push({ id: row.id, path: row.path, project: row.project, bytes: row.bytes, state: organizer ? 'moved' : command ? 'ran' : 'quarantined', output: command ? ['Removing old downloads…'] : [] });
        const found = findItem(row.id, groups);
        if (found !== null) {
          if (!command && !organizer) quarantined.set(row.id, { item: found.item, entryId: found.group.id });
          entries.set(found.group.id, withSizes({ ...found.group, items: found.group.items.filter((item) => item.id !== row.id) }));
          changed.add(found.group.id);
        }
      }
      events?.close();
      const id = applyId();
      history = [{ id, atMs: now(), items: journal }, ...history];
      if (changed.size > 0) sendChanged(changed);
      if (organizer) for (const item of refused) recent.add(item.id);
      return { applyId: id, moved: organizer ? 0 : moved, movedBytes: organizer ? 0 : movedBytes, ran, freedBytes, organized: organizer ? moved : 0, blocked: [...plan.blocked, ...refused] };
    },
    async undo({ applyId: id, itemIds }) {
      const entry = history.find((candidate) => candidate.id === id);
      if (entry === undefined) throw 'Not in History';
      if (undoFailsOnce) {
        undoFailsOnce = false;
        throw 'History could not be read: Permission denied (os error 13)';
      }
      const changed = new Set<string>();
      const skipped: { id: string; path: string; reason: string }[] = [];
      let restored = 0;
      let restoredBytes = 0;
      for (const item of entry.items) {
        if (itemIds !== null && !itemIds.includes(item.id)) continue;
        if (item.state !== 'quarantined') {
          if (item.state === 'freed') skipped.push({ id: item.id, path: item.path, reason: 'Already freed' });
          continue;
        }
        const back = quarantined.get(item.id);
        const group =
          (back !== undefined ? entries.get(back.entryId) : undefined) ??
          [...entries.values()].find((candidate) => candidate.name === item.project);
        const part: ScanSubItem = { ...(back?.item ?? { id: item.id, path: item.path, bytes: item.bytes, risk: 'safe', restore: null, reasons: [] }), reasons: ['Restored from quarantine'] };
        if (group !== undefined) {
          entries.set(group.id, withSizes({ ...group, items: [...group.items, part] }));
          changed.add(group.id);
        }
        quarantined.delete(item.id);
        item.state = 'restored';
        restored += 1;
        restoredBytes += item.bytes;
      }
      if (changed.size > 0) sendChanged(changed);
      return { restored, restoredBytes, skipped };
    },
    async history_list() {
      return structuredClone(history);
    },
    async history_notice() {
      if (!noticeOnce) return null;
      noticeOnce = false;
      return 'History could not be read. The file is kept as journal.json.bad and nothing was changed. This list is rebuilt from the quarantine: cleans with nothing left in quarantine are no longer listed.';
    },
    async quarantine_free({ applyId: id }) {
      const entry = history.find((candidate) => candidate.id === id);
      if (entry === undefined) throw 'Not in History';
      const { items, bytes } = freeClean(entry, false);
      return { freedItems: items, freedBytes: bytes, diskDelta: bytes, failed: [] };
    },
    async organizer_preview({ key }) {
      await wait(200);
      const folder = `${HOME}/${key}`;
      const move = (name: string, group: string, bytes: number) => ({ id: `${key}/${name}`, name, from: `${folder}/${name}`, to: `${folder}/${group}/${name}`, group, bytes });
      const preview: OrganizerPreview = {
        key,
        folder: key,
        moves: [
          move('Screenshot 2024-09-14 at 10.12.03.png', 'Screenshots/2024-09', 1_840_221),
          move('Screenshot 2024-10-02 at 16.40.51.png', 'Screenshots/2024-10', 2_210_480),
          move('Invoice-0423.pdf', 'Documents', 182_004),
          move('Docker.dmg', 'Installers', 611_020_331),
          move('holiday.jpg', 'Images', 4_402_118),
        ],
        left: [
          { name: 'Xcode.app', reason: 'App: never moved' },
          { name: 'kestu-site', reason: 'Project: never moved' },
          { name: 'Old stuff', reason: 'Folder: left in place' },
          { name: 'notes.txt', reason: 'Changed in the last 10 minutes' },
        ],
        available: ['Desktop', 'Downloads'],
        notes: [{ group: 'Screenshots', note: 'Sorted by the month they were taken' }],
      };
      // Files a plan found changed stay out of later proposals.
      const changed = preview.moves.filter((move) => recent.has(move.id));
      preview.moves = preview.moves.filter((move) => !recent.has(move.id));
      preview.left = [...preview.left, ...changed.map((move) => ({ name: move.name, reason: 'Changed in the last 10 minutes' }))];
      previews.set(key, preview);
      return preview;
    },
    async organizer_plan({ key, ids }) {
      const preview = previews.get(key);
      if (preview === undefined) throw 'Preview the folder first';
      const rows: PlanItem[] = preview.moves
        .filter((move) => ids.includes(move.id))
        .map((move) => ({ id: move.id, path: move.from, project: `Organizer · ${key}`, bytes: move.bytes, risk: 'safe', reasons: [`To ${move.group}`], restore: null, isDir: false, inside: 0 }));
      // With the switch "blocked", installers count as just changed: the plan refuses them.
      const blocked = switches.state.has('blocked') ? rows.filter((row) => row.path.endsWith('.dmg')) : [];
      for (const row of blocked) recent.add(row.id);
      const kept = rows.filter((row) => !blocked.includes(row));
      return reviewPlan(kept, blocked.map((row) => ({ id: row.id, path: row.path, reason: 'Changed in the last 10 minutes' })), undefined, 'mock-org-', true, null);
    },
    async settings_get() {
      return settingsReply();
    },
    async settings_set({ settings: next, freeNow }) {
      const home = expandHome(HOME);
      for (const folder of next.exclude) {
        const path = expandHome(folder);
        if (path === home || path === '/' || home.startsWith(`${path}/`)) throw HOME_EXCLUDED;
      }
      const t = next.thresholds;
      settings = {
        ...next,
        thresholds: {
          staleDays: clamp(t.staleDays, 7, 365),
          unusedAppDays: clamp(t.unusedAppDays, 30, 730),
          bigFileMb: clamp(t.bigFileMb, 100, 100_000),
          bigFileDays: clamp(t.bigFileDays, 30, 730),
        },
        motion: normaliseMotion(next.motion),
        launchAtLogin: next.menuBar ? next.launchAtLogin : false,
      };
      if (loginState !== 'error') loginState = settings.launchAtLogin ? 'on' : 'off';
      try {
        storage?.setItem('kestu.theme', settings.theme);
        storage?.setItem('kestu.motion', settings.motion);
      } catch {
        // A browser without storage keeps the choice for this page only.
      }
      for (const id of freeNow) {
        const entry = history.find((candidate) => candidate.id === id);
        if (entry !== undefined) freeClean(entry, true);
      }
      return settingsReply();
    },
    async auto_free_preview({ freeAfter }) {
      return dueCleans(freeAfter);
    },
    async rules_list() {
      return demoRules.map((rule) => ({ ...rule }));
    },
    async folder_pick() {
      await wait(150);
      return demoFolders[folderTurn++ % demoFolders.length];
    },
    async scan_history() {
      return structuredClone(scanRecords);
    },
    async feedback_context() {
      const last = scanRecords.find((record) => record.ended !== 'quit') ?? null;
      return {
        system: isMac
          ? { app_version: '0.3.3', os: 'macos', os_version: '14.5', arch: 'aarch64' }
          : { app_version: '0.3.3', os: 'linux', os_version: 'Debian GNU/Linux 12 (bookworm)', arch: 'x86_64' },
        lastScan:
          last === null
            ? null
            : {
                ended: last.ended,
                started_by: last.startedBy,
                took_ms: last.ms.total,
                folders: last.folders,
                files: last.files,
                projects: last.projects,
                items: last.items,
                can_go_bytes: last.canGoBytes,
                unreadable: last.unreadable,
                area: last.area,
                roots: last.roots,
                excluded: last.excluded,
                rules_off: last.rulesOff,
              },
        email: null,
        to: SERVER_HOST,
        blocked: switches.feedback === 'test' ? "Test run: this build doesn't send reports." : null,
      };
    },
    async feedback_send() {
      await wait(400);
      switch (switches.feedback) {
        case 'test':
          throw "Not sent. Test run: this build doesn't send reports.";
        case 'offline':
          throw `Not sent: couldn't reach ${SERVER_HOST}. Your draft is kept. Try again when you're online.`;
        case 'busy':
          throw 'Not sent: Kestu has had too many reports today. Your draft is kept. Try again tomorrow.';
        case 'refused':
          throw 'Not sent: the server refused the report. Your draft is kept.';
      }
      return { id: `fb-${++feedbackSeq}` };
    },
    async reports_info() {
      const off = switches.reports === 'off';
      return { hasInstall: !off, sentToday: off ? 0 : 1, lastSentMs: off ? null : now() - 3 * HOUR, lastFailed: switches.reports === 'failed', canSend: true };
    },
    async reports_shown() {
      if (!scanFinished) throw 'No scan has finished yet in this run, so there is no report to show. Try again when the scan is done.';
      const sent = switches.reports !== 'off';
      return { json: JSON.stringify({ v: 1, app_version: '0.3.3', files: lastFiles }, null, 2), sent, atMs: sent ? now() : null };
    },
    async reports_delete() {
      if (switches.reports === 'off') throw 'This Mac has no report id, so there is nothing of its own to delete.';
      if (switches.server === 'down') throw "Couldn't reach Kestu's server. Nothing was deleted and nothing was forgotten. Try again.";
      return 3;
    },
    async tray_summary() {
      return tray;
    },
    async tray_action({ action }) {
      if (action === 'scan') {
        tray = { ...tray, scanning: true };
        emit('tray://summary', tray);
        setTimeout(() => {
          tray = { ...traySummaryFor('fresh'), scannedAtMs: now() };
          emit('tray://summary', tray);
        }, 2_500);
      }
      return null;
    },
    async update_get() {
      return update;
    },
    async update_check() {
      const before = update;
      setUpdate({ ...before, phase: 'checking' });
      await wait(700);
      setUpdate({ ...before, phase: 'idle', lastCheckMs: now(), result: before.ready !== null ? 'ready' : 'current', problem: null });
      return update;
    },
    async update_install() {
      if (update.ready === null) throw 'No update is waiting.';
      if (scanning) throw 'A scan is running. Kestu can restart when it is done.';
      const version = update.ready.version;
      setUpdate({ ...update, phase: 'installing' });
      await wait(900);
      setUpdate({ ...update, version, notes: update.ready?.notes ?? '', phase: 'idle', result: 'current', ready: null, problem: null });
      return null;
    },
  };

  const transport: Transport = {
    channel: (handler) => new Channel(handler).ref,
    invoke: (command, args) => (handlers[command] as (value: typeof args) => Promise<Reply<typeof command>>)(structuredClone(args)),
    async listen(event, handler) {
      const set = listeners.get(event) ?? new Set();
      listeners.set(event, set);
      set.add(handler as (payload: never) => void);
      return () => set.delete(handler as (payload: never) => void);
    },
  };

  return { client: createClient(transport), transport, switches };
}

function pageOptions(): MockOptions {
  if (typeof window === 'undefined') return {};
  let storage: Storage | null = null;
  try {
    storage = window.localStorage;
  } catch {
    storage = null;
  }
  return {
    search: window.location.search,
    storage,
    fetchJson: async (url) => {
      const reply = await fetch(url);
      if (!reply.ok) throw new Error(`${url}: ${reply.status}`);
      return reply.json();
    },
  };
}

export const mockIpc: IpcClient = createMock(pageOptions()).client;
