/**
 * The page's contract with the window shell's bridge.
 *
 * In a window of the program the shell injects, at document start and before
 * any page script, one frozen global object named `__KESTU_IPC__`
 * (BRIDGE_GLOBAL; the shell's bridge script in platform/shell defines it).
 * Its presence alone decides that the page talks to the native side; an
 * ordinary browser has no such global and the page runs on the browser mock.
 * (`window.webkit` is never looked at: a failed detection must not quietly
 * show demo data inside the program.)
 *
 * What the page uses of it:
 *   invoke(command, args) -> Promise
 *     `command` is a program command (`scan_start`) or a shell facility
 *     ("plugin:event|listen"); `args` is a plain object, sent as JSON. The
 *     promise resolves with the parsed JSON reply and rejects with the
 *     failure's text exactly as the native side wrote it.
 *   new Channel(onmessage)
 *     a channel registered with the shell; in an argument object it is the
 *     text "__CHANNEL__:" + id (its toJSON()). The shell delivers each
 *     message once, parsed, in the order sent (messages carry their index and
 *     early ones wait); a throwing handler does not stop later messages.
 *   listen(event, handler) -> Promise<unlisten>
 *     through "plugin:event|listen" with the target kind "Any"; the handler
 *     gets {event, id, payload}.
 */

import type { ChannelRef } from './channel';

export const BRIDGE_GLOBAL = '__KESTU_IPC__';

export interface BridgeChannel {
  toJSON(): string;
}

export interface KestuBridge {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  Channel: new (onmessage: (message: never) => void) => BridgeChannel;
  listen(event: string, handler: (event: { event: string; id: number; payload: unknown }) => void): Promise<() => unknown>;
}

/** The bridge object when the global holds one, else null. */
export function findBridge(scope: unknown = typeof window === 'undefined' ? undefined : window): KestuBridge | null {
  if (scope === null || typeof scope !== 'object') return null;
  const candidate = (scope as Record<string, unknown>)[BRIDGE_GLOBAL];
  if (candidate === null || typeof candidate !== 'object') return null;
  const bridge = candidate as Partial<KestuBridge>;
  return typeof bridge.invoke === 'function' && typeof bridge.Channel === 'function' && typeof bridge.listen === 'function'
    ? (candidate as KestuBridge)
    : null;
}

/** True when the page runs inside a window of the program. Fixed at load. */
export const hasBridge: boolean = findBridge() !== null;

/** The argument text of a bridge channel. */
export const bridgeChannelRef = <T>(channel: BridgeChannel): ChannelRef<T> => channel.toJSON() as ChannelRef<T>;
