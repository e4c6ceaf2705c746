// The JSON of a finding (ScanItem with its sub-items, stack and checkout), as
// the scan batches, the saved findings and the start-up snapshot carry it.
#pragma once

#include "core/json_writer.h"
#include "scanner/items.h"

#include <span>
#include <string_view>

namespace kestu::service {

// "projects", "caches", "system", "apps", "files".
std::string_view engine_word(scanner::Engine engine);

// Writes the member `key` with the engine's word.
void write_engine_field(core::JsonWriter& out, std::string_view key, scanner::Engine engine);

// Writes one finding as the next value: compact members in the fixed order
// id, engine, name, path, stacks, lastActiveDays, activity, activityDays, bytes,
// risk, reasons, items, stack, icon, checkout; absent values as null; a
// language share in its shortest float form, or null when not finite.
void write_scan_item(core::JsonWriter& out, const scanner::ScanItem& item);

// Writes the member `key` whose value is the array of the findings.
void write_items_json(core::JsonWriter& out, std::string_view key, std::span<const scanner::ScanItem> items);
// The same for findings held elsewhere, given by reference.
void write_items_json(core::JsonWriter& out, std::string_view key, std::span<const scanner::ScanItem* const> items);

}  // namespace kestu::service
