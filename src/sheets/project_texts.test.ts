import { describe, expect, it } from 'vitest';
import type { ScanItem, ScanSubItem } from '../lib/records';
import { LAST_CHECK, cleanChecks, languagesLabel, legendText, neverTouchedChips, stackLines } from './project_texts';

const sub = (rel: string, risk: ScanSubItem['risk'], reasons: string[] = []): ScanSubItem => ({ id: rel, path: `/code/shop/${rel}`, bytes: 1, risk, reasons, restore: null });
const project = (items: ScanSubItem[], stack: Record<string, unknown>): ScanItem => ({ id: 'p', path: '/code/shop', name: 'shop', items, stack } as unknown as ScanItem);

describe('the project sheet', () => {
  it('shows one chip for a name that comes with and without a trailing slash, and none for names the sentence covers', () => {
    const entry = project([sub('node_modules', 'protected'), sub('dist', 'safe')], { summary: '', items: [], neverTouched: ['node_modules/', '.git', 'Cargo.lock', 'uploads/', 'uploads'] });
    expect(neverTouchedChips(entry)).toEqual(['node_modules', 'uploads/']);
  });

  it('keeps at most 24 chips', () => {
    const names = Array.from({ length: 30 }, (_, k) => `keep-${k}`);
    expect(neverTouchedChips(project([], { neverTouched: names }))).toHaveLength(24);
  });

  it('lists the checking reasons of offered items, six at most, then the check every clean makes', () => {
    const entry = project(
      [
        sub('a', 'safe', ['No commits for 172 days', 'Idle for 200 days', 'Recreated by npm install']),
        sub('b', 'your_call', ['Worked on 3 days ago', 'idle for 200 days', 'Lock file changed']),
        sub('c', 'protected', ['Tracked by git']),
        sub('d', 'safe', ['Has changes git does not know about', 'The lockfile changed', 'Large']),
      ],
      { items: [] },
    );
    expect(cleanChecks(entry)).toEqual([
      'Idle for 200 days',
      'Recreated by npm install',
      'Worked on 3 days ago',
      'idle for 200 days',
      'Lock file changed',
      'Has changes git does not know about',
      LAST_CHECK,
    ]);
  });

  it('groups the stack by kind in the sheet order and reads the evidence', () => {
    const entry = project([], {
      items: [
        { name: 'TypeScript', kind: 'language', version: '5.4' },
        { name: 'React', kind: 'library', installed: '19.0.1', version: '^19', evidence: [{ file: 'package.json', says: 'react ^19' }] },
        { name: 'Next.js', kind: 'framework', evidence: [{ file: 'next.config.js', says: 'present' }, { says: 'a build folder' }] },
        { name: 'Odd', kind: 'gadget' },
      ],
    });
    expect(stackLines(entry)).toEqual([
      { name: 'Next.js', version: null, kind: 'framework', evidence: [{ file: 'next.config.js', says: null }, { file: null, says: 'a build folder' }] },
      { name: 'TypeScript', version: '5.4', kind: 'language', evidence: [] },
      { name: 'React', version: '19.0.1', kind: 'library', evidence: [{ file: 'package.json', says: 'react ^19' }] },
    ]);
  });

  it.each([
    [
      'a file that is present and says more is listed once',
      [{ file: 'pyproject.toml', says: 'present' }, { file: 'pyproject.toml', says: 'asks for >=3.10' }],
      [{ file: 'pyproject.toml', says: 'asks for >=3.10' }],
    ],
    ['the same evidence twice is listed once', [{ file: 'pyproject.toml', says: 'present' }, { file: 'pyproject.toml', says: 'present' }], [{ file: 'pyproject.toml', says: null }]],
    [
      'other files stay',
      [{ file: 'api/pyproject.toml', says: 'present' }, { file: 'pyproject.toml', says: 'asks for >=3.10' }, { says: 'part of Django' }],
      [
        { file: 'api/pyproject.toml', says: null },
        { file: 'pyproject.toml', says: 'asks for >=3.10' },
        { file: null, says: 'part of Django' },
      ],
    ],
  ])('%s', (_, evidence, lines) => {
    expect(stackLines(project([], { items: [{ name: 'Python', kind: 'language', version: '3.10', evidence }] }))[0].evidence).toEqual(lines);
  });

  it('labels the language shares in whole percent, the legend at least 1', () => {
    const shares = [
      { name: 'Rust', share: 0.904 },
      { name: 'Shell', share: 0.004 },
    ];
    expect(languagesLabel(shares)).toBe('Rust 90 percent, Shell 0 percent');
    // A right-to-left name is isolated, so the percent stays after it.
    expect(languagesLabel([{ name: 'עברית', share: 0.5 }])).toBe('\u2068עברית\u2069 50 percent');
    expect(shares.map(legendText)).toEqual(['Rust 90 %', 'Shell 1 %']);
  });
});
