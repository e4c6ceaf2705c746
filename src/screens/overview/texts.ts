// The Overview's texts that follow the store: the first-run and login-start
// notice, the three steps, and the dominant risk of an engine. Pure.

import { countNoun, countText } from '../../lib/format';
import type { FreeAfter, JournalEntry, LoginItemState, Phase, Risk, SelectionScope, Settings } from '../../lib/records';

export const scopeChoices: readonly { value: SelectionScope; label: string; caption: string }[] = [
  { value: 'safe', label: 'Safe', caption: 'Safe to free' },
  { value: 'call', label: 'Your call', caption: 'Needs your call' },
  { value: 'all', label: 'Everything', caption: 'Everything found' },
];

export const freeAfterWords: Record<FreeAfter, string> = {
  manual: 'until you free it in History',
  '24h': 'for 24 h',
  '72h': 'for 72 h',
  '7d': 'for 7 days',
};

export const loginItemWords: Partial<Record<LoginItemState, string>> = {
  on: 'macOS has just shown its own notice that a background item was added; that is this.',
  needs_move: 'Move Kestu to Applications and open it again. Until then it can’t open at login.',
  stand_in: 'This build doesn’t add a login item (development or test mode).',
  unavailable: 'Open at login isn’t available on this system yet.',
};

export interface LoginNotice {
  label: string;
  title: string;
  lines: string[];
  /** The "Don’t open at login" button shows. */
  optOut: boolean;
}

const sentences = (...parts: string[]) => parts.filter((part) => part !== '').join(' ');

/**
 * Where the notice is shown: only macOS asks about folders and announces a
 * background item. `trayShown` is true only once the settings reply says the
 * desktop shows the tray icon: Kestu opens at login as that icon, so without
 * it nothing promises a start, a scan or a wait at login.
 */
export interface NoticePlace {
  isMac: boolean;
  trayShown: boolean;
}

/**
 * The first-run and login-start notice, or null when none shows. Once a scan
 * has finished (`scanned`) the welcome says the folder was scanned, not that
 * it is being scanned.
 */
export function loginNotice(
  settings: Settings | null,
  loginState: LoginItemState | null,
  menu: string,
  place: NoticePlace,
  scanned = false,
): LoginNotice | null {
  if (settings === null) return null;
  const login = settings.launchAtLogin && settings.menuBar && !settings.startupNoticed && place.trayShown;
  if (settings.welcomed && !login) return null;
  const macOnly = loginState === 'on' && !place.isMac;
  const words = (loginState !== null && !macOnly ? loginItemWords[loginState] : undefined) ?? '';
  if (settings.welcomed) {
    return {
      label: 'Opens at login',
      title: 'Kestu now opens when you log in',
      lines: [
        sentences(
          `It starts in the ${menu} without a window, scans about a minute after login and shows what can go.`,
          words,
          `Nothing is cleaned from the ${menu}.`,
        ),
      ],
      optOut: true,
    };
  }
  const custom = settings.scan.mode === 'custom';
  const lines = [
    sentences(
      `It only reads: nothing changes until you review a plan, and Clean can be undone ${freeAfterWords[settings.freeAfter]}.`,
      custom || !place.isMac ? '' : 'macOS may ask about Desktop, Documents, Downloads and other apps’ data.',
    ),
  ];
  if (login) {
    lines.push(sentences(`Kestu opens when you log in and waits in the ${menu}: no window, one scan about a minute after login.`, words));
  }
  return {
    label: 'Welcome',
    title: `Kestu ${scanned ? 'scanned' : 'is scanning'} your ${custom ? 'folders' : 'home folder'}`,
    lines,
    optOut: login,
  };
}

export type StepState = 'done' | 'current' | 'pending';

export interface Step {
  name: string;
  title: string;
  caption: string;
  state: StepState;
}

/**
 * The project the core gives every item an organizer moved; it stays when the
 * organize is undone and its items turn "restored".
 */
const ORGANIZER_PROJECT = 'Organizer · ';

/** An item the organizer moved, put back or not. */
const organized = (item: JournalEntry['items'][number]): boolean =>
  item.state === 'moved' || (typeof item.project === 'string' && item.project.startsWith(ORGANIZER_PROJECT));

/** The cleans History holds, whatever their state: its entries that are not an organizer's moves. */
export const cleanCount = (history: readonly JournalEntry[]): number =>
  history.filter((entry) => entry.items.some((item) => !organized(item))).length;

/**
 * The three steps; `cleans` is the number of cleans in History. A figure not
 * known yet (null) leaves its caption empty rather than saying 0.
 */
export function steps(phase: Phase, filesScanned: number | null, elapsedMs: number, callCount: number, cleans: number | null = 0): Step[] {
  const scanning = phase === 'discover' || phase === 'size';
  const files = countText(filesScanned ?? 0);
  const scanCaption =
    filesScanned === null
      ? ''
      : scanning
        ? `${files} files so far`
        : elapsedMs > 0
          ? `${files} files · ${(elapsedMs / 1000).toFixed(1)} s`
          : `${files} files`;
  const reviewCaption = scanning
    ? 'After the git checks'
    : callCount === 0
      ? 'Nothing needs your call'
      : `${countNoun(callCount, 'item')} ${callCount === 1 ? 'needs' : 'need'} your call`;
  return [
    { name: 'Step 1', title: scanning ? 'Scanning' : 'Scan', caption: scanCaption, state: scanning ? 'current' : 'done' },
    { name: 'Step 2', title: 'Review', caption: reviewCaption, state: scanning ? 'pending' : 'current' },
    { name: 'Step 3', title: 'Clean', caption: cleans === null ? '' : cleans === 0 ? 'Nothing cleaned yet' : `${countNoun(cleans, 'clean')} in History`, state: 'pending' },
  ];
}

/**
 * The activity card's caption for all projects. The projects it names are
 * those with git activity, fewer than the card's count of all projects when
 * some have none, so it says which ones it counts.
 */
export const allProjectsCaption = (commits: number, active: number): string =>
  `${countNoun(commits, 'commit')} in ${countNoun(active, 'project')} with git activity in the last 12 months.`;

/** The calendar's key to its idle mark: the day "stale after" days ago, as the user set it. */
export const idleLegend = (staleDays: number): string => `${countText(staleDays)} days ago. Idle longer, and its build output can go.`;

/** Of Safe, Your call and Careful the one with most bytes, the earlier of equal ones. */
export function dominantRisk(byRisk: Record<Risk, { bytes: number }>): Risk {
  let best: Risk = 'safe';
  for (const risk of ['your_call', 'careful'] as const) if (byRisk[risk].bytes > byRisk[best].bytes) best = risk;
  return best;
}

/**
 * The word after a risk pill's count. The pills count items, as the selection
 * and the plan do; the engine screens' filters count rows, each with one
 * risk, so a Careful item inside a Your call row counts here and not under
 * a filter's Careful.
 */
export const riskPillUnit = (count: number): string => (count === 1 ? 'item' : 'items');
