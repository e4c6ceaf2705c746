// Command calls and channels over the window shell's bridge (see ../bridge.ts
// for the contract). Loaded only when the bridge is present.

import { bridgeChannelRef, findBridge, type KestuBridge } from '../bridge';
import { errorText, type ChannelRef } from '../channel';
import type { Args, CommandName, Reply } from '../commands';

function bridge(): KestuBridge {
  const found = findBridge();
  if (found === null) throw new Error('The window bridge is gone.');
  return found;
}

/** Calls a command; rejects with the native side's text unchanged. */
export async function invoke<K extends CommandName>(command: K, args: Args<K>): Promise<Reply<K>> {
  try {
    return (await bridge().invoke(command, args as Record<string, unknown>)) as Reply<K>;
  } catch (error) {
    throw errorText(error);
  }
}

/** A new channel of the shell whose messages go to `handler`. */
export function channel<T>(handler: (message: T) => void): ChannelRef<T> {
  const Channel = bridge().Channel as new (onmessage: (message: T) => void) => { toJSON(): string };
  return bridgeChannelRef<T>(new Channel(handler));
}

/** Asks the shell to move the window with the pointer (the main window's drag regions). */
export async function startDragging(): Promise<void> {
  try {
    await bridge().invoke('plugin:window|start_dragging', {});
  } catch (error) {
    throw errorText(error);
  }
}
