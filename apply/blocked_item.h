// An item that was refused or left where it was, with the reason.
#pragma once

#include "core/json_writer.h"

#include <span>
#include <string>

namespace kestu::apply {

// A candidate or plan item that was refused, with the refusal. Also the record
// of the blocked, skipped and failed lists of apply, undo and free.
struct BlockedItem {
  std::string id;
  std::string path;  // the path as shown to the user
  std::string reason;
  friend bool operator==(const BlockedItem&, const BlockedItem&) = default;
};

// Writes the items as a JSON list of {"id","path","reason"} objects. Pure.
void write_blocked_items(core::JsonWriter& writer, std::span<const BlockedItem> items);

}  // namespace kestu::apply
