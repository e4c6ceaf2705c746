import { describe, expect, it } from 'vitest';
import type { ItemState, JournalEntry, ScanSetting, Settings } from '../../lib/records';
import { defaultSettings } from '../../lib/types';
import { bigFileSizeText, emptyText } from '../engine/texts';
import { allProjectsCaption, cleanCount, dominantRisk, idleLegend, loginNotice, riskPillUnit, steps } from './texts';

const settings = (extra: Partial<Settings>): Settings => ({ ...defaultSettings, ...extra });
const mac = { isMac: true, trayShown: true };
const linux = { isMac: false, trayShown: true };
const noTray = { isMac: false, trayShown: false };

describe('login notice', () => {
  it('nothing before the settings are loaded', () => {
    expect(loginNotice(null, 'on', 'tray', linux)).toBeNull();
  });

  it('welcomed and no login start: no notice', () => {
    expect(loginNotice(settings({ welcomed: true, launchAtLogin: false }), 'off', 'tray', linux)).toBeNull();
    expect(loginNotice(settings({ welcomed: true, startupNoticed: true }), 'on', 'tray', linux)).toBeNull();
  });

  it('welcomed with the login item on: one line naming the item, both buttons', () => {
    expect(loginNotice(settings({ welcomed: true }), 'stand_in', 'tray', linux)).toEqual({
      label: 'Opens at login',
      title: 'Kestu now opens when you log in',
      lines: [
        'It starts in the tray without a window, scans about a minute after login and shows what can go. This build doesn’t add a login item (development or test mode). Nothing is cleaned from the tray.',
      ],
      optOut: true,
    });
  });

  it('first run with the login item on: both lines and both buttons', () => {
    expect(loginNotice(settings({ welcomed: false, freeAfter: '72h' }), 'on', 'menu bar', mac)).toEqual({
      label: 'Welcome',
      title: 'Kestu is scanning your home folder',
      lines: [
        'It only reads: nothing changes until you review a plan, and Clean can be undone for 72 h. macOS may ask about Desktop, Documents, Downloads and other apps’ data.',
        'Kestu opens when you log in and waits in the menu bar: no window, one scan about a minute after login. macOS has just shown its own notice that a background item was added; that is this.',
      ],
      optOut: true,
    });
  });

  it.each([
    [false, false, 'Kestu is scanning your home folder'],
    [true, false, 'Kestu scanned your home folder'],
    [false, true, 'Kestu is scanning your folders'],
    [true, true, 'Kestu scanned your folders'],
  ] as const)('first run, a scan finished: %s, custom area: %s', (scanned, custom, title) => {
    const scan: ScanSetting = custom ? { mode: 'custom', folders: ['/w'] } : { mode: 'everything' };
    expect(loginNotice(settings({ welcomed: false, scan }), 'on', 'tray', linux, scanned)?.title).toBe(title);
  });

  it('first run of a custom area without login: one line, only "Got it"', () => {
    const notice = loginNotice(settings({ welcomed: false, menuBar: false, freeAfter: 'manual', scan: { mode: 'custom', folders: ['/w'] } }), 'error', 'tray', linux);
    expect(notice).toEqual({
      label: 'Welcome',
      title: 'Kestu is scanning your folders',
      lines: ['It only reads: nothing changes until you review a plan, and Clean can be undone until you free it in History.'],
      optOut: false,
    });
  });

  it('on Linux: nothing asks or notifies, and nothing waits in a tray the desktop does not show', () => {
    const first = settings({ welcomed: false, freeAfter: '72h' });
    expect(loginNotice(first, 'on', 'tray', linux)?.lines).toEqual([
      'It only reads: nothing changes until you review a plan, and Clean can be undone for 72 h.',
      'Kestu opens when you log in and waits in the tray: no window, one scan about a minute after login.',
    ]);
    expect(loginNotice(first, 'on', 'tray', noTray)?.lines).toEqual([
      'It only reads: nothing changes until you review a plan, and Clean can be undone for 72 h.',
    ]);
    expect(loginNotice(settings({ welcomed: true }), 'on', 'tray', noTray)).toBeNull();
  });
});

// Kestu opens at login as its tray icon: where the desktop shows none (or
// before the settings reply says it does), no text promises a start, a scan or
// a wait at login, and no button offers to turn it off.
describe('login notice by platform word and tray', () => {
  const AT_LOGIN = /log in|login|waits in/;
  const cases = [
    ['macos', 'menu bar', true],
    ['macos', 'menu bar', false],
    ['linux', 'tray', true],
    ['linux', 'tray', false],
  ] as const;
  it.each(cases)('%s (%s), tray shown %s', (word, menu, trayShown) => {
    const place = { isMac: word === 'macos', trayShown };
    const first = loginNotice(settings({ welcomed: false }), 'on', menu, place);
    const later = loginNotice(settings({ welcomed: true }), 'on', menu, place);
    expect(first?.label).toBe('Welcome');
    if (trayShown) {
      expect(first?.lines[1]).toMatch(new RegExp(`^Kestu opens when you log in and waits in the ${menu}: no window, one scan about a minute after login\\.`));
      expect(first?.optOut).toBe(true);
      expect(later?.title).toBe('Kestu now opens when you log in');
      expect(later?.lines[0]).toMatch(new RegExp(`^It starts in the ${menu} without a window, scans about a minute after login`));
    } else {
      expect(first?.lines).toHaveLength(1);
      expect(first?.lines.join(' ')).not.toMatch(AT_LOGIN);
      expect(first?.optOut).toBe(false);
      expect(later).toBeNull();
    }
  });
});

describe('steps', () => {
  it.each([
    ['scanning', 'size', 12_345, 0, 0, ['Scanning', '12,345 files so far', 'current'], ['After the git checks', 'pending']],
    ['done with a time', 'done', 400_000, 6_840, 0, ['Scan', '400,000 files · 6.8 s', 'done'], ['Nothing needs your call', 'current']],
    ['done without a time', 'done', 10, 0, 1, ['Scan', '10 files', 'done'], ['1 item needs your call', 'current']],
    ['several calls', 'idle', 0, 0, 3, ['Scan', '0 files', 'done'], ['3 items need your call', 'current']],
  ] as const)('%s', (_, phase, files, elapsed, calls, scan, review) => {
    const [one, two, three] = steps(phase, files, elapsed, calls);
    expect([one.title, one.caption, one.state]).toEqual(scan);
    expect([two.title, two.caption, two.state]).toEqual(['Review', ...review]);
    expect(three).toEqual({ name: 'Step 3', title: 'Clean', caption: 'Nothing cleaned yet', state: 'pending' });
  });

  it.each([
    ['before any scan of this page', 'idle', 'Scan', 'done'],
    ['at a scan start, before its first count', 'discover', 'Scanning', 'current'],
  ] as const)('files not known %s: the Scan step says no number', (_, phase, title, state) => {
    const [one, , three] = steps(phase, null, 0, 0, null);
    expect([one.title, one.caption, one.state]).toEqual([title, '', state]);
    expect(three.caption).toBe('');
  });

  const entry = (...states: ItemState[]): JournalEntry =>
    ({ id: 1, atMs: 0, items: states.map((state, at) => ({ id: `i${at}`, path: `/p${at}`, project: 'p', bytes: 1, state, output: [] })) });
  // What the core writes for an organize: every item under the organizer's project.
  const organize = (...states: ItemState[]): JournalEntry =>
    ({ id: 2, atMs: 0, items: states.map((state, at) => ({ id: `/d/f${at}`, path: `~/d/f${at}`, project: 'Organizer · desktop', bytes: 1, state, output: [] })) });

  it.each([
    [[], 'Nothing cleaned yet'],
    [[entry('moved')], 'Nothing cleaned yet'],
    [[organize('moved', 'moved')], 'Nothing cleaned yet'],
    [[organize('restored', 'restored')], 'Nothing cleaned yet'],
    [[organize('restored', 'moved')], 'Nothing cleaned yet'],
    [[organize('restored'), entry('restored')], '1 clean in History'],
    [[entry('quarantined', 'restored')], '1 clean in History'],
    [[entry('freed'), entry('ran'), entry('moved'), entry('restored')], '3 cleans in History'],
    [[entry('restored'), entry('restored'), organize('restored'), organize('moved')], '2 cleans in History'],
  ] as const)('the Clean step after %j', (history, caption) => {
    const three = steps('done', 1, 0, 0, cleanCount(history))[2];
    expect(three).toEqual({ name: 'Step 3', title: 'Clean', caption, state: 'pending' });
  });
});

describe('activity caption of all projects', () => {
  it.each([
    [6, 7, '6 commits in 7 projects with git activity in the last 12 months.'],
    [1, 1, '1 commit in 1 project with git activity in the last 12 months.'],
    [0, 0, '0 commits in 0 projects with git activity in the last 12 months.'],
  ])('%i commits in %i projects', (commits, active, caption) => {
    expect(allProjectsCaption(commits, active)).toBe(caption);
  });
});

describe('the calendar key to its idle mark names "stale after" as set', () => {
  it.each([
    [30, '30 days ago. Idle longer, and its build output can go.'],
    [60, '60 days ago. Idle longer, and its build output can go.'],
    [365, '365 days ago. Idle longer, and its build output can go.'],
  ])('%i days', (staleDays, legend) => {
    expect(idleLegend(staleDays)).toBe(legend);
  });
});

describe('dominant risk of an engine', () => {
  const by = (safe: number, call: number, careful: number) => ({
    safe: { bytes: safe },
    your_call: { bytes: call },
    careful: { bytes: careful },
    protected: { bytes: 1e12 },
  });
  it.each([
    [by(5, 1, 1), 'safe'],
    [by(1, 5, 1), 'your_call'],
    [by(1, 5, 9), 'careful'],
    [by(3, 3, 3), 'safe'],
    [by(0, 2, 2), 'your_call'],
  ] as const)('%#', (byRisk, risk) => {
    expect(dominantRisk(byRisk)).toBe(risk);
  });
});

describe('empty list texts', () => {
  it.each([
    ['projects', false, 'Rails ', null, 'Nothing matches “Rails ”.'],
    ['projects', true, '', null, 'Looking for projects…'],
    ['projects', false, '', { mode: 'custom', folders: ['/a'] }, 'No projects with anything to clean in your folder (Settings › Scan).'],
    ['projects', false, '', { mode: 'custom', folders: ['/a', '/b'] }, 'No projects with anything to clean in your folders (Settings › Scan).'],
    ['projects', false, '', { mode: 'custom', folders: [] }, 'Custom scan has no folders yet. Add one in Settings › Scan.'],
    ['projects', false, '', { mode: 'everything' }, 'No projects with anything to clean in your home folder.'],
    ['caches', true, '', null, 'Measuring developer caches…'],
    ['files', false, '', null, "No files of 500 MB or more that you haven't opened for 90+ days."],
    ['apps', false, ' ', null, 'No app caches over 1 MB and no apps unopened for 90+ days.'],
    ['system', true, '', null, 'Checking simulators, SDKs, virtual machines and logs…'],
  ] as const)('%s scanning=%s search=%s', (engine, scanning, search, scan, text) => {
    expect(emptyText(engine, scanning, search, scan as ScanSetting | null)).toBe(text);
  });

  it.each([
    [500, 90, "No files of 500 MB or more that you haven't opened for 90+ days."],
    [250, 90, "No files of 250 MB or more that you haven't opened for 90+ days."],
    [100, 7, "No files of 100 MB or more that you haven't opened for 7+ days."],
    [1000, 180, "No files of 1 GB or more that you haven't opened for 180+ days."],
    [2500, 730, "No files of 2.5 GB or more that you haven't opened for 730+ days."],
    [100_000, 30, "No files of 100 GB or more that you haven't opened for 30+ days."],
  ] as const)('Big files with %i MB and %i days', (bigFileMb, bigFileDays, text) => {
    expect(emptyText('files', false, '', null, { bigFileMb, bigFileDays })).toBe(text);
    expect(emptyText('files', true, '', null, { bigFileMb, bigFileDays })).toBe('Looking for big files…');
  });

  // The same numbers as the core's reason of a big-files group ("{size} or more, not opened for {days}+ days").
  it.each([
    [100, '100 MB'],
    [999, '999 MB'],
    [1000, '1 GB'],
    [1500, '1.5 GB'],
    [10_000, '10 GB'],
  ])('threshold %i MB reads %s', (mb, text) => expect(bigFileSizeText(mb)).toBe(text));
});

describe('risk pills say they count items', () => {
  it.each([
    [0, 'items'],
    [1, 'item'],
    [2, 'items'],
    [1_234, 'items'],
  ])('%i %s', (count, unit) => expect(riskPillUnit(count)).toBe(unit));
});
