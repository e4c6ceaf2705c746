import { describe, expect, it } from 'vitest';
import { initialMotion, initialTheme, rowsSwitch, themeSwitch, type PrefSources } from './prefs';
import { defaultSettings } from './types';

const storage = (values: Record<string, string>) => ({ getItem: (key: string) => values[key] ?? null });
const broken = { getItem: () => { throw new Error('denied'); } };
const sources = (extra: Partial<PrefSources>): PrefSources => ({ hasWindow: true, settings: null, search: '', storage: null, ...extra });

describe('page preferences', () => {
  it.each([
    ['', 0],
    ['?rows=250', 250],
    ['?rows=12.9', 12],
    ['?rows=90000', 50_000],
    ['?rows=-3', 0],
    ['?rows=lots', 0],
  ])('rows switch %s = %d', (search, rows) => expect(rowsSwitch(search)).toBe(rows));

  it.each([
    ['?theme=dark', 'dark'],
    ['?theme=light', 'light'],
    ['?theme=blue', 'system'],
    ['', 'system'],
  ])('panel theme switch %s = %s', (search, theme) => expect(themeSwitch(search)).toBe(theme));

  it.each<[string, Partial<PrefSources>, string]>([
    ['start-up settings first', { settings: { ...defaultSettings, theme: 'light' }, storage: storage({ 'kestu.theme': 'dark' }) }, 'light'],
    ['then the stored choice', { storage: storage({ 'kestu.theme': 'dark' }) }, 'dark'],
    ['an unknown stored word', { storage: storage({ 'kestu.theme': 'sepia' }) }, 'system'],
    ['unreadable storage', { storage: broken }, 'system'],
  ])('theme: %s', (_, extra, theme) => expect(initialTheme(sources(extra))).toBe(theme));

  it.each<[string, Partial<PrefSources>, string]>([
    ['no window', { hasWindow: false, search: '?motion=reduced' }, 'system'],
    ['start-up settings, normalised', { settings: { ...defaultSettings, motion: 'slow' as never }, search: '?motion=reduced' }, 'system'],
    ['start-up settings', { settings: { ...defaultSettings, motion: 'full' }, search: '?motion=reduced' }, 'full'],
    ['the URL before storage', { search: '?motion=reduced', storage: storage({ 'kestu.motion': 'full' }) }, 'reduced'],
    ['then storage', { storage: storage({ 'kestu.motion': 'full' }) }, 'full'],
    ['unreadable storage', { storage: broken }, 'system'],
  ])('motion: %s', (_, extra, motion) => expect(initialMotion(sources(extra))).toBe(motion));
});
