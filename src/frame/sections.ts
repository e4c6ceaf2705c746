// The sections of the section bar, in order. Settings is not a section; for
// screen transitions it counts as the place after the last one.

import { isWindows } from '../lib/platform';
import type { Screen } from '../lib/records';

export interface Section {
  screen: Screen;
  label: string;
}

const ALL: readonly Section[] = [
  { screen: 'overview', label: 'Overview' },
  { screen: 'projects', label: 'Projects' },
  { screen: 'caches', label: 'Dev caches' },
  { screen: 'system', label: 'System' },
  { screen: 'apps', label: 'Apps' },
  { screen: 'files', label: 'Big files' },
  { screen: 'organizer', label: 'Organizer' },
  { screen: 'history', label: 'History' },
];

/** The sections of a platform: Windows has no Apps section. */
export const sectionsFor = (windows: boolean): readonly Section[] => (windows ? ALL.filter((section) => section.screen !== 'apps') : ALL);

export const sections: readonly Section[] = sectionsFor(isWindows);

/** A screen's place for transitions: its section's position, Settings after the last. */
export const screenPlace = (screen: Screen): number => {
  const index = sections.findIndex((section) => section.screen === screen);
  return index === -1 ? sections.length : index;
};
