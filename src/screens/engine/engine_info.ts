// The five engines as their screens, the Overview's cards and its ring name
// them: title, noun of their entries, a short "about" text and their colour.

import { countNoun } from '../../lib/format';
import type { Engine } from '../../lib/records';
import type { EngineStats } from '../../store/ui_store';

export interface EngineInfo {
  engine: Engine;
  title: string;
  noun: string;
  about: string;
  colour: string;
}

export const engineInfo: readonly EngineInfo[] = [
  { engine: 'projects', title: 'Projects', noun: 'project', about: 'node_modules, vendor, target and build output', colour: '--cat-projects' },
  { engine: 'caches', title: 'Dev caches', noun: 'cache', about: 'npm, pnpm, Composer, Homebrew, Gradle', colour: '--cat-caches' },
  { engine: 'system', title: 'System', noun: 'item', about: 'Simulators, SDKs, emulators, Docker', colour: '--cat-sdks' },
  { engine: 'apps', title: 'Apps', noun: 'item', about: 'Browser and editor caches, unused apps', colour: '--cat-apps' },
  { engine: 'files', title: 'Big files', noun: 'file', about: "Installers and files you haven't opened", colour: '--cat-files' },
];

export const engineOf = (engine: Engine): EngineInfo => engineInfo.find((info) => info.engine === engine) as EngineInfo;

export const isEngine = (word: string): word is Engine => engineInfo.some((info) => info.engine === word);

/**
 * How many entries an engine has, in its noun. The big-files engine groups
 * its files by kind, so it counts the files its groups hold, not the groups.
 */
export function entriesText(info: EngineInfo, stats: Pick<EngineStats, 'entries' | 'byRisk'>): string {
  if (info.engine !== 'files') return countNoun(stats.entries, info.noun);
  const files = Object.values(stats.byRisk).reduce((sum, total) => sum + total.count, 0);
  return countNoun(files, info.noun);
}
