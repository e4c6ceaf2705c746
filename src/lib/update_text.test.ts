import { describe, expect, it } from 'vitest';
import type { UpdateInfo } from './records';
import { installWhen, noteLines, trayUpdateLine, updateBanner, updateBlock, updateStatus } from './update_text';

const now = Date.UTC(2024, 5, 12, 15, 30);
const base: UpdateInfo = {
  configured: true,
  version: '0.3.3',
  notes: 'Some improvements and bug fixes.',
  phase: 'idle',
  lastCheckMs: 0,
  result: 'never',
  ready: null,
  problem: null,
};
const ready = { ...base, result: 'ready' as const, ready: { version: '0.4.0', notes: '\n First line \n\nSecond\nThird\nFourth' } };
const problem = (kind: NonNullable<UpdateInfo['problem']>['kind'], message = `The ${kind} problem.`): UpdateInfo => ({
  ...base,
  result: 'failed',
  lastCheckMs: Date.UTC(2024, 5, 12, 9, 5),
  problem: { kind, message, version: '0.4.0' },
});
const context = { auto: true, later: false, scanning: false, platform: 'linux' };

describe('updateBanner', () => {
  it.each<[string, UpdateInfo | null, Partial<typeof context>, string | null]>([
    ['no info', null, {}, null],
    ['not configured', { ...ready, configured: false }, {}, null],
    ['nothing new', { ...base, result: 'current' }, {}, null],
    ['ready', ready, {}, 'Kestu 0.4.0 is ready'],
    ['ready but put off', ready, { later: true }, null],
    ['installing even when put off', { ...ready, phase: 'installing' }, { later: true }, 'Installing Kestu 0.4.0…'],
    ['signature problem', problem('signature'), {}, 'The signature problem.'],
    ['did_not_take problem', problem('did_not_take'), {}, 'The did_not_take problem.'],
    ['offline shows no banner', problem('offline'), {}, null],
    ['busy shows no banner', problem('busy'), {}, null],
    ['too_big shows no banner', problem('too_big'), {}, null],
    ['problem put off', problem('space'), { later: true }, null],
  ])('%s', (_, info, extra, title) => {
    expect(updateBanner(info, { ...context, ...extra })?.title ?? null).toBe(title);
  });

  it('a ready update shows notes, caption and buttons', () => {
    expect(updateBanner(ready, context)).toEqual({
      title: 'Kestu 0.4.0 is ready',
      notes: ['First line', 'Second', 'Third'],
      caption: 'With no answer it installs when no window is open, when you quit, or the next time Kestu starts.',
      install: { label: 'Restart and update', disabled: false, reason: null },
      dismiss: 'Later',
    });
  });

  it('install waits for a running scan; without auto-install the caption says so', () => {
    const banner = updateBanner(ready, { ...context, auto: false, scanning: true });
    expect(banner?.install).toEqual({ label: 'Restart and update', disabled: true, reason: 'After the scan finishes' });
    expect(banner?.caption).toBe('It is installed only when you press Restart and update.');
  });

  it('Windows installs at quit', () => {
    expect(installWhen('windows')).toBe('when you quit Kestu, or the next time it starts');
    expect(updateBanner(ready, { ...context, platform: 'windows' })?.caption).toBe(
      'With no answer it installs when you quit Kestu, or the next time it starts.',
    );
  });

  it('the installing banner has no buttons', () => {
    expect(updateBanner({ ...ready, phase: 'installing' }, context)).toEqual({
      title: 'Installing Kestu 0.4.0…',
      notes: [],
      caption: 'Kestu closes and opens again in a moment.',
      install: null,
      dismiss: null,
    });
  });

  it('a banner problem is dismissed with "Got it"', () => {
    expect(updateBanner(problem('place'), context)?.dismiss).toBe('Got it');
  });
});

describe('updateStatus', () => {
  it.each<[string, UpdateInfo, string]>([
    ['not configured', { ...base, configured: false }, 'Updates are not set up in this build. Kestu makes no update request.'],
    ['checking', { ...base, phase: 'checking' }, 'Checking…'],
    ['downloading', { ...base, phase: 'downloading' }, 'Downloading the update…'],
    ['installing', { ...ready, phase: 'installing' }, 'Installing. Kestu closes and opens again in a moment.'],
    ['ready', ready, 'Kestu 0.4.0 is ready.'],
    ['offline problem with a check time', problem('offline', 'Offline.'), 'Offline. Checked today at 09:05 AM.'],
    ['problem without a check time', { ...problem('space', 'No space.'), lastCheckMs: 0 }, 'No space.'],
    ['current', { ...base, result: 'current', lastCheckMs: Date.UTC(2024, 5, 11, 8, 0) }, 'The newest version. Checked yesterday at 08:00 AM.'],
    ['current, never checked', { ...base, result: 'current' }, 'The newest version.'],
    ['never', base, 'Not checked yet.'],
  ])('%s', (_, info, text) => expect(updateStatus(info, now)).toBe(text));
});

describe('trayUpdateLine', () => {
  it.each<[string, UpdateInfo | null, boolean, string, string | null]>([
    ['no info', null, true, 'linux', null],
    ['nothing ready', base, true, 'linux', null],
    ['installing', { ...ready, phase: 'installing' }, true, 'linux', 'Installing Kestu 0.4.0…'],
    ['auto', ready, true, 'linux', 'Kestu 0.4.0 is ready. It installs when no window is open.'],
    ['auto on Windows', ready, true, 'windows', 'Kestu 0.4.0 is ready. It installs when you quit Kestu.'],
    ['by hand', ready, false, 'macos', 'Kestu 0.4.0 is ready. Open Kestu to install it.'],
  ])('%s', (_, info, auto, platform, text) => expect(trayUpdateLine(info, auto, platform)).toBe(text));
});

describe('updateBlock', () => {
  it('a ready update offers the install and both note blocks', () => {
    expect(updateBlock(ready, { now, scanning: false })).toEqual({
      version: 'Kestu 0.3.3',
      status: 'Kestu 0.4.0 is ready.',
      button: { action: 'install', label: 'Restart and update', disabled: false, reason: null },
      switches: true,
      incoming: { label: 'What is new in 0.4.0', notes: 'First line Second Third' },
      current: { label: 'In this version (0.3.3)', notes: 'Some improvements and bug fixes.' },
    });
  });

  it.each<[string, UpdateInfo, boolean, unknown]>([
    ['check while idle', base, false, { action: 'check', label: 'Check now', disabled: false, reason: null }],
    ['check while checking', { ...base, phase: 'checking' }, false, { action: 'check', label: 'Check now', disabled: true, reason: null }],
    ['install during a scan', ready, true, { action: 'install', label: 'Restart and update', disabled: true, reason: 'After the scan finishes' }],
    ['not configured', { ...base, configured: false }, false, null],
  ])('button: %s', (_, info, scanning, button) => expect(updateBlock(info, { now, scanning }).button).toEqual(button));

  it('no notes, no blocks', () => {
    const block = updateBlock({ ...base, notes: ' \n ' }, { now, scanning: false });
    expect(block.current).toBeNull();
    expect(block.incoming).toBeNull();
  });
});

it('noteLines keeps the first three non-empty trimmed lines', () => {
  expect(noteLines('a\r\n\r\n  b \n\nc\nd')).toEqual(['a', 'b', 'c']);
  expect(noteLines('')).toEqual([]);
});
