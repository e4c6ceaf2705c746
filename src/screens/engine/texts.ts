// Texts of an engine screen that depend on its state.

import type { Engine, ScanSetting } from '../../lib/records';

/** What an empty list says; the search text is shown as typed. */
export function emptyText(engine: Engine, scanning: boolean, search: string, scan: ScanSetting | null): string {
  if (search.trim() !== '') return `Nothing matches “${search}”.`;
  switch (engine) {
    case 'caches':
      return scanning ? 'Measuring developer caches…' : 'No developer caches over 1 MB found.';
    case 'system':
      return scanning
        ? 'Checking simulators, SDKs, virtual machines and logs…'
        : 'Nothing to clean in simulators, SDKs, virtual machines or old logs.';
    case 'files':
      return scanning ? 'Looking for big files…' : "No files of 500 MB or more that you haven't opened for 90+ days.";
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
