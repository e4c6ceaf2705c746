// The platform word from the window's start-up script and the words and
// hints that follow from it. Fixed at load.

export interface PlatformWords {
  isMac: boolean;
  isWindows: boolean;
  isLinux: boolean;
  menuBarWord: string;
  keySymbol: string;
  machineWord: string;
  loginItemHint: string;
}

/** The platform word: the start-up global, else "macos". */
export function readPlatform(scope: unknown = typeof window === 'undefined' ? undefined : window): string {
  if (scope === null || typeof scope !== 'object') return 'macos';
  const word = (scope as Record<string, unknown>).__KESTU_PLATFORM__;
  return typeof word === 'string' && word !== '' ? word : 'macos';
}

export function platformWords(platform: string): PlatformWords {
  const isMac = platform === 'macos';
  const isWindows = platform === 'windows';
  return {
    isMac,
    isWindows,
    isLinux: platform === 'linux',
    menuBarWord: isMac ? 'menu bar' : 'tray',
    keySymbol: isMac ? '⌘' : 'Ctrl+',
    machineWord: isMac ? 'this Mac' : isWindows ? 'this PC' : 'this computer',
    loginItemHint: isMac
      ? 'macOS can also turn this off in System Settings › General › Login Items.'
      : isWindows
        ? 'Windows can also turn this off in Task Manager › Startup apps.'
        : 'Your desktop can also turn this off in its startup apps (~/.config/autostart).',
  };
}

export const platform: string = readPlatform();
export const { isMac, isWindows, isLinux, menuBarWord, keySymbol, machineWord, loginItemHint } =
  platformWords(platform);
