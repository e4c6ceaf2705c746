// Command calls and channels over the window shell's bridge (see ../bridge.ts
// for the contract). Loaded only when the bridge is present.

import { findBridge, type KestuBridge } from '../bridge';
import { channelById, errorText } from '../channel';
import type { Args, CommandName, Reply } from '../commands';

function bridge(): KestuBridge {
  const found = findBridge();
  if (found === null) throw new Error('The window bridge is gone.');
  return found;
}

/** Routes the shell's channel messages to the page's channels. */
export function installReceivers(target: KestuBridge = bridge()): void {
  target.receive = (id, index, message) => channelById(id)?.push(index, message);
  target.close = (id, count) => channelById(id)?.close(count);
}

/** Calls a command; rejects with the native side's text unchanged. */
export function invoke<K extends CommandName>(command: K, args: Args<K>): Promise<Reply<K>> {
  return rawInvoke(command, args as Record<string, unknown>) as Promise<Reply<K>>;
}

/** Calls any command key, a shell facility included. */
export async function rawInvoke(command: string, args: Record<string, unknown>): Promise<unknown> {
  try {
    return await bridge().invoke(command, args);
  } catch (error) {
    throw errorText(error);
  }
}

installReceivers();
