// The feedback form's rules: a new draft, the body exactly as it is sent,
// the validation in its order, the reply-address test and the caption lines
// of the facts that may go with it. Pure; lengths are counted in code points.

import { countNoun, sizeText } from '../../lib/format';
import type { FeedbackContext, FeedbackSystem, LastScan } from '../../lib/records';
import type { FeedbackDraft } from '../../store/ui_store';

export type FeedbackKind = FeedbackDraft['kind'];

export const TITLE_MIN = 3;
export const TITLE_MAX = 120;
export const DETAILS_MIN = 10;
export const DETAILS_MAX = 5_000;
/** What the fields accept while typing. */
export const TITLE_TYPING_MAX = 140;
export const DETAILS_TYPING_MAX = 5_200;
export const REPLY_MAX = 254;

export const kindWords: Record<FeedbackKind, { title: string; choice: string; details: string; placeholder: string }> = {
  bug: {
    title: 'Report an issue',
    choice: 'Something is broken',
    details: 'What happened, and what you expected',
    placeholder: 'The scan stops at Dev caches',
  },
  idea: {
    title: 'Request a feature',
    choice: 'I want this',
    details: 'What you want, and what it would help with',
    placeholder: 'Clean Xcode archives older than a year',
  },
};

export const newDraft = (kind: FeedbackKind): FeedbackDraft => ({
  kind,
  title: '',
  details: '',
  system: true,
  lastScan: false,
  reply: false,
  replyTo: '',
});

/** A draft counts as written when its trimmed title or details is not empty. */
export const draftWritten = (draft: FeedbackDraft | null): boolean =>
  draft !== null && (draft.title.trim() !== '' || draft.details.trim() !== '');

/** The draft the sheet opens with for `kind`: the existing one with that kind, or a new one. */
export const draftFor = (existing: FeedbackDraft | null, kind: FeedbackKind): FeedbackDraft =>
  existing === null ? newDraft(kind) : { ...existing, kind };

export const codePoints = (text: string): number => [...text].length;

/** The first `max` code points of `text` (a surrogate pair is never split). */
export function capCodePoints(text: string, max: number): string {
  if (text.length <= max) return text;
  const points = [...text];
  return points.length <= max ? text : points.slice(0, max).join('');
}

/** The title as sent: every run of white space one space, trimmed. */
export const sentTitle = (title: string): string => title.replace(/\s+/gu, ' ').trim();

/** The details as sent: CR LF and lone CR turned into LF, trimmed. */
export const sentDetails = (details: string): string => details.replace(/\r\n?/g, '\n').trim();

export interface FeedbackBody {
  v: 1;
  kind: FeedbackKind;
  title: string;
  details: string;
  reply_to: string | null;
  system: FeedbackSystem | null;
  last_scan: LastScan | null;
}

/** The body in its fixed key order. */
export function feedbackBody(draft: FeedbackDraft, context: FeedbackContext | null): FeedbackBody {
  return {
    v: 1,
    kind: draft.kind,
    title: sentTitle(draft.title),
    details: sentDetails(draft.details),
    reply_to: draft.reply ? draft.replyTo.trim() : null,
    system: draft.system && context !== null ? context.system : null,
    last_scan: draft.lastScan && context?.lastScan ? context.lastScan : null,
  };
}

/** The exact text that is sent, and shown before sending. */
export const bodyJson = (body: FeedbackBody): string => JSON.stringify(body, null, 2);

/**
 * A reply address: at most 254 characters; characters that are neither white
 * space nor "@", one "@", such characters, a dot, one character that is none
 * of white space, "@" or a dot, then any characters but white space and "@".
 */
export function isReplyAddress(text: string): boolean {
  return codePoints(text) <= REPLY_MAX && /^[^\s@]+@[^\s@]+\.[^\s@.][^\s@]*$/u.test(text);
}

/** The first validation message that applies, or null when the draft may be reviewed. */
export function feedbackProblem(draft: FeedbackDraft, contextReady: boolean): string | null {
  if (!contextReady) return 'Reading this computer’s version and system…';
  const title = codePoints(sentTitle(draft.title));
  if (title < TITLE_MIN) return 'Add a title: at least 3 characters.';
  if (title > TITLE_MAX) return 'Shorten the title to 120 characters.';
  const details = codePoints(sentDetails(draft.details));
  if (details < DETAILS_MIN) return 'Add details: at least 10 characters.';
  if (details > DETAILS_MAX) return 'Shorten the details to 5,000 characters.';
  if (draft.reply && !isReplyAddress(draft.replyTo.trim())) return 'Add an email for the reply, or untick it.';
  return null;
}

const osWords: Record<string, string> = { macos: 'macOS', windows: 'Windows', linux: 'Linux' };

/**
 * "Kestu {version} · {OS} {OS version} · {chip}". On Linux the version is the
 * distribution's own name ("Debian GNU/Linux 12 (bookworm)") and stands alone.
 */
export function systemLine(system: FeedbackSystem): string {
  const mac = system.os === 'macos';
  const chip = system.arch === 'aarch64' ? (mac ? 'Apple silicon' : 'Arm') : mac ? 'Intel' : 'x64';
  const version = system.os_version ?? '';
  const os =
    system.os === 'linux' && version !== ''
      ? version
      : [osWords[system.os] ?? system.os, version].filter((part) => part !== '').join(' ');
  return `Kestu ${system.app_version} · ${os} · ${chip}`;
}

/** The last scan's numbers in one line. */
export function lastScanLine(scan: LastScan): string {
  const time = scan.took_ms < 1_000 ? `${scan.took_ms} ms` : `${(scan.took_ms / 1_000).toFixed(1)} s`;
  const parts = [
    scan.ended === 'finished' ? time : `${time}, ${scan.ended}`,
    countNoun(scan.folders, 'folder'),
    countNoun(scan.files, 'file'),
    countNoun(scan.projects, 'project'),
    // The scan's count of what can go covers its projects only.
    `${sizeText(scan.can_go_bytes)} could go in projects`,
  ];
  const unreadable = Object.values(scan.unreadable).reduce((sum, n) => sum + n, 0);
  if (unreadable > 0) parts.push(`${countNoun(unreadable, 'folder')} not readable`);
  return parts.join(' · ');
}

/** The failure shown after a refused send: the native text, or a fixed sentence. */
export const sendFailureText = (error: unknown): string =>
  typeof error === 'string' ? error : 'Not sent: something went wrong. Your draft is kept.';
