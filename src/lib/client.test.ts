import { afterEach, describe, expect, it, vi } from 'vitest';
import { BRIDGE_GLOBAL, findBridge } from './bridge';
import { CHANNEL_PREFIX, Channel, channelByRef } from './channel';
import { createClient } from './client';
import { COMMAND_NAMES, EVENT_NAMES, type CommandName, type Transport } from './commands';
import type { Settings } from './records';
import { defaultSettings } from './types';

type Call = { command: string; args: Record<string, unknown> };

function recordingClient() {
  const calls: Call[] = [];
  const listened: string[] = [];
  const transport: Transport = {
    channel: (handler) => new Channel(handler).ref,
    invoke: (async (command: string, args: Record<string, unknown>) => {
      calls.push({ command, args });
      return null;
    }) as Transport['invoke'],
    listen: (async (event: string) => {
      listened.push(event);
      return () => undefined;
    }) as Transport['listen'],
  };
  return { client: createClient(transport), calls, listened };
}

const channel = expect.stringMatching(new RegExp(`^${CHANNEL_PREFIX}\\d+$`));
const settings: Settings = { ...defaultSettings, theme: 'dark' };
const noop = () => undefined;

// Every method of the client, the command it calls and the argument object it sends.
const cases: [string, (c: ReturnType<typeof createClient>) => Promise<unknown>, CommandName, Record<string, unknown>][] = [
  ['indexLoad', (c) => c.indexLoad(), 'index_load', {}],
  ['scanStart', (c) => c.scanStart({ rows: 10, startedBy: 'rescan' }, noop), 'scan_start', { scope: { rows: 10, startedBy: 'rescan' }, onBatch: channel }],
  ['scanCancel', (c) => c.scanCancel(7), 'scan_cancel', { id: 7 }],
  ['scanAttach', (c) => c.scanAttach(noop), 'scan_attach', { onBatch: channel }],
  ['uiReady', (c) => c.uiReady(), 'ui_ready', {}],
  ['settingsGet', (c) => c.settingsGet(), 'settings_get', {}],
  ['settingsSet', (c) => c.settingsSet(settings, [12]), 'settings_set', { settings, freeNow: [12] }],
  ['settingsSet without frees', (c) => c.settingsSet(settings), 'settings_set', { settings, freeNow: [] }],
  ['autoFreePreview', (c) => c.autoFreePreview('72h'), 'auto_free_preview', { freeAfter: '72h' }],
  ['rulesList', (c) => c.rulesList(), 'rules_list', {}],
  ['folderPick', (c) => c.folderPick(), 'folder_pick', {}],
  ['iconsGet', (c) => c.iconsGet(['/a.app']), 'icons_get', { paths: ['/a.app'] }],
  ['planBuild', (c) => c.planBuild(['i1'], noop), 'plan_build', { itemIds: ['i1'], replaces: null, onProgress: channel }],
  ['planBuild replacing', (c) => c.planBuild(['i1'], noop, 3), 'plan_build', { itemIds: ['i1'], replaces: 3, onProgress: channel }],
  ['planApply', (c) => c.planApply(4, 'h', 'clean', noop), 'plan_apply', { planId: 4, planHash: 'h', typed: 'clean', onEvent: channel }],
  ['planApply untyped', (c) => c.planApply(4, 'h', null, noop), 'plan_apply', { planId: 4, planHash: 'h', typed: null, onEvent: channel }],
  ['undo whole clean', (c) => c.undo(99), 'undo', { applyId: 99, itemIds: null }],
  ['undo items', (c) => c.undo(99, ['a']), 'undo', { applyId: 99, itemIds: ['a'] }],
  ['historyList', (c) => c.historyList(), 'history_list', {}],
  ['historyNotice', (c) => c.historyNotice(), 'history_notice', {}],
  ['quarantineFree', (c) => c.quarantineFree(99), 'quarantine_free', { applyId: 99 }],
  ['organizerPreview', (c) => c.organizerPreview('Desktop'), 'organizer_preview', { key: 'Desktop' }],
  ['organizerPlan', (c) => c.organizerPlan('Desktop', ['m']), 'organizer_plan', { key: 'Desktop', ids: ['m'] }],
  ['reportsInfo', (c) => c.reportsInfo(), 'reports_info', {}],
  ['reportsShown', (c) => c.reportsShown(), 'reports_shown', {}],
  ['reportsDelete', (c) => c.reportsDelete(), 'reports_delete', {}],
  ['scanHistory', (c) => c.scanHistory(), 'scan_history', {}],
  ['feedbackContext', (c) => c.feedbackContext(), 'feedback_context', {}],
  ['feedbackSend', (c) => c.feedbackSend('{"v":1}'), 'feedback_send', { json: '{"v":1}' }],
  ['updateGet', (c) => c.updateGet(), 'update_get', {}],
  ['updateCheck', (c) => c.updateCheck(), 'update_check', {}],
  ['updateInstall', (c) => c.updateInstall(), 'update_install', {}],
  ['traySummary', (c) => c.traySummary(), 'tray_summary', {}],
  ['trayAction', (c) => c.trayAction('open_safe'), 'tray_action', { action: 'open_safe' }],
];

describe('argument shapes', () => {
  it.each(cases)('%s', async (_, call, command, args) => {
    const { client, calls } = recordingClient();
    await call(client);
    expect(calls).toEqual([{ command, args }]);
    // Optional arguments are sent as null, never left out.
    expect(Object.keys(calls[0].args).sort()).toEqual(Object.keys(args).sort());
  });

  it('covers all thirty commands', () => {
    expect(COMMAND_NAMES).toHaveLength(30);
    expect(new Set(cases.map(([, , command]) => command))).toEqual(new Set(COMMAND_NAMES));
  });

  it('listens to the three events', async () => {
    const { client, listened } = recordingClient();
    await client.onOpen(noop);
    await client.onUpdate(noop);
    await client.onTraySummary(noop);
    expect(listened).toEqual([...EVENT_NAMES]);
  });

  it("a streaming call hands its channel to the caller's function", async () => {
    const { client, calls } = recordingClient();
    const seen: unknown[] = [];
    await client.planBuild(['x'], (progress) => seen.push(progress));
    channelByRef(calls[0].args.onProgress)?.push(0, { checked: 1, total: 1, inside: 0 });
    expect(seen).toEqual([{ checked: 1, total: 1, inside: 0 }]);
  });
});

describe('channels', () => {
  afterEach(() => vi.useRealTimers());

  it('deliver in the order sent, holding back early messages', () => {
    const seen: number[] = [];
    const ch = new Channel<number>((message) => seen.push(message));
    ch.push(2, 20);
    ch.push(1, 10);
    expect(seen).toEqual([]);
    ch.push(0, 0);
    expect(seen).toEqual([0, 10, 20]);
    ch.push(1, 99);
    ch.push(4, 40);
    ch.push(3, 30);
    expect(seen).toEqual([0, 10, 20, 30, 40]);
  });

  it('a throwing handler still gets the next message; the error is raised outside the delivery', () => {
    vi.useFakeTimers();
    const seen: number[] = [];
    const ch = new Channel<number>((message) => {
      seen.push(message);
      if (message === 1) throw new Error('handler failed');
    });
    expect(() => {
      ch.push(1, 1);
      ch.push(0, 0);
      ch.push(2, 2);
    }).not.toThrow();
    expect(seen).toEqual([0, 1, 2]);
    expect(() => vi.runAllTimers()).toThrow('handler failed');
  });

  it('is dropped once the messages before the end are delivered', () => {
    const seen: number[] = [];
    const ch = new Channel<number>((message) => seen.push(message));
    ch.push(1, 1);
    ch.close(2);
    expect(ch.closed).toBe(false);
    ch.push(0, 0);
    expect(seen).toEqual([0, 1]);
    expect(ch.closed).toBe(true);
    expect(channelByRef(ch.ref)).toBeUndefined();
  });
});

describe('native bridge', () => {
  // A stand-in for the shell's bridge: channels are the page's own, so a test
  // can push messages to them by id and index as the shell does.
  function fakeBridge(reply: (command: string, args: Record<string, unknown>) => Promise<unknown>) {
    const listeners = new Map<number, { event: string; handler: (message: unknown) => void }>();
    let nextListener = 1;
    const bridge = {
      calls: [] as Call[],
      listeners,
      invoke(command: string, args: Record<string, unknown>) {
        bridge.calls.push({ command, args });
        return reply(command, args);
      },
      Channel: class {
        #inner: Channel<unknown>;
        constructor(onmessage: (message: unknown) => void) {
          this.#inner = new Channel(onmessage);
        }
        toJSON() {
          return this.#inner.ref;
        }
      },
      async listen(event: string, handler: (message: unknown) => void) {
        const id = nextListener++;
        listeners.set(id, { event, handler });
        await bridge.invoke('plugin:event|listen', { event, target: { kind: 'Any' }, handler: id });
        return () => bridge.invoke('plugin:event|unlisten', { event, eventId: id });
      },
    };
    (window as unknown as Record<string, unknown>)[BRIDGE_GLOBAL] = bridge;
    return bridge;
  }

  afterEach(() => {
    delete (window as unknown as Record<string, unknown>)[BRIDGE_GLOBAL];
    vi.resetModules();
  });

  it('is found only through our own global', () => {
    const complete = { invoke: () => Promise.resolve(), Channel: class {}, listen: () => Promise.resolve() };
    expect(findBridge({})).toBeNull();
    expect(findBridge({ webkit: { messageHandlers: { kestu: {} } } })).toBeNull();
    expect(findBridge({ [BRIDGE_GLOBAL]: { invoke: 1 } })).toBeNull();
    expect(findBridge({ [BRIDGE_GLOBAL]: { ...complete, Channel: undefined } })).toBeNull();
    expect(findBridge({ [BRIDGE_GLOBAL]: complete })).not.toBeNull();
  });

  it('the page picks the native client when the bridge is there', async () => {
    const bridge = fakeBridge(async () => 41);
    const { ipc, hasBridge } = await import('./ipc');
    expect(hasBridge).toBe(true);
    const client = await ipc;
    await expect(client.scanStart({ rows: 0, startedBy: 'launch' }, noop)).resolves.toBe(41);
    expect(bridge.calls[0]).toEqual({ command: 'scan_start', args: { scope: { rows: 0, startedBy: 'launch' }, onBatch: channel } });
  });

  it.each([
    ['answers', async () => null],
    ['refuses', async () => Promise.reject('Command ui_ready not allowed by ACL')],
  ])('the first-frame signal goes straight to the bridge and never rejects (bridge %s)', async (_, reply) => {
    const bridge = fakeBridge(reply);
    const { reportUiReady } = await import('./ipc');
    const sent = reportUiReady();
    // Sent at once, without waiting for the native client's modules.
    expect(bridge.calls).toEqual([{ command: 'ui_ready', args: {} }]);
    await expect(sent).resolves.toBeUndefined();
  });

  it('a failed command rejects with the native text unchanged', async () => {
    fakeBridge(async () => {
      throw 'Not in History';
    });
    const { invoke } = await import('./native/core');
    await expect(invoke('undo', { applyId: 1, itemIds: null })).rejects.toBe('Not in History');
  });

  it('channel messages reach the caller in order; events hand on their payload', async () => {
    const bridge = fakeBridge(async () => 0);
    const { ipc } = await import('./ipc');
    const client = await ipc;
    const batches: number[] = [];
    await client.scanAttach((batch) => batches.push(batch.scanId));
    const ref = bridge.calls[0].args.onBatch as string;
    channelByRef(ref)?.push(1, { scanId: 2 });
    channelByRef(ref)?.push(0, { scanId: 1 });
    expect(batches).toEqual([1, 2]);

    const payloads: unknown[] = [];
    const stop = await client.onTraySummary((summary) => payloads.push(summary));
    expect(bridge.calls[1]).toEqual({
      command: 'plugin:event|listen',
      args: { event: 'tray://summary', target: { kind: 'Any' }, handler: 1 },
    });
    bridge.listeners.get(1)?.handler({ event: 'tray://summary', id: 1, payload: { scanning: true } });
    expect(payloads).toEqual([{ scanning: true }]);
    stop();
    expect(bridge.calls[2]).toEqual({ command: 'plugin:event|unlisten', args: { event: 'tray://summary', eventId: 1 } });
  });

  it('without the bridge the page gets the mock and calls nothing native', async () => {
    const { ipc, hasBridge } = await import('./ipc');
    expect(hasBridge).toBe(false);
    const client = await ipc;
    const snapshot = await client.indexLoad();
    expect(snapshot.sample).toBe(true);
    expect(snapshot.entries.length).toBeGreaterThan(36);
  });
});
