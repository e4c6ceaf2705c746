import { describe, expect, it } from 'vitest';
import { platformWords } from '../../lib/platform';
import type { FreeAfter, LoginItemState, RuleRow, Settings } from '../../lib/records';
import { defaultSettings } from '../../lib/types';
import { settleNumber, digitsOnly } from './controls';
import { thresholdRows } from './cards';
import { mayFreeNow } from '../../lib/types';
import {
  filterRules,
  freeAfterText,
  homeShort,
  loginText,
  menuBarOffToast,
  menuBarText,
  motionText,
  rulesCounts,
  ruleName,
  ruleSuffix,
  scanAreaText,
  startupSwitches,
} from './texts';

const mac = platformWords('macos');
const linux = platformWords('linux');
const windows = platformWords('windows');

describe('NumberField: leaving the field', () => {
  it.each([
    ['"abc" keeps the old value', 'abc', 30, 7, 365, 30, false],
    ['empty keeps the old value', '', 30, 7, 365, 30, false],
    ['5 for the stale days saves 7', '5', 30, 7, 365, 7, true],
    ['1000 saves 365', '1000', 30, 7, 365, 365, true],
    ['the same number commits nothing', '30', 30, 7, 365, 30, false],
    ['a clamp to the current value commits nothing', '3', 7, 7, 365, 7, false],
    ['leading zeros', '0045', 30, 7, 365, 45, true],
    ['a decimal is rounded', '44.6', 30, 7, 365, 45, true],
    ['big file size up to 100,000', '250000', 500, 100, 100_000, 100_000, true],
  ])('%s', (_name, text, current, min, max, value, commit) => {
    expect(settleNumber(text, current, min, max)).toEqual({ value, commit });
  });

  it('typing drops every character that is not a digit', () => {
    expect(digitsOnly('1a2 b3-')).toBe('123');
    expect(digitsOnly('abc')).toBe('');
  });

  it('thresholds: the apps row only on macOS; big file days from 30 on macOS, from 7 elsewhere', () => {
    expect(thresholdRows(true).map((row) => [row.key, row.min, row.max])).toEqual([
      ['staleDays', 7, 365],
      ['unusedAppDays', 14, 730],
      ['bigFileMb', 100, 100_000],
      ['bigFileDays', 30, 730],
    ]);
    expect(thresholdRows(false).map((row) => [row.key, row.min, row.name])).toEqual([
      ['staleDays', 7, 'Project is stale after, days'],
      ['bigFileMb', 100, 'Big file size, MB'],
      ['bigFileDays', 7, 'Big file not opened, days'],
    ]);
  });
});

describe('login text', () => {
  const settings = (launchAtLogin: boolean, menuBar = true): Settings => ({ ...defaultSettings, launchAtLogin, menuBar });
  const starts = (menu: string) => `Starts in the ${menu} without a window and scans about a minute after you log in.`;
  const states: (LoginItemState | null)[] = ['on', 'off', 'needs_move', 'removed_outside', 'stand_in', 'unavailable', 'error', null];

  it.each(states)('%s: the menu-bar item off comes first', (state) => {
    const login = state === null ? null : { state, message: 'x' };
    expect(loginText(settings(true, false), login, mac)).toBe('Needs the menu bar icon.');
    expect(loginText(settings(true, false), login, linux)).toBe('Needs the tray icon.');
  });

  it.each([
    ['on', true, mac, `${starts('menu bar')} macOS can also turn this off in System Settings › General › Login Items.`],
    ['on', true, linux, `${starts('tray')} Your desktop can also turn this off in its startup apps (~/.config/autostart).`],
    ['on', true, windows, `${starts('tray')} Windows can also turn this off in Task Manager › Startup apps.`],
    ['off', false, linux, 'Kestu opens only when you open it.'],
    [null, true, linux, `${starts('tray')} Your desktop can also turn this off in its startup apps (~/.config/autostart).`],
    ['needs_move', true, mac, 'Move Kestu to Applications and open it again to use this.'],
    ['removed_outside', false, linux, 'Turned off: the login item was removed outside Kestu. Turn it on to add it again.'],
    ['stand_in', true, linux, `${starts('tray')} This build doesn’t add a login item (development or test mode).`],
    ['stand_in', false, mac, 'Kestu opens only when you open it. This build doesn’t add a login item (development or test mode).'],
    ['unavailable', true, linux, 'Open at login isn’t available on this system yet.'],
  ] as const)('%s with open at login %s', (state, on, words, expected) => {
    expect(loginText(settings(on), state === null ? null : { state, message: null }, words)).toBe(expected);
  });

  // Every state on every platform, with open at login on and off.
  const platforms = [
    ['macos', 'menu bar', 'macOS can also turn this off in System Settings › General › Login Items.'],
    ['windows', 'tray', 'Windows can also turn this off in Task Manager › Startup apps.'],
    ['linux', 'tray', 'Your desktop can also turn this off in its startup apps (~/.config/autostart).'],
  ] as const;
  const expected = (state: LoginItemState | null, on: boolean, menu: string, hint: string): string => {
    const standIn = ' This build doesn’t add a login item (development or test mode).';
    const table: Record<string, string> = {
      needs_move: 'Move Kestu to Applications and open it again to use this.',
      removed_outside: 'Turned off: the login item was removed outside Kestu. Turn it on to add it again.',
      stand_in: `${on ? starts(menu) : 'Kestu opens only when you open it.'}${standIn}`,
      unavailable: 'Open at login isn’t available on this system yet.',
      error: 'Couldn’t change the login item.',
    };
    return table[state ?? ''] ?? (on ? `${starts(menu)} ${hint}` : 'Kestu opens only when you open it.');
  };
  for (const [platform, menu, hint] of platforms)
    for (const state of states)
      for (const on of [true, false])
        it(`${platform}, ${state ?? 'no reply yet'}, open at login ${on ? 'on' : 'off'}`, () => {
          const login = state === null ? null : { state, message: null };
          expect(loginText(settings(on), login, platformWords(platform))).toBe(expected(state, on, menu, hint));
        });

  it('error: its message, or a fixed sentence without one', () => {
    const message = "Couldn't add the login item: Permission denied (os error 13). Kestu won't open at login until this works.";
    expect(loginText(settings(true), { state: 'error', message }, linux)).toBe(message);
    expect(loginText(settings(true), { state: 'error', message: null }, linux)).toBe('Couldn’t change the login item.');
  });

  it('promises no tray when the desktop shows none', () => {
    const noTray = { ...linux, trayShown: false };
    expect(loginText(settings(true), { state: 'on', message: null }, noTray)).toBe(
      'Your desktop shows no tray icons, so Kestu doesn’t open at login: it would start with no window and no icon.',
    );
    expect(loginText(settings(true), { state: 'on', message: null }, { ...linux, trayShown: true })).toMatch(/^Starts in the tray /);
  });
});

// Kestu opens at login as its tray icon: on a desktop that shows no tray icons
// the Startup card says so in every text and promises nothing at login; with a
// tray (or before the reply) the texts are the ones above.
describe('Startup card by platform word and tray', () => {
  const settings = (launchAtLogin: boolean, menuBar = true): Settings => ({ ...defaultSettings, launchAtLogin, menuBar });
  const states: (LoginItemState | null)[] = ['on', 'off', 'needs_move', 'removed_outside', 'stand_in', 'unavailable', 'error', null];
  const NO_TRAY = 'Your desktop shows no tray icons, so Kestu doesn’t open at login: it would start with no window and no icon.';
  const PROMISES = /scans about a minute|Starts in the|Needs the|waits in|it needs the/;
  const cases = [
    ['macos', true],
    ['macos', undefined],
    ['linux', true],
    ['linux', false],
    ['linux', undefined],
  ] as const;

  for (const [word, trayShown] of cases) {
    const words = { ...platformWords(word), trayShown };
    const menu = words.menuBarWord;
    const label = `${word}, tray ${trayShown === undefined ? 'not known yet' : trayShown ? 'shown' : 'not shown'}`;

    it(`${label}: the login row for every state, icon on and off`, () => {
      for (const state of states)
        for (const [on, menuBar] of [[true, true], [false, true], [true, false], [false, false]] as const) {
          const text = loginText(settings(on, menuBar), state === null ? null : { state, message: null }, words);
          if (trayShown === false) expect(text).toBe(NO_TRAY);
          else if (!menuBar) expect(text).toBe(`Needs the ${menu} icon.`);
          else expect(text).not.toBe(NO_TRAY);
        }
    });

    it(`${label}: the icon row, the toast and the switches`, () => {
      const toast = menuBarOffToast(words);
      const on = startupSwitches(settings(true), words);
      if (trayShown === false) {
        expect(menuBarText(true, words)).toBe('Your desktop shows no tray icons, so there is no icon and Kestu quits when you close its window.');
        expect(toast).toBe('Open at login is off too: your desktop shows no tray icons.');
        expect(toast).not.toMatch(PROMISES);
        // The switches show what happens: no icon, no start at login; neither can be changed.
        expect(on).toEqual({ login: { on: false, disabled: true }, menuBar: { on: false, disabled: true } });
      } else {
        expect(menuBarText(true, words)).toMatch(/^The icon shows what can go and keeps Kestu running after you close the window\./);
        expect(toast).toBe(`Open at login is off too: it needs the ${menu} icon.`);
        expect(on).toEqual({ login: { on: true, disabled: false }, menuBar: { on: true, disabled: false } });
        expect(startupSwitches(settings(true, false), words)).toEqual({ login: { on: false, disabled: true }, menuBar: { on: false, disabled: false } });
        expect(startupSwitches(settings(false), words).login).toEqual({ on: false, disabled: false });
      }
      expect(menuBarText(false, words)).toBe('Kestu quits when you close its window.');
    });
  }
});

describe('startup and app texts', () => {
  it('the menu-bar explanation names ⌘Q only on macOS', () => {
    expect(menuBarText(true, mac)).toBe('The icon shows what can go and keeps Kestu running after you close the window. Quit from the icon or with ⌘Q.');
    expect(menuBarText(true, linux)).toBe('The icon shows what can go and keeps Kestu running after you close the window. Quit from the icon.');
    expect(menuBarText(false, linux)).toBe('Kestu quits when you close its window.');
  });

  it('the tray row says so when the desktop shows no tray icons', () => {
    const noTray = { ...linux, trayShown: false };
    expect(menuBarText(true, noTray)).toBe('Your desktop shows no tray icons, so there is no icon and Kestu quits when you close its window.');
    expect(menuBarText(false, noTray)).toBe('Kestu quits when you close its window.');
  });

  it('scan area by mode and platform', () => {
    expect(scanAreaText('everything', mac)).toMatch(/^Your home folder\. Skipped: ~\/Library/);
    expect(scanAreaText('everything', linux)).toBe(
      'Your home folder. Skipped: other disks and anything mounted inside your home folder, such as network shares and removable drives.',
    );
    expect(scanAreaText('everything', windows)).toMatch(/^Every disk of this PC\./);
    expect(scanAreaText('custom', linux)).toMatch(/^Only the folders below/);
  });

  it.each([
    ['system', true, linux, 'Follows Linux (your desktop’s accessibility settings). Right now: reduced.'],
    ['system', false, mac, 'Follows macOS (System Settings › Accessibility › Display › Reduce motion). Right now: full motion.'],
    ['full', false, windows, 'Screens slide, lists arrive in sequence and numbers count up. Also when Windows asks for less motion, because you chose it here.'],
    ['reduced', false, linux, 'Nothing slides, counts up or plays at launch; changes appear in place. Soft shadows and the hero’s colour wash go flat.'],
  ] as const)('motion %s (system reduced %s)', (motion, reduced, words, expected) => {
    expect(motionText(motion, reduced, words)).toBe(expected);
  });

  it('free after: the window, and the menu-bar part only while it is on', () => {
    expect(freeAfterText('manual', true, 'tray')).toBe('Nothing is freed until you press Free now in History.');
    expect(freeAfterText('72h', true, 'tray')).toBe(
      'Cleaned items are deleted from the quarantine 72 h after Clean, while Kestu is running, also in the tray. Undo works until then.',
    );
    expect(freeAfterText('7d', false, 'tray')).toBe('Cleaned items are deleted from the quarantine 7 days after Clean, while Kestu is running. Undo works until then.');
  });
});

describe('free-now question', () => {
  it.each([
    ['24h', '7d', false],
    ['24h', '72h', false],
    ['7d', '24h', true],
    ['manual', '24h', true],
    ['manual', '7d', true],
    ['72h', 'manual', false],
    ['72h', '72h', false],
  ] as [FreeAfter, FreeAfter, boolean][])('from %s to %s asks: %s', (current, next, asks) => {
    expect(mayFreeNow(current, next)).toBe(asks);
  });
});

describe('rules', () => {
  const rule = (id: string, name: string, tool: string, pattern: string, extra: Partial<RuleRow> = {}): RuleRow => ({
    id,
    group: 'projects',
    name,
    tool,
    pattern,
    risk: 'safe',
    command: false,
    ...extra,
  });
  const rules = [
    rule('node_modules', 'npm packages', 'npm', 'node_modules'),
    rule('notion_cache', 'Notion cache', '', '~/Library/Application Support/Notion/Cache'),
    rule('homebrew', 'Homebrew downloads', 'brew', '', { command: true }),
  ];

  it.each([
    ['', ['node_modules', 'notion_cache', 'homebrew']],
    ['  NOTION ', ['notion_cache']],
    ['brew', ['homebrew']],
    ['_modules', ['node_modules']],
    ['application support', ['notion_cache']],
    ['zzz', []],
  ])('search %j', (search, ids) => {
    expect(filterRules(rules, search).map((r) => r.id)).toEqual(ids);
  });

  it('counts: the card counts every entry, the view distinct ids; never below 0', () => {
    expect(rulesCounts(['a', 'a', 'b'], 10)).toEqual({ on: 7, off: 3 });
    expect(rulesCounts(['a', 'a', 'b'], 10, true)).toEqual({ on: 8, off: 2 });
    expect(rulesCounts(['a'], 0)).toEqual({ on: 0, off: 1 });
  });

  it('names and suffixes', () => {
    expect(ruleName(rules[0])).toBe('npm packages (npm)');
    expect(ruleName(rules[1])).toBe('Notion cache');
    // A right-to-left name is isolated, so the tool in brackets stays after it.
    expect(ruleName({ ...rules[0], name: 'חבילות' })).toBe('\u2068חבילות\u2069 (npm)');
    expect(ruleSuffix(rules[2])).toBe(' · brew · command');
    expect(ruleSuffix(rules[1])).toBe('');
  });
});

describe('home folder as ~', () => {
  it.each([
    ['/Users/ana/Work', '~/Work'],
    ['/Users/ana', '~'],
    ['/home/ana/src/app', '~/src/app'],
    ['/Volumes/Projects', '/Volumes/Projects'],
    ['/Users', '/Users'],
  ])('%s', (path, shown) => {
    expect(homeShort(path)).toBe(shown);
  });
});
