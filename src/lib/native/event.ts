// Event listening over the window shell's bridge: each listener is a channel
// that receives {event, id, payload} objects. Loaded only with the bridge.

import { Channel } from '../channel';
import type { EventMap, EventName } from '../commands';
import { rawInvoke } from './core';

interface EventMessage<T> {
  event: string;
  id: number;
  payload: T;
}

/** Registers a handler for an event of any window; answers its removal. */
export async function listen<E extends EventName>(
  event: E,
  handler: (payload: EventMap[E]) => void,
): Promise<() => void> {
  const channel = new Channel<EventMessage<EventMap[E]>>((message) => handler(message.payload));
  const eventId = await rawInvoke('plugin:event|listen', { event, target: { kind: 'Any' }, handler: channel.ref });
  return () => {
    channel.close();
    void rawInvoke('plugin:event|unlisten', { event, eventId });
  };
}
