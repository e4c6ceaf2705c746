// The page's IPC client, chosen once at load: the native client over the
// window shell's bridge, or the browser mock when the page runs in an
// ordinary browser. Every caller awaits `ipc`; the object never changes.
// `reportUiReady` alone does not wait for it (see there).

import { findBridge, hasBridge } from './bridge';
import { createClient, type IpcClient } from './client';

async function nativeClient(): Promise<IpcClient> {
  const [core, event] = await Promise.all([import('./native/core'), import('./native/event')]);
  return createClient({ invoke: core.invoke, channel: core.channel, listen: event.listen });
}

async function mockClient(): Promise<IpcClient> {
  const mock = await import('../mock/mock_ipc');
  return mock.mockIpc;
}

export const ipc: Promise<IpcClient> = hasBridge ? nativeClient() : mockClient();

/**
 * Tells the window that the page's first frame is on screen (`ui_ready`). In a
 * window it goes straight to the bridge: the native client's modules load on
 * demand and may arrive well after the frame, and the signal must not wait for
 * them. Without the bridge it goes to the mock. Never rejects.
 */
export function reportUiReady(): Promise<void> {
  const bridge = findBridge();
  const sent = bridge !== null ? bridge.invoke('ui_ready', {}) : ipc.then((client) => client.uiReady());
  return sent.then(
    () => undefined,
    () => undefined,
  );
}

export { hasBridge };
export type { IpcClient };
