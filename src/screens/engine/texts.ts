// Texts of an engine screen that depend on its state.

import type { Engine, ScanSetting, Thresholds } from '../../lib/records';

/** The thresholds the texts fall back on before the settings are read. */
const DEFAULT_BIG_FILE = { bigFileMb: 500, bigFileDays: 90 };

/** A big-file size threshold in megabytes as the core's reasons write it: "250 MB", "1 GB", "2.5 GB". */
export function bigFileSizeText(mb: number): string {
  if (mb < 1000) return `${Math.floor(mb)} MB`;
  const gb = mb / 1000;
  return Number.isInteger(gb) ? `${gb} GB` : `${gb.toFixed(1)} GB`;
}

/** What an empty list says; the search text is shown as typed; Big files follow the thresholds of the settings. */
export function emptyText(
  engine: Engine,
  scanning: boolean,
  search: string,
  scan: ScanSetting | null,
  thresholds: Pick<Thresholds, 'bigFileMb' | 'bigFileDays'> | null = null,
): string {
  if (search.trim() !== '') return `Nothing matches “${search}”.`;
  switch (engine) {
    case 'caches':
      return scanning ? 'Measuring developer caches…' : 'No developer caches over 1 MB found.';
    case 'system':
      return scanning
        ? 'Checking simulators, SDKs, virtual machines and logs…'
        : 'Nothing to clean in simulators, SDKs, virtual machines or old logs.';
    case 'files':
      if (scanning) return 'Looking for big files…';
      {
        const { bigFileMb, bigFileDays } = thresholds ?? DEFAULT_BIG_FILE;
        return `No files of ${bigFileSizeText(bigFileMb)} or more that you haven't opened for ${bigFileDays}+ days.`;
      }
    case 'apps':
      return scanning ? 'Checking app caches and apps you haven\'t opened…' : 'No app caches over 1 MB and no apps unopened for 90+ days.';
    case 'projects':
      if (scanning) return 'Looking for projects…';
      if (scan?.mode === 'custom') {
        if (scan.folders.length === 0) return 'Custom scan has no folders yet. Add one in Settings › Scan.';
        return `No projects with anything to clean in your ${scan.folders.length === 1 ? 'folder' : 'folders'} (Settings › Scan).`;
      }
      return 'No projects with anything to clean in your home folder.';
  }
}
