// The page's IPC client, chosen once at load: the native client over the
// window shell's bridge, or the browser mock when the page runs in an
// ordinary browser. Every caller awaits `ipc`; the object never changes.

import { hasBridge } from './bridge';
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

export { hasBridge };
export type { IpcClient };
