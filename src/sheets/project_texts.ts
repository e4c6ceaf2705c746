// What the project sheet says about one project: its stack grouped by kind
// with the evidence, the language shares, what can go, the names a clean
// never touches and the checks it runs. Pure functions over a `ScanItem`;
// the stack record is read defensively (older saved findings may lack parts).

import type { ScanItem, ScanSubItem } from '../lib/records';
import { labelName } from '../lib/ui/shown_name';

export const stackKindWords: Record<string, string> = {
  language: 'language',
  framework: 'framework',
  library: 'library',
  tool: 'tool',
  runtime: 'runtime',
  platform: 'platform',
  creative: 'creative tool',
};

export const KIND_ORDER = ['creative', 'platform', 'framework', 'language', 'runtime', 'tool', 'library'] as const;

/**
 * One evidence line, "{file} · {says}" or either part alone: the file is a
 * name from the project, and what it says may carry a manifest's own text,
 * so the sheet draws each part by itself (`ShownName`, `ShownText`).
 */
export interface EvidenceLine {
  file: string | null;
  says: string | null;
}

export interface StackLine {
  name: string;
  /** The installed version, else the version asked for, when known. */
  version: string | null;
  kind: string;
  evidence: EvidenceLine[];
}

const text = (value: unknown): string | null => (typeof value === 'string' && value !== '' ? value : null);
const list = (value: unknown): unknown[] => (Array.isArray(value) ? value : []);

/**
 * One line per evidence, each line once; a file that is only present is left
 * out when another line of the same stack names that file with what it says
 * (pyproject.toml, and pyproject.toml · asks for >=3.10).
 */
function evidenceLines(value: unknown): EvidenceLine[] {
  if (typeof value === 'string') return value === '' ? [] : [{ file: null, says: value }];
  const said = new Set<string>();
  const lines = list(value).flatMap((entry): EvidenceLine[] => {
    if (entry === null || typeof entry !== 'object') return [];
    const record = entry as Record<string, unknown>;
    const file = text(record.file);
    const says = text(record.says);
    const shown = says === 'present' ? null : says;
    if (file !== null && shown !== null) said.add(file);
    return file === null && shown === null ? [] : [{ file, says: shown }];
  });
  const seen = new Set<string>();
  return lines.flatMap((line) => {
    const key = JSON.stringify([line.file, line.says]);
    if ((line.says === null && line.file !== null && said.has(line.file)) || seen.has(key)) return [];
    seen.add(key);
    return [line];
  });
}

/** The stack's items grouped by kind in the sheet's order; items of other kinds are left out. */
export function stackLines(entry: ScanItem): StackLine[] {
  const items = list(entry.stack?.items) as Record<string, unknown>[];
  return KIND_ORDER.flatMap((kind) =>
    items
      .filter((item) => item !== null && typeof item === 'object' && item.kind === kind)
      .map((item) => {
        const version = text(item.installed) ?? text(item.version);
        return { name: text(item.name) ?? '', version, kind: stackKindWords[kind], evidence: evidenceLines(item.evidence) };
      }),
  );
}

export function packageManagers(entry: ScanItem): string[] {
  return list(entry.stack?.packageManagers).filter((name): name is string => typeof name === 'string' && name !== '');
}

export interface LanguageShare {
  name: string;
  share: number;
}

export function languageShares(entry: ScanItem): LanguageShare[] {
  return list(entry.stack?.languages).flatMap((value) => {
    if (value === null || typeof value !== 'object') return [];
    const record = value as Record<string, unknown>;
    const share = typeof record.share === 'number' && Number.isFinite(record.share) ? Math.min(1, Math.max(0, record.share)) : 0;
    return [{ name: text(record.name) ?? 'Other', share }];
  });
}

/** The bar's label for assistive technology: "{name} {share} percent", joined with ", ", each right-to-left name isolated. */
export const languagesLabel = (shares: readonly LanguageShare[]): string =>
  shares.map((language) => `${labelName(language.name)} ${Math.round(language.share * 100)} percent`).join(', ');

/** A legend entry: the share in whole percent, at least 1. */
export const legendText = (language: LanguageShare): string => `${language.name} ${Math.max(1, Math.round(language.share * 100))} %`;

/** The item's path below its entry, else the whole path. */
export function relativeTo(item: Pick<ScanSubItem, 'path'>, entry: Pick<ScanItem, 'path'>): string {
  const prefix = `${entry.path}/`;
  return item.path.startsWith(prefix) ? item.path.slice(prefix.length) : item.path;
}

/** Names the closing sentence names anyway; they get no chip of their own. */
const NAMED_ANYWAY = new Set([
  '.git',
  '.hg',
  '.svn',
  '.env',
  '.env.*',
  'package-lock.json',
  'npm-shrinkwrap.json',
  'yarn.lock',
  'pnpm-lock.yaml',
  'bun.lock',
  'bun.lockb',
  'composer.lock',
  'Cargo.lock',
  'Gemfile.lock',
  'poetry.lock',
  'uv.lock',
  'Pipfile.lock',
  'pdm.lock',
  'go.sum',
  'pubspec.lock',
  'Podfile.lock',
  'packages.lock.json',
  'mix.lock',
  'flake.lock',
  'Package.resolved',
  'README*',
  'LICENSE*',
  '.vscode',
  '.editorconfig',
  '.gitignore',
]);

export const NEVER_TOUCHED_MAX = 24;

/** The "Never touched" chips: protected items, then the stack's names; each name once, with or without "/". */
export function neverTouchedChips(entry: ScanItem): string[] {
  const names = [
    ...entry.items.filter((item) => item.risk === 'protected').map((item) => relativeTo(item, entry)),
    ...list(entry.stack?.neverTouched).filter((name): name is string => typeof name === 'string' && name !== '' && !NAMED_ANYWAY.has(name)),
  ];
  const seen = new Set<string>();
  const chips: string[] = [];
  for (const name of names) {
    const key = name.replace(/\/$/, '');
    if (seen.has(key)) continue;
    seen.add(key);
    chips.push(name);
    if (chips.length === NEVER_TOUCHED_MAX) break;
  }
  return chips;
}

const CHECK_WORDS = ['git', 'lockfile', 'lock file', 'recreated', 'worked on', 'idle'];
export const LAST_CHECK = 'Checked again at Clean: not open in an editor or running, unchanged since you reviewed it';

/** The reasons that are checks (git, lockfiles, activity), at most six, then the check every clean makes. */
export function cleanChecks(entry: ScanItem): string[] {
  const found: string[] = [];
  for (const item of entry.items) {
    if (item.risk === 'protected') continue;
    for (const reason of item.reasons) {
      const lower = reason.toLowerCase();
      if (found.length < 6 && !found.includes(reason) && CHECK_WORDS.some((word) => lower.includes(word))) found.push(reason);
    }
  }
  return [...found, LAST_CHECK];
}
