// The records the page reads and sends: the JSON shapes of the native side's
// replies, channel messages, events and start-up globals. Types only.

export type Risk = 'safe' | 'your_call' | 'careful' | 'protected';
export type Engine = 'projects' | 'caches' | 'system' | 'apps' | 'files';
export type Trigger =
  | 'launch'
  | 'rescan'
  | 'revalidate'
  | 'menu_bar'
  | 'menu_bar_opened'
  | 'login'
  | 'area_changed'
  | 'after_undo';
export type Screen =
  | 'overview'
  | 'projects'
  | 'caches'
  | 'system'
  | 'apps'
  | 'files'
  | 'organizer'
  | 'history'
  | 'settings';
export type SelectionScope = 'safe' | 'call' | 'all';
export type Motion = 'system' | 'full' | 'reduced';
export type Theme = 'system' | 'light' | 'dark';
export type FreeAfter = 'manual' | '24h' | '72h' | '7d';
export type Phase = 'idle' | 'discover' | 'size' | 'done';

export interface DiskInfo {
  name: string;
  totalBytes: number;
  usedBytes: number;
}

export interface ScanSubItem {
  id: string;
  path: string;
  bytes: number;
  risk: Risk;
  reasons: string[];
  restore: string | null;
}

export interface Checkout {
  repo: string;
  repoPath: string;
  repoName: string;
  branch: string | null;
  linked: boolean;
}

export interface StackPart {
  name: string;
  kind: string;
  [key: string]: unknown;
}

export interface StackInfo {
  summary: string;
  items: StackPart[];
  [key: string]: unknown;
}

export interface ScanItem {
  id: string;
  engine: Engine;
  name: string;
  path: string;
  stacks: string[];
  lastActiveDays: number | null;
  activity: number[];
  activityDays: [number, number][];
  bytes: number;
  risk: Risk;
  reasons: string[];
  items: ScanSubItem[];
  stack: StackInfo | null;
  icon: string | null;
  checkout: Checkout | null;
}

export interface IndexSnapshot {
  entries: ScanItem[];
  disk: DiskInfo | null;
  updatedAtMs: number;
  sample: boolean;
}

export interface ScanProgress {
  phase: 'discover' | 'size' | 'done';
  filesScanned: number;
  elapsedMs: number;
}

export interface ScanBatch {
  scanId: number;
  upserts: ScanItem[];
  removals: string[];
  progress: ScanProgress;
  disk?: DiskInfo | null;
}

export interface ScanScope {
  rows: number;
  startedBy: Trigger;
}

export interface Thresholds {
  staleDays: number;
  unusedAppDays: number;
  bigFileMb: number;
  bigFileDays: number;
}

export type ScanSetting = { mode: 'everything' } | { mode: 'custom'; folders: string[] };

export interface Settings {
  scan: ScanSetting;
  exclude: string[];
  thresholds: Thresholds;
  rulesOff: string[];
  theme: Theme;
  motion: Motion;
  reports: string;
  live: boolean;
  freeAfter: FreeAfter;
  welcomed: boolean;
  setupDone: boolean;
  autoFreeSince?: number;
  launchAtLogin: boolean;
  menuBar: boolean;
  startupNoticed: boolean;
  loginItemExe?: string;
  updateCheck: boolean;
  updateInstall: boolean;
}

export type LoginItemState = 'on' | 'off' | 'needs_move' | 'removed_outside' | 'stand_in' | 'unavailable' | 'error';

export interface SettingsReply {
  settings: Settings;
  unreadable: string[];
  rulesTotal: number;
  quarantineBytes: number;
  indexBytes: number;
  dataDir: string;
  testMode: boolean;
  loginItem: { state: LoginItemState; message: string | null };
  /** A status-notifier host shows the tray icon; false where the desktop shows none. */
  trayShown: boolean;
}

export interface AutoFreeEntry {
  id: number;
  atMs: number;
  items: number;
  bytes: number;
}

export interface RuleRow {
  id: string;
  group: 'projects' | 'caches' | 'system' | 'apps' | 'organizer';
  name: string;
  tool: string;
  pattern: string;
  risk: Risk;
  command: boolean;
}

export interface PlanItem {
  id: string;
  path: string;
  project: string;
  bytes: number;
  risk: Risk;
  reasons: string[];
  restore: string | null;
  isDir: boolean;
  inside: number;
}

export interface BlockedItem {
  id: string;
  path: string;
  reason: string;
}

export interface Plan {
  id: number;
  hash: string;
  items: PlanItem[];
  blocked: BlockedItem[];
  totalBytes: number;
  needsTyped: boolean;
}

export interface PlanProgress {
  checked: number;
  total: number;
  inside: number;
}

export interface ApplyEvent {
  itemId: string;
  moved: boolean;
  reason: string | null;
  done: number;
  total: number;
  output?: string | null;
}

export interface ApplySummary {
  applyId: number;
  moved: number;
  movedBytes: number;
  ran: number;
  freedBytes: number;
  organized: number;
  blocked: BlockedItem[];
}

export interface UndoSummary {
  restored: number;
  restoredBytes: number;
  skipped: BlockedItem[];
}

export interface FreeSummary {
  freedItems: number;
  freedBytes: number;
  diskDelta: number;
  failed: string[];
}

export type ItemState = 'quarantined' | 'restored' | 'freed' | 'ran' | 'moved';

export interface JournalItem {
  id: string;
  path: string;
  project: string;
  bytes: number;
  state: ItemState;
  output: string[];
  [key: string]: unknown;
}

export interface JournalEntry {
  id: number;
  atMs: number;
  items: JournalItem[];
  freedAutoAt?: number;
}

export interface OrganizerMove {
  id: string;
  name: string;
  from: string;
  to: string;
  group: string;
  bytes: number;
}

export interface OrganizerPreview {
  key: string;
  folder: string;
  moves: OrganizerMove[];
  left: { name: string; reason: string }[];
  available: string[];
  notes: { group: string; note: string }[];
}

export type ScanOutcome = 'finished' | 'stopped' | 'failed' | 'quit';

export interface ScanRecord {
  startedAt: number;
  endedAt: number;
  ended: ScanOutcome;
  startedBy: Trigger;
  waitedFor: boolean;
  ms: { total: number; walk: number; git: number; caches: number; system: number; apps: number; asked: number; toStart: number };
  files: number;
  folders: number;
  projects: number;
  items: number;
  canGoBytes: number;
  unreadable: Record<string, number>;
  appVersion: string;
  firstOfRun: boolean;
  uptimeS: number | null;
  load1m: number | null;
  diskFreeBytes: number | null;
  area: string;
  roots: number;
  excluded: number;
  rulesOff: number;
}

/** The last scan's numbers as feedback carries them (no names or paths). */
export interface LastScan {
  ended: string;
  started_by: string;
  took_ms: number;
  folders: number;
  files: number;
  projects: number;
  items: number;
  can_go_bytes: number;
  unreadable: Record<string, number>;
  area: string;
  roots: number;
  excluded: number;
  rules_off: number;
}

/** The program and system facts feedback carries. */
export interface FeedbackSystem {
  app_version: string;
  os: string;
  os_version: string | null;
  arch: string;
}

export interface FeedbackContext {
  system: FeedbackSystem;
  lastScan: LastScan | null;
  email: null;
  to: string;
  blocked: string | null;
}

export interface ReportsInfo {
  hasInstall: boolean;
  sentToday: number;
  lastSentMs: number | null;
  lastFailed: boolean;
  canSend: boolean;
}

export interface ReportShown {
  json: string;
  sent: boolean;
  atMs: number | null;
}

export type UpdatePhase = 'idle' | 'checking' | 'downloading' | 'installing';
export type UpdateResult = 'never' | 'current' | 'ready' | 'failed';
export type ProblemKind =
  | 'offline'
  | 'other_host'
  | 'too_big'
  | 'signature'
  | 'space'
  | 'place'
  | 'not_writable'
  | 'not_bundle'
  | 'install'
  | 'did_not_take'
  | 'busy';

export interface UpdateProblem {
  kind: ProblemKind;
  message: string;
  version: string | null;
}

export interface UpdateInfo {
  configured: boolean;
  version: string;
  notes: string;
  phase: UpdatePhase;
  lastCheckMs: number;
  result: UpdateResult;
  ready: { version: string; notes: string } | null;
  problem: UpdateProblem | null;
}

export interface RiskRow {
  risk: 'safe' | 'your_call' | 'careful';
  bytes: number;
  items: number;
}

export interface TraySummary {
  scanning: boolean;
  source: 'this_run' | 'last_run' | 'none';
  primary: 'review' | 'open';
  canGoBytes: number;
  risks: RiskRow[];
  disk: DiskInfo;
  scannedAtMs: number;
  filesScanned: number;
  customArea: boolean;
  attention: 'plenty' | 'low_disk' | null;
}

export type TrayAction = 'review' | 'open' | 'open_safe' | 'open_call' | 'open_all' | 'scan' | 'settings' | 'quit' | 'close';

export interface OpenRequest {
  screen: Screen;
  scope: SelectionScope | null;
  plan: boolean;
  intro: boolean;
}

export interface RunInfo {
  fresh: boolean;
  scanning: boolean;
  filesScanned: number;
  open: OpenRequest;
}
