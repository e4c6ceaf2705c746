import { describe, expect, it } from 'vitest';
import { platformWords, readPlatform } from './platform';

describe('platform words', () => {
  it.each([
    [{}, 'macos'],
    [{ __KESTU_PLATFORM__: '' }, 'macos'],
    [{ __KESTU_PLATFORM__: 42 }, 'macos'],
    [{ __KESTU_PLATFORM__: 'linux' }, 'linux'],
    [undefined, 'macos'],
  ])('global %o reads %s', (scope, word) => expect(readPlatform(scope)).toBe(word));

  it.each([
    ['macos', 'menu bar', '⌘', 'this Mac', 'macOS can also turn this off in System Settings › General › Login Items.'],
    ['windows', 'tray', 'Ctrl+', 'this PC', 'Windows can also turn this off in Task Manager › Startup apps.'],
    ['linux', 'tray', 'Ctrl+', 'this computer', 'Your desktop can also turn this off in its startup apps (~/.config/autostart).'],
    ['plan9', 'tray', 'Ctrl+', 'this computer', 'Your desktop can also turn this off in its startup apps (~/.config/autostart).'],
  ])('%s', (platform, menuBarWord, keySymbol, machineWord, loginItemHint) => {
    expect(platformWords(platform)).toMatchObject({ menuBarWord, keySymbol, machineWord, loginItemHint });
  });

  it('sets exactly one flag', () => {
    expect(platformWords('linux')).toMatchObject({ isMac: false, isWindows: false, isLinux: true });
    expect(platformWords('macos')).toMatchObject({ isMac: true, isWindows: false, isLinux: false });
  });
});
