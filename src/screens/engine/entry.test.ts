import { describe, expect, it } from 'vitest';
import { checkout, finding } from '../../testing/items';
import { checkoutName, entryCaption, entryName, monogram, monogramName, repoCount } from './entry';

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
