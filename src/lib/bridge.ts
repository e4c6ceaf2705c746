/**
 * The page's contract with the window shell's bridge.
 *
 * In a window of the program the shell injects, at document start and before
 * any page script, one global object named `__KESTU_BRIDGE__` (BRIDGE_GLOBAL).
 * Its presence alone decides that the page talks to the native side; an
 * ordinary browser has no such global and the page runs on the browser mock.
 * (`window.webkit` is never looked at: a failed detection must not quietly
 * show demo data inside the program.)
 *
 * The shell provides:
 *   invoke(command, args) -> Promise
 *     `command` is a program command (`scan_start`) or a shell facility
 *     ("plugin:event|listen"); `args` is a plain object that the shell sends as
 *     JSON. The promise resolves with the parsed JSON reply and rejects with the
 *     failure's text exactly as the native side wrote it (a string).
 *
 * The page installs on the same object, before it makes its first call:
 *   receive(id, index, message)
 *     called by the shell for each message sent on channel `id`; `index`
 *     counts that channel's messages from 0 in the order the native side sent
 *     them; `message` is the parsed JSON value.
 *   close(id, count)
 *     called by the shell when the native side ends channel `id` after
 *     `count` messages; the page drops the channel once all are delivered.
 *
 * A channel travels in an argument object as the text "__CHANNEL__:" + id.
 * Events use channels too: "plugin:event|listen" takes
 *   { event, target: { kind: "Any" }, handler: "__CHANNEL__:<id>" }
 * and answers an event id; each event arrives on that channel as
 *   { event, id, payload }
 * and "plugin:event|unlisten" takes { event, eventId }.
 */

export const BRIDGE_GLOBAL = '__KESTU_BRIDGE__';

export interface KestuBridge {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  receive?: (id: number, index: number, message: unknown) => void;
  close?: (id: number, count: number) => void;
}

/** The bridge object when the global holds one, else null. */
export function findBridge(scope: unknown = typeof window === 'undefined' ? undefined : window): KestuBridge | null {
  if (scope === null || typeof scope !== 'object') return null;
  const candidate = (scope as Record<string, unknown>)[BRIDGE_GLOBAL];
  if (candidate === null || typeof candidate !== 'object') return null;
  return typeof (candidate as KestuBridge).invoke === 'function' ? (candidate as KestuBridge) : null;
}

/** True when the page runs inside a window of the program. Fixed at load. */
export const hasBridge: boolean = findBridge() !== null;
