// The page-side bridge: a script the shell injects at document start into
// every bundle page (top frame only). Pages detect the shell by this global,
// never by `window.webkit`.
//
// window.__KESTU_IPC__ (frozen, not writable, not configurable):
//
//   invoke(cmd, args) -> Promise
//       Calls a command. `args` (default {}) is sent as JSON; channel objects
//       in it are written as "__CHANNEL__:" + id. Resolves with the reply's
//       parsed JSON value; rejects with the failure text exactly (a string),
//       e.g. "Command tray_action not allowed by ACL".
//
//   new Channel(onmessage?) -> { id, onmessage, toJSON() }
//       A channel to pass as a command argument. Each message the native side
//       sends reaches `onmessage` once, as a parsed JSON value, in the order
//       sent (messages that arrive early are held back). A throwing handler
//       does not stop later messages; the error is raised again outside the
//       delivery. The registration is dropped after the native side ends the
//       channel and its last message was delivered.
//
//   listen(event, handler) -> Promise<unlisten>
//       Registers `handler` through the checked call "plugin:event|listen"
//       ({event, target: {kind: "Any"}, handler: id}); the handler gets
//       {event, id, payload}. The promise rejects with the refusal text when the
//       window may not listen. `unlisten()` calls "plugin:event|unlisten"
//       ({event, eventId}).
//
//   startDragging() -> Promise
//       Starts moving the window with the pointer ("plugin:window|start_dragging").
//
//   deliver(...), event(...)
//       Used by the shell to deliver channel messages and events; pages do not
//       call them.
#pragma once

#include <string_view>

namespace kestu::platform::shell {

// Name of the global the bridge defines, and of the WebKit script message
// handler it posts to.
inline constexpr std::string_view bridge_global = "__KESTU_IPC__";
inline constexpr std::string_view message_handler_name = "kestu";

// The bridge script's source.
std::string_view bridge_script();

}  // namespace kestu::platform::shell
