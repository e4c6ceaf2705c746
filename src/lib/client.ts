// The IPC client object: one method per command or event, building each
// argument object exactly with the names the native side decodes. Streaming
// methods open a new channel for the call and pass it as the named argument.

import type { Transport } from './commands';
import type {
  ApplyEvent,
  FreeAfter,
  OpenRequest,
  PlanProgress,
  ScanBatch,
  ScanScope,
  Settings,
  TrayAction,
  TraySummary,
  UpdateInfo,
} from './records';

export function createClient(transport: Transport) {
  const { invoke, listen } = transport;
  const channel = <T>(handler: (message: T) => void) => transport.channel(handler);
  return {
    indexLoad: () => invoke('index_load', {}),
    scanStart: (scope: ScanScope, onBatch: (batch: ScanBatch) => void) =>
      invoke('scan_start', { scope, onBatch: channel(onBatch) }),
    scanCancel: (id: number) => invoke('scan_cancel', { id }),
    scanAttach: (onBatch: (batch: ScanBatch) => void) => invoke('scan_attach', { onBatch: channel(onBatch) }),
    onOpen: (handler: (request: OpenRequest) => void) => listen('kestu://open', handler),
    uiReady: () => invoke('ui_ready', {}),
    settingsGet: () => invoke('settings_get', {}),
    settingsSet: (settings: Settings, freeNow: number[] = []) => invoke('settings_set', { settings, freeNow }),
    autoFreePreview: (freeAfter: FreeAfter) => invoke('auto_free_preview', { freeAfter }),
    rulesList: () => invoke('rules_list', {}),
    folderPick: () => invoke('folder_pick', {}),
    iconsGet: (paths: string[]) => invoke('icons_get', { paths }),
    planBuild: (itemIds: string[], onProgress: (progress: PlanProgress) => void, replaces: number | null = null) =>
      invoke('plan_build', { itemIds, replaces, onProgress: channel(onProgress) }),
    planApply: (planId: number, planHash: string, typed: string | null, onEvent: (event: ApplyEvent) => void) =>
      invoke('plan_apply', { planId, planHash, typed: typed ?? null, onEvent: channel(onEvent) }),
    undo: (applyId: number, itemIds: string[] | null = null) => invoke('undo', { applyId, itemIds }),
    historyList: () => invoke('history_list', {}),
    historyNotice: () => invoke('history_notice', {}),
    quarantineFree: (applyId: number) => invoke('quarantine_free', { applyId }),
    organizerPreview: (key: string) => invoke('organizer_preview', { key }),
    organizerPlan: (key: string, ids: string[]) => invoke('organizer_plan', { key, ids }),
    reportsInfo: () => invoke('reports_info', {}),
    reportsShown: () => invoke('reports_shown', {}),
    reportsDelete: () => invoke('reports_delete', {}),
    scanHistory: () => invoke('scan_history', {}),
    feedbackContext: () => invoke('feedback_context', {}),
    feedbackSend: (json: string) => invoke('feedback_send', { json }),
    updateGet: () => invoke('update_get', {}),
    updateCheck: () => invoke('update_check', {}),
    updateInstall: () => invoke('update_install', {}),
    onUpdate: (handler: (info: UpdateInfo) => void) => listen('update://state', handler),
    traySummary: () => invoke('tray_summary', {}),
    trayAction: (action: TrayAction) => invoke('tray_action', { action }),
    onTraySummary: (handler: (summary: TraySummary) => void) => listen('tray://summary', handler),
  };
}

export type IpcClient = ReturnType<typeof createClient>;
