import { describe, expect, it, vi } from 'vitest';
import type { IpcClient } from '../lib/client';
import type { Settings, SettingsReply, UpdateInfo } from '../lib/records';
import { defaultSettings } from '../lib/types';
import { UNTIL } from '../testing/waits';
import { createSettingsFlow } from './settings_flow';
import { createUiStore } from './ui_store';
import { createUpdateStore } from './updates';

const reply = (settings: Settings): SettingsReply => ({
  settings,
  unreadable: [],
  rulesTotal: 1,
  quarantineBytes: 0,
  indexBytes: 0,
  dataDir: '/d',
  testMode: true,
  loginItem: { state: 'stand_in', message: null },
  trayShown: true,
});

function setup(client: Partial<IpcClient>, settings: Settings | null = { ...defaultSettings, setupDone: true, theme: 'light' }) {
  const store = createUiStore({ settings, theme: settings?.theme ?? 'system', motion: 'system' });
  const flow = createSettingsFlow(store, async () => client as IpcClient);
  return { store, flow };
}

describe('saveSettings', () => {
  it('shows the change at once and keeps the reply on success', async () => {
    let resolve: (value: SettingsReply) => void = () => undefined;
    const settingsSet = vi.fn(() => new Promise<SettingsReply>((done) => (resolve = done)));
    const historyList = vi.fn(async () => []);
    const { store, flow } = setup({ settingsSet, historyList });
    const next = { ...defaultSettings, setupDone: true, theme: 'dark' as const, motion: 'reduced' as const, live: false };
    const saving = flow.saveSettings(next, [7]);
    expect(store.get()).toMatchObject({ theme: 'dark', motion: 'reduced', live: false });
    await vi.waitFor(() => expect(settingsSet).toHaveBeenCalled(), UNTIL);
    resolve(reply({ ...next, theme: 'dark' }));
    await expect(saving).resolves.toBeNull();
    expect(settingsSet).toHaveBeenCalledWith(next, [7]);
    expect(store.get().settingsInfo?.dataDir).toBe('/d');
    await vi.waitFor(() => expect(historyList).toHaveBeenCalled(), UNTIL);
  });

  it('rolls back to the settings held before and answers the failure text', async () => {
    const { store, flow } = setup({ settingsSet: vi.fn(async () => Promise.reject('That would exclude your whole home folder. Use Custom scan instead.')) });
    const failure = await flow.saveSettings({ ...defaultSettings, theme: 'dark', motion: 'full' });
    expect(failure).toBe('That would exclude your whole home folder. Use Custom scan instead.');
    expect(store.get()).toMatchObject({ theme: 'light', motion: 'system' });
    expect(store.get().settings?.theme).toBe('light');
  });

  it('with no settings held before, a failure leaves the new view', async () => {
    const { store, flow } = setup({ settingsSet: vi.fn(async () => Promise.reject(new Error('gone'))) }, null);
    expect(await flow.saveSettings({ ...defaultSettings, theme: 'dark' })).toBe('gone');
    expect(store.get().theme).toBe('dark');
  });
});

describe('two quick saves', () => {
  /** A settings_set whose calls answer only when the test says so. */
  function held() {
    const calls: { settings: Settings; resolve: (value: SettingsReply) => void; reject: (text: string) => void }[] = [];
    const settingsSet = vi.fn(
      (settings: Settings) => new Promise<SettingsReply>((resolve, reject) => calls.push({ settings, resolve, reject })),
    );
    return { calls, settingsSet };
  }
  const base = { ...defaultSettings, setupDone: true, theme: 'light' as const };
  const first = { ...base, live: false };
  const second = { ...first, theme: 'dark' as const };

  it.each([
    ['the first fails after the second started', 'reject'],
    ['the first succeeds after the second started', 'resolve'],
  ] as const)('%s: the second change stays on screen', async (_name, outcome) => {
    const { calls, settingsSet } = held();
    const { store, flow } = setup({ settingsSet });
    const a = flow.saveSettings(first);
    const b = flow.saveSettings(second);
    await vi.waitFor(() => expect(calls).toHaveLength(2), UNTIL);
    if (outcome === 'reject') calls[0].reject('refused');
    else calls[0].resolve(reply(first));
    await a;
    expect(store.get()).toMatchObject({ theme: 'dark', live: false });
    calls[1].resolve(reply(second));
    await expect(b).resolves.toBeNull();
    expect(store.get().settings).toEqual(second);
  });

  it('the newest failing goes back to the last confirmed settings', async () => {
    const { calls, settingsSet } = held();
    const { store, flow } = setup({ settingsSet });
    const a = flow.saveSettings(first);
    const b = flow.saveSettings(second);
    await vi.waitFor(() => expect(calls).toHaveLength(2), UNTIL);
    calls[0].resolve(reply(first));
    await a;
    calls[1].reject('refused');
    await expect(b).resolves.toBe('refused');
    expect(store.get().settings).toEqual(first);
    expect(store.get().theme).toBe('light');
  });

  it('a settings_get reply arriving during a save does not undo the change', async () => {
    const { calls, settingsSet } = held();
    const { store, flow } = setup({ settingsSet, settingsGet: vi.fn(async () => reply(base)) });
    const a = flow.saveSettings(second);
    await flow.loadSettings();
    expect(store.get().theme).toBe('dark');
    await vi.waitFor(() => expect(calls).toHaveLength(1), UNTIL);
    calls[0].resolve(reply(second));
    await a;
    expect(store.get().settings).toEqual(second);
  });
});

describe('loadSettings', () => {
  it('publishes the reply and shows setup when it is not done and was not closed', async () => {
    const { store, flow } = setup({ settingsGet: vi.fn(async () => reply({ ...defaultSettings, motion: 'bogus' as never })) }, null);
    await flow.loadSettings();
    expect(store.get()).toMatchObject({ setupShow: true, motion: 'system', theme: 'system' });
    expect(store.get().settingsInfo?.rulesTotal).toBe(1);
  });

  it('a failure leaves the state as it was', async () => {
    const { store, flow } = setup({ settingsGet: vi.fn(async () => Promise.reject('no')) });
    const before = store.get();
    await flow.loadSettings();
    expect(store.get()).toBe(before);
  });
});

describe('update store', () => {
  const info = (version: string | null, message: string | null = null): UpdateInfo => ({
    configured: true,
    version: '0.3.3',
    notes: '',
    phase: 'idle',
    lastCheckMs: 0,
    result: version ? 'ready' : 'failed',
    ready: version ? { version, notes: '' } : null,
    problem: message ? { kind: 'space', message, version: null } : null,
  });

  it('"Later" survives states of the same update and ends with another', () => {
    const updates = createUpdateStore(info('0.4.0'), async () => ({}) as IpcClient, () => undefined);
    updates.dismissUpdate();
    updates.setUpdateInfo({ ...info('0.4.0'), phase: 'checking' });
    expect(updates.get().later).toBe(true);
    updates.setUpdateInfo(info('0.5.0'));
    expect(updates.get().later).toBe(false);
    updates.dismissUpdate();
    updates.setUpdateInfo(info(null, 'No space.'));
    expect(updates.get().later).toBe(false);
  });

  it('watchUpdates fetches once when empty and then follows the event', async () => {
    let push: (value: UpdateInfo) => void = () => undefined;
    const client = {
      updateGet: vi.fn(async () => info('0.4.0')),
      onUpdate: vi.fn(async (handler: (value: UpdateInfo) => void) => {
        push = handler;
        return () => undefined;
      }),
    };
    const updates = createUpdateStore(null, async () => client as unknown as IpcClient, () => undefined);
    await updates.watchUpdates();
    await updates.watchUpdates();
    expect(client.updateGet).toHaveBeenCalledTimes(1);
    expect(client.onUpdate).toHaveBeenCalledTimes(1);
    push(info('0.6.0'));
    expect(updates.get().info?.ready?.version).toBe('0.6.0');
  });

  it('a failed install becomes a toast', async () => {
    const toast = vi.fn();
    const updates = createUpdateStore(null, async () => ({ updateInstall: async () => Promise.reject('No update is waiting.') }) as unknown as IpcClient, toast);
    await updates.installUpdate();
    expect(toast).toHaveBeenCalledWith('No update is waiting.');
  });
});
