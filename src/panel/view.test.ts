import { describe, expect, it } from 'vitest';
import type { TraySummary } from '../lib/records';
import { announcement, panelView } from './view';

const GB = 1_000_000_000;
const NOW = 1_700_000_000_000;

function summary(over: Partial<TraySummary> = {}): TraySummary {
  return {
    scanning: false,
    source: 'this_run',
    primary: 'review',
    canGoBytes: 12_400_000_000,
    risks: [
      { risk: 'safe', bytes: 12_400_000_000, items: 1204 },
      { risk: 'your_call', bytes: 2_000_000, items: 3 },
      { risk: 'careful', bytes: 0, items: 0 },
    ],
    disk: { name: 'Macintosh HD', totalBytes: 500 * GB, usedBytes: 480 * GB },
    scannedAtMs: NOW - 5 * 60_000,
    filesScanned: 1234567,
    customArea: false,
    attention: 'plenty',
    ...over,
  };
}

describe('panelView', () => {
  it('shows what can go now with review as the main button', () => {
    const v = panelView(summary(), NOW);
    expect(v.status).toBe('Scanned 5 min ago');
    expect(v.number).toEqual(['12.4', 'GB']);
    expect(v.headline).toBe('can go now');
    expect(v.caption).toBe('Safe items. Nothing moves until you review a plan.');
    expect(v.primary).toEqual({ action: 'review', label: 'Review plan' });
    expect(v.showOpen).toBe(true);
    expect(v.tone).toBe('fresh');
    expect(v.stale).toBe(false);
    expect(v.disk).toBe('20.0 GB → 32.4 GB free');
    expect(v.spoken).toBe('12.4 GB can go now');
    expect(v.rows.map((r) => [r.bytes, r.items, r.action])).toEqual([
      ['12.4 GB', '1,204 items', 'open_safe'],
      ['2.0 MB', '3 items', 'open_call'],
      ['0 B', '0 items', 'open_all'],
    ]);
    expect(v.scan).toEqual({ label: 'Scan now', disabled: false });
  });

  it('names the disk and its free space when it is low', () => {
    const v = panelView(summary({ attention: 'low_disk' }), NOW);
    expect(v.caption).toBe('Macintosh HD has 20.0 GB free. Nothing moves until you review a plan.');
  });

  it('counts the items that need a call when nothing Safe can go', () => {
    const v = panelView(
      summary({ canGoBytes: 0, primary: 'open', attention: null, risks: [
        { risk: 'safe', bytes: 0, items: 0 },
        { risk: 'your_call', bytes: 5, items: 3 },
        { risk: 'careful', bytes: 0, items: 0 },
      ] }),
      NOW,
    );
    expect(v.number).toBeNull();
    expect(v.headline).toBe('Nothing Safe to free right now');
    expect(v.caption).toBe('3 items need your call. Open Kestu to choose.');
    expect(v.primary).toEqual({ action: 'open', label: 'Open Kestu' });
    expect(v.showOpen).toBe(false);
    expect(v.spoken).toBe('Nothing Safe to free right now');
    const none = panelView(summary({ canGoBytes: 0, primary: 'open', risks: [] }), NOW);
    expect(none.caption).toBe('Nothing a tool can rebuild was found.');
    const one = panelView(
      summary({ canGoBytes: 0, primary: 'open', risks: [{ risk: 'careful', bytes: 1, items: 1 }] }),
      NOW,
    );
    expect(one.caption).toBe('1 item need your call. Open Kestu to choose.');
  });

  it('shows dashes and no disk before any scan', () => {
    const v = panelView(summary({ source: 'none', primary: 'open', scannedAtMs: 0, attention: null }), NOW);
    expect(v.status).toBe('No scan yet');
    expect(v.headline).toBe('Nothing scanned yet');
    expect(v.caption).toBe('Scan now to see what can go.');
    expect(v.rows.map((r) => [r.bytes, r.items])).toEqual([
      ['—', ''],
      ['—', ''],
      ['—', ''],
    ]);
    expect(v.disk).toBeNull();
    expect(v.tone).toBe('old');
  });

  it('says what the first scan reads', () => {
    const home = panelView(summary({ source: 'none', scanning: true, attention: null }), NOW);
    expect(home.headline).toBe('Scanning your home folder');
    expect(home.caption).toBe('It only reads. Nothing changes until you review a plan.');
    expect(home.status).toBe('Scanning · 1,234,567 files');
    expect(home.tone).toBe('scanning');
    expect(home.scan).toEqual({ label: 'Scanning…', disabled: true });
    const custom = panelView(summary({ source: 'none', scanning: true, customArea: true }), NOW);
    expect(custom.headline).toBe('Scanning your folders');
  });

  it('greys the last run while a scan runs', () => {
    const v = panelView(summary({ source: 'last_run', scanning: true, primary: 'open', attention: null }), NOW);
    expect(v.status).toBe('Scanning · 1,234,567 files');
    expect(v.headline).toBe('could go');
    expect(v.caption).toBe('This scan is still running. Review opens when it is done.');
    expect(v.stale).toBe(true);
    const idle = panelView(summary({ source: 'last_run', primary: 'open', attention: null }), NOW);
    expect(idle.status).toBe('From the last scan, 5 min ago');
    expect(idle.caption).toBe("Scan now for today's numbers.");
    expect(idle.tone).toBe('old');
  });
});

describe('announcement', () => {
  it('announces the start and the end of a scan only', () => {
    expect(announcement(false, summary({ scanning: true }), NOW)).toBe('Scanning…');
    expect(announcement(true, summary(), NOW)).toBe('Scan finished: 12.4 GB can go now.');
    expect(announcement(false, summary(), NOW)).toBeNull();
    expect(announcement(true, summary({ scanning: true }), NOW)).toBeNull();
  });
});
