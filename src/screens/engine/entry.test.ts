import { describe, expect, it } from 'vitest';
import { checkout, finding, subItem } from '../../testing/items';
import { engineOf, entriesText } from './engine_info';
import { checkoutName, entryCaption, entryName, monogram, monogramName, morePathsText, repoCount, riskChipText } from './entry';

describe('monogram', () => {
  it.each([
    ['Next.js', 'NX'],
    ['Nx', 'Nx'],
    ['.NET', 'NE'],
    ['React Native', 'RN'],
    ['Slack', 'SL'],
    ['billing-portal', 'BI'],
    ['3d-tools', 'DT'],
    ['x', 'X'],
    ['日本', ''],
    ['toString', 'TO'],
  ])('%s gives %s', (name, letters) => {
    expect(monogram(name)).toBe(letters);
  });

  it.each([
    ['the first stack part that is not a library', { stack: { summary: '', items: [{ name: 'React', kind: 'library' }, { name: 'Laravel', kind: 'framework' }] }, stacks: ['Vite 5'] }, 'Laravel'],
    [
      'in the order of the labels: a Rust project with Node inside',
      { stack: { summary: '', items: [{ name: 'Node', kind: 'runtime' }, { name: 'Serde', kind: 'library' }, { name: 'Rust', kind: 'language' }] }, stacks: ['Rust', 'Node', 'Serde'] },
      'Rust',
    ],
    ['a TypeScript library on Node', { stack: { summary: '', items: [{ name: 'Node', kind: 'runtime' }, { name: 'TypeScript', kind: 'language' }] } }, 'TypeScript'],
    ['a framework before its language', { stack: { summary: '', items: [{ name: 'PHP', kind: 'language' }, { name: 'Laravel', kind: 'framework' }] } }, 'Laravel'],
    ['a Node project', { stack: { summary: '', items: [{ name: 'Node', kind: 'runtime' }, { name: 'npm', kind: 'tool' }] } }, 'Node'],
    ['else the first stack without its version', { stack: { summary: '', items: [{ name: 'React', kind: 'library' }] }, stacks: ['Next.js 15', 'React 19'] }, 'Next.js'],
    ['a stack with no version stays whole', { stacks: ['Create React App'] }, 'Create React App'],
    ['else the name', { stacks: [] }, 'my-app'],
  ])('%s', (_, extra, name) => {
    expect(monogramName(finding('my-app', undefined, extra))).toBe(name);
  });
});

describe('entry names', () => {
  const main = finding('shop', undefined, { checkout: checkout('shop'), stacks: ['PHP 8.3', 'Laravel 11', 'Vite 5', 'npm'] });
  const linked = finding('shop-wt', undefined, { name: 'shop-wt', checkout: checkout('shop', 'feature-x', true), stacks: ['PHP 8.3'] });
  const detached = finding('shop-d', undefined, { name: 'shop-d', checkout: checkout('shop', null, true) });

  it.each([
    [main, 'shop', 'PHP 8.3 · Laravel 11 · Vite 5', { name: 'main', caption: 'Main checkout' }],
    [linked, 'shop · feature-x', 'Worktree of shop · PHP 8.3', { name: 'feature-x', caption: 'Worktree' }],
    [detached, 'shop · shop-d', 'Worktree of shop', { name: 'shop-d', caption: 'Worktree · detached' }],
  ])('%#', (entry, name, caption, inRepo) => {
    expect(entryName(entry)).toBe(name);
    expect(entryCaption(entry)).toBe(caption);
    expect(checkoutName(entry)).toEqual(inRepo);
  });

  it('counts repositories once and loose entries by their id', () => {
    expect(repoCount([main, linked, detached, finding('a'), finding('b')])).toBe(3);
    expect(repoCount([])).toBe(0);
  });
});

describe('big-file groups', () => {
  const files = (...bytes: number[]) => bytes.map((size, at) => subItem(`f${at}`, size, 'your_call'));
  const total = (count: number) => ({ bytes: 0, count });
  const stats = (entries: number, calls: number) => ({ entries, byRisk: { safe: total(0), your_call: total(calls), careful: total(0), protected: total(0) } });

  it.each([
    ['one file', finding('files:big-disk-images', files(81), { engine: 'files' }), ''],
    ['two files', finding('files:big-disk-images', files(81, 52), { engine: 'files' }), ' and 1 more'],
    ['four files', finding('files:big-videos', files(9, 8, 7, 6), { engine: 'files' }), ' and 3 more'],
    ['a project with several items', finding('shop', files(9, 8)), ''],
  ])('the path of %s is followed by its count', (_, entry, more) => {
    expect(morePathsText(entry)).toBe(more);
  });

  it.each([
    ['files', stats(1, 2), '2 files'],
    ['files', stats(2, 1), '1 file'],
    ['projects', stats(8, 40), '8 projects'],
    ['caches', stats(1, 3), '1 cache'],
  ] as const)('the %s header counts %j as %s', (engine, engineStats, text) => {
    expect(entriesText(engineOf(engine), engineStats)).toBe(text);
  });
});

describe('risk chip text', () => {
  const venv = subItem('py-api/.venv', 36_000_000, 'your_call');
  const pycache = subItem('py-api/__pycache__', 12_000);
  const kept = subItem('py-api/media', 5_000_000, 'protected');

  it.each([
    ['everything offered has the risk', 'safe', [finding('a', [pycache, kept])], 'Safe'],
    ['a safe part beside a larger Your call part', 'safe', [finding('py-api', [venv, pycache])], 'Safe · 12 KB'],
    ['a Your call part beside a Careful one', 'your_call', [finding('a', [venv, subItem('c', 2_000_000, 'careful')])], 'Your call · 36.0 MB'],
    ['members of one repository', 'safe', [finding('m', [pycache]), finding('w', [venv])], 'Safe · 12 KB'],
    ['nothing offered', 'protected', [finding('a', [kept])], 'Protected'],
  ] as const)('%s', (_, risk, entries, text) => {
    expect(riskChipText(risk, entries)).toBe(text);
  });
});
