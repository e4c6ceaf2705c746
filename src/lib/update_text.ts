// Texts of the update state: the main window's banner, the Settings status
// and block, and the panel's one-line notice.

import { checkedWhen } from './format';
import { platform as pagePlatform } from './platform';
import type { ProblemKind, UpdateInfo } from './records';

export const bannerProblemKinds: readonly ProblemKind[] = [
  'signature',
  'space',
  'place',
  'not_writable',
  'not_bundle',
  'install',
  'did_not_take',
];

export function installWhen(platform: string = pagePlatform): string {
  return platform === 'windows'
    ? 'when you quit Kestu, or the next time it starts'
    : 'when no window is open, when you quit, or the next time Kestu starts';
}

/** The first three non-empty lines, trimmed. */
export function noteLines(notes: string | null | undefined): string[] {
  return (notes ?? '')
    .split(/\r?\n/)
    .map((line) => line.trim())
    .filter((line) => line !== '')
    .slice(0, 3);
}

export interface UpdateButton {
  label: string;
  disabled: boolean;
  reason: string | null;
}

export interface UpdateBanner {
  title: string;
  notes: string[];
  caption: string | null;
  install: UpdateButton | null;
  dismiss: string | null;
}

export interface BannerContext {
  auto: boolean;
  later: boolean;
  scanning: boolean;
  platform?: string;
}

const SCAN_REASON = 'After the scan finishes';

export function updateBanner(info: UpdateInfo | null, context: BannerContext): UpdateBanner | null {
  if (info === null || !info.configured) return null;
  const ready = info.ready;
  if (ready !== null && info.phase === 'installing') {
    return {
      title: `Installing Kestu ${ready.version}…`,
      notes: [],
      caption: 'Kestu closes and opens again in a moment.',
      install: null,
      dismiss: null,
    };
  }
  if (context.later) return null;
  if (ready !== null) {
    return {
      title: `Kestu ${ready.version} is ready`,
      notes: noteLines(ready.notes),
      caption: context.auto
        ? `With no answer it installs ${installWhen(context.platform)}.`
        : 'It is installed only when you press Restart and update.',
      install: {
        label: 'Restart and update',
        disabled: context.scanning,
        reason: context.scanning ? SCAN_REASON : null,
      },
      dismiss: 'Later',
    };
  }
  if (info.problem !== null && bannerProblemKinds.includes(info.problem.kind)) {
    return { title: info.problem.message, notes: [], caption: null, install: null, dismiss: 'Got it' };
  }
  return null;
}

export function updateStatus(info: UpdateInfo, now: number = Date.now()): string {
  if (!info.configured) return 'Updates are not set up in this build. Kestu makes no update request.';
  if (info.phase === 'checking') return 'Checking…';
  if (info.phase === 'downloading') return 'Downloading the update…';
  if (info.phase === 'installing') return 'Installing. Kestu closes and opens again in a moment.';
  if (info.ready !== null) return `Kestu ${info.ready.version} is ready.`;
  const checked = info.lastCheckMs ? ` Checked ${checkedWhen(info.lastCheckMs, now)}.` : '';
  if (info.problem !== null) return `${info.problem.message}${checked}`;
  if (info.result === 'current') return `The newest version.${checked}`;
  return 'Not checked yet.';
}

export function trayUpdateLine(
  info: UpdateInfo | null,
  auto: boolean,
  platform: string = pagePlatform,
): string | null {
  if (info === null || !info.configured || info.ready === null) return null;
  const version = info.ready.version;
  if (info.phase === 'installing') return `Installing Kestu ${version}…`;
  if (!auto) return `Kestu ${version} is ready. Open Kestu to install it.`;
  return platform === 'windows'
    ? `Kestu ${version} is ready. It installs when you quit Kestu.`
    : `Kestu ${version} is ready. It installs when no window is open.`;
}

export interface UpdateBlock {
  version: string;
  status: string;
  button: (UpdateButton & { action: 'install' | 'check' }) | null;
  switches: boolean;
  incoming: { label: string; notes: string } | null;
  current: { label: string; notes: string } | null;
}

export function updateBlock(info: UpdateInfo, context: { now?: number; scanning: boolean }): UpdateBlock {
  const idle = info.phase === 'idle';
  let button: UpdateBlock['button'] = null;
  if (info.configured && info.ready !== null) {
    button = {
      action: 'install',
      label: 'Restart and update',
      disabled: !idle || context.scanning,
      reason: context.scanning ? SCAN_REASON : null,
    };
  } else if (info.configured) {
    button = { action: 'check', label: 'Check now', disabled: !idle, reason: null };
  }
  const incomingLines = info.configured && info.ready !== null ? noteLines(info.ready.notes) : [];
  const currentLines = noteLines(info.notes);
  return {
    version: `Kestu ${info.version}`,
    status: updateStatus(info, context.now),
    button,
    switches: info.configured,
    incoming:
      incomingLines.length > 0 && info.ready !== null
        ? { label: `What is new in ${info.ready.version}`, notes: incomingLines.join(' ') }
        : null,
    current: currentLines.length > 0 ? { label: `In this version (${info.version})`, notes: currentLines.join(' ') } : null,
  };
}
