import { describe, expect, it } from 'vitest';
import type { FeedbackContext, LastScan } from '../../lib/records';
import {
  bodyJson,
  capCodePoints,
  codePoints,
  draftFor,
  draftWritten,
  feedbackBody,
  feedbackProblem,
  isReplyAddress,
  lastScanLine,
  newDraft,
  sendFailureText,
  systemLine,
} from './feedback';

const lastScan: LastScan = {
  ended: 'finished',
  started_by: 'launch',
  took_ms: 12_345,
  folders: 1_204,
  files: 412_300,
  projects: 1,
  items: 80,
  can_go_bytes: 24_500_000_000,
  unreadable: {},
  area: 'home',
  roots: 1,
  excluded: 0,
  rules_off: 2,
};
const context: FeedbackContext = {
  system: { app_version: '0.3.3', os: 'linux', os_version: '12', arch: 'x86_64' },
  lastScan,
  email: null,
  to: 'kestu.example',
  blocked: null,
};
const draft = (extra = {}) => ({ ...newDraft('bug'), title: 'Scan stops', details: 'It stops at Dev caches every time.', ...extra });

describe('feedback body', () => {
  it('has the keys in their fixed order, title on one line, details with LF, two-space indentation', () => {
    const body = feedbackBody(draft({ title: '  Scan\tstops\n at  caches ', details: '\r\nLine one\r\nLine two\rthree  ', lastScan: true, reply: true, replyTo: ' me@example.org ' }), context);
    expect(Object.keys(body)).toEqual(['v', 'kind', 'title', 'details', 'reply_to', 'system', 'last_scan']);
    expect(body.title).toBe('Scan stops at caches');
    expect(body.details).toBe('Line one\nLine two\nthree');
    expect(body.reply_to).toBe('me@example.org');
    expect(body.last_scan).toBe(lastScan);
    expect(bodyJson(body)).toBe(
      [
        '{',
        '  "v": 1,',
        '  "kind": "bug",',
        '  "title": "Scan stops at caches",',
        '  "details": "Line one\\nLine two\\nthree",',
        '  "reply_to": "me@example.org",',
        '  "system": {',
        '    "app_version": "0.3.3",',
        '    "os": "linux",',
        '    "os_version": "12",',
        '    "arch": "x86_64"',
        '  },',
        '  "last_scan": {',
        ...Object.entries(lastScan).map(([key, value], index, all) => `    "${key}": ${JSON.stringify(value)}${index < all.length - 1 ? ',' : ''}`),
        '  }',
        '}',
      ].join('\n'),
    );
  });

  it.each([
    ['system unticked', { system: false }, { system: null }],
    ['last scan unticked', { lastScan: false }, { last_scan: null }],
    ['reply unticked keeps no address', { reply: false, replyTo: 'me@example.org' }, { reply_to: null }],
  ])('%s sends null', (_name, extra, expected) => {
    expect(feedbackBody(draft({ lastScan: true, ...extra }), context)).toMatchObject(expected);
  });

  it('a ticked last scan sends null while no scan has finished', () => {
    expect(feedbackBody(draft({ lastScan: true }), { ...context, lastScan: null }).last_scan).toBeNull();
  });
});

describe('validation order', () => {
  const astral = '😀';
  it.each([
    ['context still read', draft({ title: '' }), false, 'Reading this computer’s version and system…'],
    ['two letters and a space', draft({ title: 'ab ' }), true, 'Add a title: at least 3 characters.'],
    ['130 characters', draft({ title: 'x'.repeat(130) }), true, 'Shorten the title to 120 characters.'],
    ['short title wins over short details', draft({ title: 'ab', details: '' }), true, 'Add a title: at least 3 characters.'],
    ['short details', draft({ details: ' too short ' }), true, 'Add details: at least 10 characters.'],
    ['long details', draft({ details: 'y'.repeat(5_001) }), true, 'Shorten the details to 5,000 characters.'],
    ['details before the reply address', draft({ details: 'short', reply: true, replyTo: '' }), true, 'Add details: at least 10 characters.'],
    ['reply ticked without an address', draft({ reply: true, replyTo: '  ' }), true, 'Add an email for the reply, or untick it.'],
    ['reply with no dot after the at sign', draft({ reply: true, replyTo: 'me@localhost' }), true, 'Add an email for the reply, or untick it.'],
    ['reply with an address', draft({ reply: true, replyTo: ' me@example.org ' }), true, null],
    ['120 astral characters are 120', draft({ title: astral.repeat(120) }), true, null],
    ['121 astral characters are too many', draft({ title: astral.repeat(121) }), true, 'Shorten the title to 120 characters.'],
    ['5,000 characters of details are fine', draft({ details: '𝄞'.repeat(5_000) }), true, null],
  ])('%s', (_name, value, ready, expected) => {
    expect(feedbackProblem(value, ready)).toBe(expected);
  });
});

describe('reply address', () => {
  it.each([
    ['me@example.org', true],
    ['first.last@sub.example.co', true],
    ['me@host@example.org', false],
    ['@example.org', false],
    ['me@example', false],
    ['me@.example.org', true],
    ['me@example.', false],
    ['me @example.org', false],
    ['me@exa mple.org', false],
    ['', false],
    [`${'a'.repeat(242)}@example.org`, true],
    [`${'a'.repeat(243)}@example.org`, false],
    ['jö@exämple.org', true],
  ])('%s -> %s', (text, expected) => {
    expect(isReplyAddress(text)).toBe(expected);
  });
});

describe('typing limits', () => {
  it('cuts at code points and never splits a surrogate pair', () => {
    expect(capCodePoints('😀'.repeat(150), 140)).toBe('😀'.repeat(140));
    expect(codePoints(capCodePoints('😀'.repeat(150), 140))).toBe(140);
    expect(capCodePoints('abc', 140)).toBe('abc');
  });
});

describe('drafts', () => {
  it('a new draft attaches the system only; a written draft has a trimmed title or details', () => {
    expect(newDraft('idea')).toEqual({ kind: 'idea', title: '', details: '', system: true, lastScan: false, reply: false, replyTo: '' });
    expect(draftWritten(null)).toBe(false);
    expect(draftWritten(newDraft('bug'))).toBe(false);
    expect(draftWritten({ ...newDraft('bug'), title: '   ' })).toBe(false);
    expect(draftWritten({ ...newDraft('bug'), details: 'x' })).toBe(true);
  });

  it('opening for a kind keeps the existing draft with that kind', () => {
    const written = { ...newDraft('bug'), title: 'Kept' };
    expect(draftFor(written, 'idea')).toEqual({ ...written, kind: 'idea' });
    expect(draftFor(null, 'idea')).toEqual(newDraft('idea'));
  });
});

describe('caption lines', () => {
  it.each([
    [{ app_version: '0.3.3', os: 'macos', os_version: '14.5', arch: 'aarch64' }, 'Kestu 0.3.3 · macOS 14.5 · Apple silicon'],
    [{ app_version: '0.3.3', os: 'macos', os_version: '13.3', arch: 'x86_64' }, 'Kestu 0.3.3 · macOS 13.3 · Intel'],
    [{ app_version: '0.3.3', os: 'linux', os_version: null, arch: 'aarch64' }, 'Kestu 0.3.3 · Linux · Arm'],
    [{ app_version: '0.3.3', os: 'linux', os_version: 'Debian GNU/Linux 12 (bookworm)', arch: 'x86_64' }, 'Kestu 0.3.3 · Debian GNU/Linux 12 (bookworm) · x64'],
    [{ app_version: '0.3.3', os: 'windows', os_version: '11', arch: 'x86_64' }, 'Kestu 0.3.3 · Windows 11 · x64'],
    [{ app_version: '0.3.3', os: 'freebsd', os_version: '', arch: 'x86_64' }, 'Kestu 0.3.3 · freebsd · x64'],
  ])('system %j', (system, expected) => {
    expect(systemLine(system)).toBe(expected);
  });

  it('the last scan line: time, counts, size and unreadable folders', () => {
    expect(lastScanLine(lastScan)).toBe('12.3 s · 1,204 folders · 412,300 files · 1 project · 24.5 GB could go in projects');
    expect(lastScanLine({ ...lastScan, ended: 'stopped', took_ms: 840, folders: 1, unreadable: { permission_denied: 2, other: 1 } })).toBe(
      '840 ms, stopped · 1 folder · 412,300 files · 1 project · 24.5 GB could go in projects · 3 folders not readable',
    );
  });

  it('a refused send shows the native text unchanged, anything else a fixed sentence', () => {
    expect(sendFailureText("Not sent: couldn't reach kestu.example. Your draft is kept. Try again when you're online.")).toBe(
      "Not sent: couldn't reach kestu.example. Your draft is kept. Try again when you're online.",
    );
    expect(sendFailureText(new Error('boom'))).toBe('Not sent: something went wrong. Your draft is kept.');
  });
});
