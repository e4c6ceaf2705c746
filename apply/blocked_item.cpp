/*
 * Writes refused items into the caller's JSON writer as one array, `[]` when there are none; the
 * caller writes any key first.
 */
#include "apply/blocked_item.h"

namespace kestu::apply {

void write_blocked_items(core::JsonWriter& writer, std::span<const BlockedItem> items) {
  writer.begin_array();
  for (const BlockedItem& item : items) {
    writer.begin_object();
    writer.key("id").string(item.id);
    writer.key("path").string(item.path);
    writer.key("reason").string(item.reason);
    writer.end_object();
  }
  writer.end_array();
}

}  // namespace kestu::apply
