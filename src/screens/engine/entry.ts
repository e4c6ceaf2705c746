// How one finding group is named wherever it shows: its display name and
// caption, a checkout's name inside a repository row, the number of distinct
// repositories, and the two-letter monogram drawn when it has no icon.

import { sizeText } from '../../lib/format';
import type { Risk, ScanItem } from '../../lib/records';
import { riskWords } from '../../lib/ui/risk';

/** "{repoName} · {branch}" for a linked worktree (its name when detached), else the name. */
export function entryName(entry: ScanItem): string {
  const checkout = entry.checkout;
  if (checkout === null || !checkout.linked) return entry.name;
  return `${checkout.repoName} · ${checkout.branch ?? entry.name}`;
}

/** "Worktree of {repoName}" for a linked worktree, then the first three stacks, joined with " · ". */
export function entryCaption(entry: ScanItem): string {
  const parts = entry.checkout?.linked ? [`Worktree of ${entry.checkout.repoName}`] : [];
  return [...parts, ...entry.stacks.slice(0, 3)].join(' · ');
}

/** A member of a repository row: its branch (else its name) and what kind of checkout it is. */
export function checkoutName(entry: ScanItem): { name: string; caption: string } {
  const checkout = entry.checkout;
  const name = checkout?.branch ?? entry.name;
  if (checkout === null || !checkout.linked) return { name, caption: 'Main checkout' };
  return { name, caption: checkout.branch === null ? 'Worktree · detached' : 'Worktree' };
}

/**
 * What follows a big-files group's path: the group is named by its largest
 * file's path, so a group of several files says how many more it holds
 * (" and 2 more"); empty for every other entry.
 */
export function morePathsText(entry: Pick<ScanItem, 'engine' | 'items'>): string {
  const more = entry.engine === 'files' ? entry.items.length - 1 : 0;
  return more > 0 ? ` and ${more} more` : '';
}

/**
 * The risk chip's text for a row of one or more entries whose risk is the
 * lowest among what they offer: the risk word alone when everything offered
 * has that risk, else the word with the size of only the items that have it
 * ("Safe · 12 KB" beside 36.1 MB of which the rest is Your call), so the chip
 * never calls the whole size safe.
 */
export function riskChipText(risk: Risk, entries: readonly Pick<ScanItem, 'items'>[]): string {
  let own = 0;
  let mixed = false;
  for (const entry of entries) {
    for (const item of entry.items) {
      if (item.risk === 'protected') continue;
      if (item.risk === risk) own += item.bytes;
      else mixed = true;
    }
  }
  return mixed && risk !== 'protected' ? `${riskWords[risk]} · ${sizeText(own)}` : riskWords[risk];
}

/** Distinct repositories; an entry without a repository counts by its own id. */
export function repoCount(entries: Iterable<ScanItem>): number {
  const repos = new Set<string>();
  let loose = 0;
  for (const entry of entries) {
    const repo = entry.checkout?.repo;
    if (repo) repos.add(repo);
    else loose += 1;
  }
  return repos.size + loose;
}

const MONOGRAMS: Record<string, string> = {
  Symfony: 'SY',
  Nuxt: 'NU',
  Remix: 'RX',
  Astro: 'AS',
  SvelteKit: 'SK',
  Angular: 'NG',
  Gatsby: 'GB',
  Docusaurus: 'DC',
  Expo: 'EX',
  'React Native': 'RN',
  Electron: 'EL',
  Django: 'DJ',
  Rails: 'RA',
  Unity: 'UN',
  Unreal: 'UE',
  Godot: 'GD',
  'Create React App': 'CR',
  Vue: 'VU',
  Svelte: 'SV',
  SwiftPM: 'SW',
  Go: 'GO',
  PHP: 'PH',
  Maven: 'MV',
  sbt: 'SB',
  Ruby: 'RB',
  Elixir: 'EI',
  Haskell: 'HS',
  CMake: 'CM',
  Meson: 'ME',
  Zig: 'ZG',
  Turborepo: 'TR',
  Nx: 'Nx',
  Deno: 'DE',
  Bun: 'BN',
  Serverless: 'SL',
  CDK: 'CK',
  Node: 'NO',
  Laravel: 'LV',
  Vite: 'VT',
  'Next.js': 'NX',
  pnpm: 'PN',
  React: 'RE',
  Rust: 'RS',
  Cargo: 'CG',
  Python: 'PY',
  uv: 'UV',
  Xcode: 'XC',
  CocoaPods: 'CP',
  Android: 'AN',
  Gradle: 'GR',
  Flutter: 'FL',
  Dart: 'DT',
  '.NET': 'NE',
  npm: 'NP',
  Composer: 'CO',
  Homebrew: 'HB',
  pip: 'PI',
  Docker: 'DK',
  Chrome: 'CH',
  Cursor: 'CU',
  Slack: 'SL',
  App: 'AP',
  ISO: 'IS',
  Installer: 'IN',
  Video: 'VI',
};

/** Two letters for a name: the fixed table, else its first two ASCII letters in upper case. */
export function monogram(name: string): string {
  const fixed = Object.hasOwn(MONOGRAMS, name) ? MONOGRAMS[name] : undefined;
  if (fixed !== undefined) return fixed;
  return (name.match(/[A-Za-z]/g) ?? []).slice(0, 2).join('').toUpperCase();
}

/** "Laravel 11" gives "Laravel": a stack without its trailing version. */
const withoutVersion = (stack: string): string => stack.replace(/\s+v?\d[\w.+-]*$/, '');

/** Where a stack kind goes among the labels: frameworks, platforms and creative tools, then languages, then the rest. */
const LABEL_RANK: Record<string, number> = { framework: 0, platform: 0, creative: 0, language: 1, tool: 2, runtime: 2 };
const labelRank = (kind: string): number => (Object.hasOwn(LABEL_RANK, kind) ? LABEL_RANK[kind] : 3);

/**
 * The name the monogram is made from: the first stack part that is not a
 * library, taken in the order of the stack labels (so a Rust project with a
 * package.json somewhere inside reads Rust, as its caption does), else the
 * first stack, else the entry's name.
 */
export function monogramName(entry: ScanItem): string {
  const parts = (entry.stack?.items ?? []).filter((item) => item.kind !== 'library');
  const part = parts.reduce<(typeof parts)[number] | undefined>((best, item) => (best === undefined || labelRank(item.kind) < labelRank(best.kind) ? item : best), undefined);
  if (part !== undefined && part.name !== '') return part.name;
  if (entry.stacks.length > 0) return withoutVersion(entry.stacks[0]);
  return entry.name;
}
