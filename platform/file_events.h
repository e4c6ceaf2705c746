// File-system change events over folder trees, delivered as paths.
//
// A source watches roots recursively from the moment they are added: every
// sub-folder gets a watch of its own, and folders made later get one as they
// appear (what they already hold by then is reported too), so changes deep in
// new trees are not missed. Reads (access events) and errors are never
// reported. When the system drops events (its queue overflowed) the source
// reports every root as needing a full look. When the system's watch limit is
// hit, the source stops adding watches for that root, says so once through
// its note sink, and keeps delivering what the watches it has see.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace kestu::platform {

namespace fs = std::filesystem;

struct FileEvent {
  enum class Kind : std::uint8_t {
    changed,      // `path` was created, written, removed, renamed or had its attributes changed
    rescan_root,  // events were lost: `path` is a watched root, look at all of it again
  };
  Kind kind = Kind::changed;
  fs::path path;  // under the root as it was added (the canonical form the caller gave)
};

// Called on the source's own event thread, one event at a time.
using FileEventHandler = std::function<void(const FileEvent&)>;
// Receives one finished sentence about the source's own trouble (watch limit
// reached, a folder that could not be watched); for the trace. Event thread
// or the thread that adds a root.
using FileEventNote = std::function<void(std::string_view)>;

class FileEventSource {
 public:
  virtual ~FileEventSource() = default;

  // Watches `root` (a folder in canonical form) and every folder below it,
  // without following symbolic links. Fails only when the root itself cannot
  // be watched; sub-folders that cannot be watched are noted and skipped.
  // Blocks while it lists the tree. Call before or after start(); any thread.
  virtual std::expected<void, std::string> add_root(const fs::path& root) = 0;

  // Starts the event thread. Fails when it cannot be started. Call once.
  virtual std::expected<void, std::string> start() = 0;

  // The destructor stops the event thread and waits for it; no handler call
  // runs after it returns. Never destroy the source from inside the handler.
};

// The system's source (inotify on Linux). Fails with the system's reason when
// no source can be made (for example the per-user instance limit).
std::expected<std::unique_ptr<FileEventSource>, std::string> open_file_event_source(FileEventHandler on_event,
                                                                                    FileEventNote on_note);

}  // namespace kestu::platform
