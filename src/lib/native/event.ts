// Event listening over the window shell's bridge. Loaded only with the bridge.

import { findBridge } from '../bridge';
import { errorText } from '../channel';
import type { EventMap, EventName } from '../commands';

/** Registers a handler for an event of any window; answers its removal. */
export async function listen<E extends EventName>(
  event: E,
  handler: (payload: EventMap[E]) => void,
): Promise<() => void> {
  const bridge = findBridge();
  if (bridge === null) throw 'The window bridge is gone.';
  try {
    const unlisten = await bridge.listen(event, (message) => handler(message.payload as EventMap[E]));
    return () => void unlisten();
  } catch (error) {
    throw errorText(error);
  }
}
