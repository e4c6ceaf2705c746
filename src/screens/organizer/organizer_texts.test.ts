import { describe, expect, it } from 'vitest';
import type { BlockedItem, PlanItem } from '../../lib/records';
import { groupMoves, leftLines, newName, organizeResult, organizeTitles, settingsHelps } from './organizer_texts';

const row = (id: string) => ({ id }) as PlanItem;
const blocked = (id: string, reason = 'Changed in the last 10 minutes'): BlockedItem => ({ id, path: `/d/${id}`, reason });

describe('organizeTitles', () => {
  it.each([
    [3, 0, 'Organize 3 files?', null],
    [1, 0, 'Organize 1 file?', null],
    [2, 1, 'Organize 2 of 3 files?', "1 file can't move now and stays where it is:"],
    [1, 2, 'Organize 1 of 3 files?', "2 files can't move now and stay where they are:"],
    [0, 1, "This file can't move now", 'It stays where it is:'],
    [0, 4, 'None of these 4 files can move now', 'Each stays where it is, for the reason next to it:'],
  ])('%d moving, %d blocked: %s', (t, b, title, stay) => {
    const plan = { items: Array.from({ length: t }, (_, k) => row(`m${k}`)), blocked: Array.from({ length: b }, (_, k) => blocked(`b${k}`)) };
    expect(organizeTitles(plan)).toEqual({ title, stay });
  });
});

describe('organizeResult', () => {
  it('says what moved when nothing stayed', () => {
    expect(organizeResult({ organized: 5, blocked: [] })).toBe('Moved 5 files into folders. Undo in History.');
    expect(organizeResult({ organized: 1, blocked: [] })).toBe('Moved 1 file into folders. Undo in History.');
  });

  it('names the most frequent reason and counts the others', () => {
    const four = [blocked('a', 'Open in Preview'), blocked('b'), blocked('c'), blocked('d')];
    expect(organizeResult({ organized: 2, blocked: four })).toBe('Moved 2 files; 4 files left where they are (Changed in the last 10 minutes, and 1 other reason). Undo in History.');
    expect(organizeResult({ organized: 0, blocked: [blocked('a', 'Open in Preview')] })).toBe('1 file left where it is (Open in Preview).');
    const tie = [blocked('a', 'X'), blocked('b', 'Y'), blocked('c', 'Z'), blocked('d', 'Y'), blocked('e', 'X')];
    expect(organizeResult({ organized: 0, blocked: tie })).toBe('5 files left where they are (X, and 2 other reasons).');
  });
});

describe('the preview', () => {
  const move = (name: string, group: string, to = `/d/${group}/${name}`) => ({ id: name, name, from: `/d/${name}`, to, group, bytes: 1 });

  it('groups moves by destination in order of first appearance and names a renamed file', () => {
    const groups = groupMoves([move('a.png', 'Images'), move('b.pdf', 'Documents'), move('c.png', 'Images')]);
    expect(groups.map((group) => [group.group, group.moves.map((one) => one.name)])).toEqual([
      ['Images', ['a.png', 'c.png']],
      ['Documents', ['b.pdf']],
    ]);
    expect(newName(move('a.png', 'Images'))).toBeNull();
    expect(newName(move('a.png', 'Images', '/d/Images/a (2).png'))).toBe('a (2).png');
  });

  it('lists six names per reason and how many more', () => {
    const left = Array.from({ length: 8 }, (_, k) => ({ name: `f${k}`, reason: 'Folder: left in place' }));
    expect(leftLines([...left, { name: 'Xcode.app', reason: 'App: never moved' }])).toEqual([
      {
        reason: 'Folder: left in place',
        text: 'Folder: left in place · 8: f0, f1, f2, f3, f4, f5 and 2 more',
        count: ' · 8: ',
        names: ['f0', 'f1', 'f2', 'f3', 'f4', 'f5'],
        rest: ' and 2 more',
      },
      { reason: 'App: never moved', text: 'App: never moved · 1: Xcode.app', count: ' · 1: ', names: ['Xcode.app'], rest: '' },
    ]);
  });
});

describe('settingsHelps', () => {
  it.each([
    ["Your Desktop isn't in the scan area. Change it in Settings › Scan.", true],
    ['Your Desktop folder is missing: nothing is at ~/Desktop.', false],
    ['Your desktop has no Downloads folder.', false],
    ["Kestu can't read your Desktop. Check that your user may open the folder.", false],
    ["macOS didn't let Kestu read your Desktop. Allow it in System Settings › Privacy & Security › Files and Folders.", false],
  ])('%s: %s', (error, helps) => expect(settingsHelps(error)).toBe(helps));
});
