// The one typed map of the page's half of the command contract: every command
// with the argument object the native side decodes and the reply the page
// relies on, and the three events with their payloads.

import type { ChannelRef } from './channel';
import type {
  ApplyEvent,
  ApplySummary,
  AutoFreeEntry,
  FeedbackContext,
  FreeAfter,
  FreeSummary,
  IndexSnapshot,
  JournalEntry,
  OpenRequest,
  OrganizerPreview,
  Plan,
  PlanProgress,
  ReportShown,
  ReportsInfo,
  RuleRow,
  ScanBatch,
  ScanRecord,
  ScanScope,
  Settings,
  SettingsReply,
  TrayAction,
  TraySummary,
  UndoSummary,
  UpdateInfo,
} from './records';

type None = Record<string, never>;

export interface CommandMap {
  auto_free_preview: { args: { freeAfter: FreeAfter }; reply: AutoFreeEntry[] };
  feedback_context: { args: None; reply: FeedbackContext };
  feedback_send: { args: { json: string }; reply: { id: string } };
  folder_pick: { args: None; reply: string | null };
  history_list: { args: None; reply: JournalEntry[] };
  history_notice: { args: None; reply: string | null };
  icons_get: { args: { paths: string[] }; reply: Record<string, string> };
  index_load: { args: None; reply: IndexSnapshot };
  organizer_plan: { args: { key: string; ids: string[] }; reply: Plan };
  organizer_preview: { args: { key: string }; reply: OrganizerPreview };
  plan_apply: {
    args: { planId: number; planHash: string; typed: string | null; onEvent: ChannelRef<ApplyEvent> };
    reply: ApplySummary;
  };
  plan_build: {
    args: { itemIds: string[]; replaces: number | null; onProgress: ChannelRef<PlanProgress> };
    reply: Plan;
  };
  quarantine_free: { args: { applyId: number }; reply: FreeSummary };
  reports_delete: { args: None; reply: number };
  reports_info: { args: None; reply: ReportsInfo };
  reports_shown: { args: None; reply: ReportShown };
  rules_list: { args: None; reply: RuleRow[] };
  scan_attach: { args: { onBatch: ChannelRef<ScanBatch> }; reply: number };
  scan_cancel: { args: { id: number }; reply: null };
  scan_history: { args: None; reply: ScanRecord[] };
  scan_start: { args: { scope: ScanScope; onBatch: ChannelRef<ScanBatch> }; reply: number };
  settings_get: { args: None; reply: SettingsReply };
  settings_set: { args: { settings: Settings; freeNow: number[] }; reply: SettingsReply };
  tray_action: { args: { action: TrayAction }; reply: null };
  tray_summary: { args: None; reply: TraySummary };
  ui_ready: { args: None; reply: null };
  undo: { args: { applyId: number; itemIds: string[] | null }; reply: UndoSummary };
  update_check: { args: None; reply: UpdateInfo };
  update_get: { args: None; reply: UpdateInfo };
  update_install: { args: None; reply: null };
}

export type CommandName = keyof CommandMap;
export type Args<K extends CommandName> = CommandMap[K]['args'];
export type Reply<K extends CommandName> = CommandMap[K]['reply'];

export interface EventMap {
  'kestu://open': OpenRequest;
  'update://state': UpdateInfo;
  'tray://summary': TraySummary;
}

export type EventName = keyof EventMap;

/** Every command name, for checks that walk the whole contract. */
export const COMMAND_NAMES = [
  'auto_free_preview',
  'feedback_context',
  'feedback_send',
  'folder_pick',
  'history_list',
  'history_notice',
  'icons_get',
  'index_load',
  'organizer_plan',
  'organizer_preview',
  'plan_apply',
  'plan_build',
  'quarantine_free',
  'reports_delete',
  'reports_info',
  'reports_shown',
  'rules_list',
  'scan_attach',
  'scan_cancel',
  'scan_history',
  'scan_start',
  'settings_get',
  'settings_set',
  'tray_action',
  'tray_summary',
  'ui_ready',
  'undo',
  'update_check',
  'update_get',
  'update_install',
] as const satisfies readonly CommandName[];

export const EVENT_NAMES = ['kestu://open', 'update://state', 'tray://summary'] as const satisfies readonly EventName[];

/** How a client reaches a backend: the native bridge or the browser mock. */
export interface Transport {
  invoke<K extends CommandName>(command: K, args: Args<K>): Promise<Reply<K>>;
  /** A new channel whose messages go to `handler`, as its argument text. */
  channel<T>(handler: (message: T) => void): ChannelRef<T>;
  listen<E extends EventName>(event: E, handler: (payload: EventMap[E]) => void): Promise<() => void>;
}
