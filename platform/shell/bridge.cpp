/*
 * Holds the page script as one string constant. In it, invoke carries calls out through the
 * message handler and listen builds on invoke; deliver and event bring native messages in and find
 * their receivers by number in the channels and listeners maps. The script stops early when its
 * global already exists or the handler is absent, so a second run keeps the first run's maps. A
 * listener is recorded before its call is sent, so an event that overtakes the reply still finds
 * its handler, and a refused call removes the entry again.
 */
#include "platform/shell/bridge.h"

namespace kestu::platform::shell {

namespace {

// Messages to the native side are {cmd, args}, args as JSON text. Replies are
// one string: "1" + the reply's JSON, or "0" + the failure text. Channel
// batches arrive as deliver(id, [[index, jsonText], ...], end) where end is
// the number of messages sent when the channel ended, else -1; events as
// event(name, [handlerId, ...], jsonText).
constexpr std::string_view source = R"js((() => {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__KESTU_IPC__')) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const port = handlers && handlers.kestu;
  if (!port) return;
  const post = port.postMessage.bind(port);
  const raise = (error) => { setTimeout(() => { throw error; }, 0); };
  const text = (error) => (error && typeof error === 'object' && 'message' in error) ? String(error.message) : String(error);

  const invoke = (cmd, args) => {
    let body;
    try {
      body = JSON.stringify(args === undefined ? {} : args);
    } catch (error) {
      return Promise.reject(text(error));
    }
    return post({cmd: String(cmd), args: body === undefined ? 'null' : body}).then(
      (reply) => {
        if (typeof reply !== 'string' || reply.length === 0) throw 'The native side gave no answer.';
        if (reply[0] === '1') return JSON.parse(reply.slice(1));
        throw reply.slice(1);
      },
      (error) => { throw text(error); });
  };

  const channels = new Map();
  let nextChannel = 1;
  class Channel {
    constructor(onmessage) {
      this.id = nextChannel++;
      this.onmessage = typeof onmessage === 'function' ? onmessage : () => {};
      channels.set(this.id, {channel: this, next: 0, held: new Map(), end: -1});
    }
    toJSON() { return '__CHANNEL__:' + this.id; }
  }
  const deliver = (id, batch, end) => {
    const state = channels.get(id);
    if (!state) return;
    for (const [index, message] of batch) state.held.set(index, message);
    if (end >= 0) state.end = end;
    while (state.held.has(state.next)) {
      const message = state.held.get(state.next);
      state.held.delete(state.next);
      state.next += 1;
      try {
        state.channel.onmessage(JSON.parse(message));
      } catch (error) {
        raise(error);
      }
    }
    if (state.end >= 0 && state.next >= state.end) channels.delete(id);
  };

  const listeners = new Map();
  let nextListener = 1;
  const listen = async (event, handler) => {
    const id = nextListener++;
    listeners.set(id, {event: String(event), handler});
    try {
      await invoke('plugin:event|listen', {event: String(event), target: {kind: 'Any'}, handler: id});
    } catch (error) {
      listeners.delete(id);
      throw error;
    }
    return () => {
      if (!listeners.delete(id)) return Promise.resolve();
      return invoke('plugin:event|unlisten', {event: String(event), eventId: id});
    };
  };
  const event = (name, ids, message) => {
    let payload;
    try {
      payload = JSON.parse(message);
    } catch (error) {
      raise(error);
      return;
    }
    for (const id of ids) {
      const entry = listeners.get(id);
      if (!entry || entry.event !== name) continue;
      try {
        entry.handler({event: name, id, payload});
      } catch (error) {
        raise(error);
      }
    }
  };

  const startDragging = () => invoke('plugin:window|start_dragging', {});

  Object.defineProperty(window, '__KESTU_IPC__', {
    value: Object.freeze({invoke, Channel, listen, startDragging, deliver, event}),
    enumerable: false, configurable: false, writable: false,
  });
})();
)js";

}  // namespace

// The script orders channel messages by index: if 1 and 2 arrive first, they are held until 0
// comes, then all three are handed on in turn. next moves on before the handler runs, so a handler
// that throws does not block the following message. An end of 3 that arrives when only 0 and 1
// were delivered keeps the channel registered until 2 has been handed on.
std::string_view bridge_script() { return source; }

}  // namespace kestu::platform::shell
