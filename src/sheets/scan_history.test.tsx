import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ScanRecord } from '../lib/records';
import { ui_store } from '../store/ghost';
import { ScanHistorySheet } from './scan_history';

const record = (startedAt: number, ended: ScanRecord['ended'], asked = 0): ScanRecord => ({
  startedAt,
  endedAt: startedAt + 90_000,
  ended,
  startedBy: 'menu_bar',
  waitedFor: true,
  ms: { total: 90_000, walk: 50_000, git: 10_000, caches: 20_000, system: 5_000, apps: 8_000, asked, toStart: 0 },
  files: 4_200,
  folders: 900,
  projects: 3,
  items: 12,
  canGoBytes: 1_000_000,
  unreadable: {},
  appVersion: '0.3.3',
  firstOfRun: false,
  uptimeS: null,
  load1m: null,
  diskFreeBytes: null,
  area: 'home',
  roots: 1,
  excluded: 0,
  rulesOff: 0,
});

let root: HTMLElement;
beforeEach(() => {
  document.body.innerHTML = '<main id="content" tabindex="-1"></main><div id="root"></div>';
  root = document.getElementById('root') as HTMLElement;
  ui_store.set({ historyOpen: true });
});
afterEach(() => {
  act(() => render(null, root));
  ui_store.set({ historyOpen: false });
});

const rows = () => Array.from(document.querySelectorAll<HTMLElement>('[data-testid=scan-row]'));

describe('ScanHistorySheet', () => {
  it('opens the newest row first, one row at a time; a closed row notes how long macOS asked', () => {
    const records = [record(Date.UTC(2026, 2, 4, 9), 'stopped', 3_000), record(Date.UTC(2026, 2, 3, 9), 'finished', 2_000)];
    act(() => render(<ScanHistorySheet records={records} />, root));
    expect(document.querySelector('.shell-sub')?.textContent).toBe('2 scans, newest first. Times count from when the scan started reading.');
    const [newest, older] = rows();
    expect(newest.querySelector('.scan-row-head')?.textContent).toBe('Mar 4, 9:00 AMMenu bar: Scan now1 min 30 s4,200 so farStopped');
    expect(newest.querySelector('[data-testid=scan-facts]')).not.toBeNull();
    expect(older.querySelector('.scan-row-note')?.textContent).toBe(
      'macOS asked about Desktop, Documents and Downloads for 2.0 s before this scan; not counted in its time.',
    );
    act(() => (older.querySelector('.scan-row-head') as HTMLButtonElement).click());
    const [first, second] = rows();
    expect(first.querySelector('[data-testid=scan-facts]')).toBeNull();
    expect(second.querySelector('[data-testid=scan-facts]')?.textContent).toContain('Found');
    act(() => (second.querySelector('.scan-row-head') as HTMLButtonElement).click());
    expect(document.querySelectorAll('[data-testid=scan-facts]')).toHaveLength(0);
  });

  it('copies every record as indented JSON and says so; Done closes it', async () => {
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    const records = [record(1, 'finished')];
    act(() => render(<ScanHistorySheet records={records} />, root));
    expect(document.querySelector('[data-testid=scan-history-note]')?.textContent).toBe('Kept on this Mac only.');
    const copy = Array.from(document.querySelectorAll('button')).find((button) => button.textContent === 'Copy') as HTMLButtonElement;
    await act(async () => {
      copy.click();
      await Promise.resolve();
    });
    expect(writeText).toHaveBeenCalledWith(JSON.stringify(records, null, 2));
    expect(document.querySelector('[data-testid=scan-history-note]')?.textContent).toBe('Copied as JSON.');
    const done = Array.from(document.querySelectorAll('button')).find((button) => button.textContent === 'Done') as HTMLButtonElement;
    act(() => done.click());
    expect(ui_store.get().historyOpen).toBe(false);
    expect(document.querySelector('[data-testid=scan-history]')).toBeNull();
  });

  it('says nothing is written down without records, and Copy is off', () => {
    act(() => render(<ScanHistorySheet records={[]} />, root));
    expect(document.querySelector('.shell-sub')?.textContent).toBe('No scan written down yet. The next full scan is.');
    const copy = Array.from(document.querySelectorAll('button')).find((button) => button.textContent === 'Copy') as HTMLButtonElement;
    expect(copy.disabled).toBe(true);
  });
});
