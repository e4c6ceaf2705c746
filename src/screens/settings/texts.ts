// The Settings screen's texts and small decisions. Pure: every function takes
// the platform words it needs, so each platform's text can be checked here.

import type { PlatformWords } from '../../lib/platform';
import type { FreeAfter, Motion, RuleRow, Settings, SettingsReply } from '../../lib/records';
import { labelName } from '../../lib/ui/shown_name';
import { freeAfterWords } from '../../sheets/texts';

/**
 * The platform words, and whether the desktop shows the tray icon (absent:
 * it does). Where it shows none, no text promises an icon.
 */
type Words = Pick<PlatformWords, 'isMac' | 'isWindows' | 'menuBarWord' | 'loginItemHint'> & { trayShown?: boolean };

export const FREE_AFTER_CHOICES: readonly FreeAfter[] = ['manual', '24h', '72h', '7d'];

/**
 * Kestu opens at login as its tray icon only. Where the desktop shows no tray
 * icons, open at login is unavailable as with the icon turned off, whatever
 * the settings say: the switches show off and can't be changed, the row says
 * why, and the choice comes back when the desktop shows tray icons.
 */
export const noTrayIcons = (words: Pick<Words, 'trayShown'>): boolean => words.trayShown === false;

/** Whether "Open at login" and "Show in the {menu}" show on, and whether they can be changed. */
export function startupSwitches(settings: Settings, words: Pick<Words, 'trayShown'>): { login: { on: boolean; disabled: boolean }; menuBar: { on: boolean; disabled: boolean } } {
  const none = noTrayIcons(words);
  return {
    login: { on: settings.launchAtLogin && settings.menuBar && !none, disabled: !settings.menuBar || none },
    menuBar: { on: settings.menuBar && !none, disabled: none },
  };
}

/** The toast when turning the icon off also turns open at login off. */
export const menuBarOffToast = (words: Pick<Words, 'menuBarWord' | 'trayShown'>): string =>
  noTrayIcons(words) ? 'Open at login is off too: your desktop shows no tray icons.' : `Open at login is off too: it needs the ${words.menuBarWord} icon.`;

/** The explanation of "Open at login": the first case that applies. */
export function loginText(settings: Settings, login: SettingsReply['loginItem'] | null, words: Words): string {
  const menu = words.menuBarWord;
  const starts = `Starts in the ${menu} without a window and scans about a minute after you log in.`;
  const onlyWhenOpened = 'Kestu opens only when you open it.';
  if (noTrayIcons(words)) return 'Your desktop shows no tray icons, so Kestu doesn’t open at login: it would start with no window and no icon.';
  if (!settings.menuBar) return `Needs the ${menu} icon.`;
  switch (login?.state) {
    case 'needs_move':
      return 'Move Kestu to Applications and open it again to use this.';
    case 'removed_outside':
      return 'Turned off: the login item was removed outside Kestu. Turn it on to add it again.';
    case 'stand_in':
      return `${settings.launchAtLogin ? starts : onlyWhenOpened} This build doesn’t add a login item (development or test mode).`;
    case 'unavailable':
      return 'Open at login isn’t available on this system yet.';
    case 'error':
      return login.message ?? 'Couldn’t change the login item.';
    default:
      return settings.launchAtLogin ? `${starts} ${words.loginItemHint}` : onlyWhenOpened;
  }
}

export function menuBarText(on: boolean, words: Pick<Words, 'isMac' | 'trayShown'>): string {
  if (!on) return 'Kestu quits when you close its window.';
  if (words.trayShown === false) return 'Your desktop shows no tray icons, so there is no icon and Kestu quits when you close its window.';
  const quit = words.isMac ? 'Quit from the icon or with ⌘Q.' : 'Quit from the icon.';
  return `The icon shows what can go and keeps Kestu running after you close the window. ${quit}`;
}

export function scanAreaText(mode: Settings['scan']['mode'], words: Pick<Words, 'isMac' | 'isWindows'>): string {
  if (mode === 'custom')
    return 'Only the folders below, for projects, big files and the organizer. Dev caches, system and app caches stay on (turn them off in Rules).';
  if (words.isWindows)
    return 'Every disk of this PC. Skipped: Windows’ own folders, Program Files, AppData (its caches are found by rule), other people’s profiles, network and removable drives.';
  if (words.isMac) return 'Your home folder. Skipped: ~/Library (its caches are found by rule), Trash, Photos and Music libraries, other disks.';
  // The walk stays on the home folder's own file system.
  return 'Your home folder. Skipped: other disks and anything mounted inside your home folder, such as network shares and removable drives.';
}

export const unreadableText = (words: Pick<Words, 'isMac'>): string =>
  words.isMac
    ? 'macOS didn’t let Kestu read it. Allow it in System Settings › Privacy & Security › Files and Folders.'
    : 'Your user has no permission to read it.';

export function motionText(motion: Motion, systemReduced: boolean, words: Pick<Words, 'isMac' | 'isWindows'>): string {
  const place = words.isMac
    ? 'macOS (System Settings › Accessibility › Display › Reduce motion)'
    : words.isWindows
      ? 'Windows (Settings › Accessibility › Visual effects › Animation effects)'
      : 'Linux (your desktop’s accessibility settings)';
  const system = place.split(' ')[0];
  if (motion === 'full')
    return `Screens slide, lists arrive in sequence and numbers count up. Also when ${system} asks for less motion, because you chose it here.`;
  if (motion === 'reduced')
    return 'Nothing slides, counts up or plays at launch; changes appear in place. Soft shadows and the hero’s colour wash go flat.';
  return `Follows ${place}. Right now: ${systemReduced ? 'reduced' : 'full motion'}.`;
}

export function freeAfterText(choice: FreeAfter, menuBar: boolean, menuWord: string): string {
  if (choice === 'manual') return 'Nothing is freed until you press Free now in History.';
  const also = menuBar ? `, also in the ${menuWord}` : '';
  return `Cleaned items are deleted from the quarantine ${freeAfterWords[choice]} after Clean, while Kestu is running${also}. Undo works until then.`;
}

export function rulesCounts(rulesOff: readonly string[], total: number, distinct = false): { on: number; off: number } {
  const off = distinct ? new Set(rulesOff).size : rulesOff.length;
  return { on: Math.max(0, total - off), off };
}

/** The rules whose name, id, tool or pattern holds the trimmed search, in any case. */
export function filterRules(rules: readonly RuleRow[], search: string): RuleRow[] {
  const needle = search.trim().toLowerCase();
  if (needle === '') return [...rules];
  return rules.filter((rule) => [rule.name, rule.id, rule.tool, rule.pattern].some((text) => text.toLowerCase().includes(needle)));
}

export const RULE_GROUPS: readonly { group: RuleRow['group']; title: string }[] = [
  { group: 'projects', title: 'Projects' },
  { group: 'caches', title: 'Dev caches' },
  { group: 'system', title: 'System' },
  { group: 'apps', title: 'Apps' },
  { group: 'organizer', title: 'Organizer' },
];

/** The rule's switch's accessible name, "{name} ({tool})", the catalogue's right-to-left words isolated. */
export const ruleName = (rule: RuleRow): string => (rule.tool === '' ? labelName(rule.name) : `${labelName(rule.name)} (${labelName(rule.tool)})`);

/** The rule's first line after its name. */
export const ruleSuffix = (rule: RuleRow): string => `${rule.tool === '' ? '' : ` · ${rule.tool}`}${rule.command ? ' · command' : ''}`;

/** A folder with the home folder part written as "~". */
export function homeShort(path: string): string {
  const match = /^\/(?:Users|home)\/[^/]+/.exec(path);
  if (match === null) return path;
  const rest = path.slice(match[0].length);
  if (rest === '' || rest === '/') return '~';
  return rest.startsWith('/') ? `~${rest}` : path;
}

export const feedbackCardText = (written: boolean): string =>
  written
    ? 'Your draft is kept until you send it or quit Kestu.'
    : 'Goes to the people who make Kestu. You see every word before it is sent.';
