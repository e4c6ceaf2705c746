/*
 * Streams scan findings as JSON text through a writer the caller owns, without building a tree
 * first. write_items_json opens an array and calls write_scan_item for each finding, which hands
 * the sub-items, the stack and the checkout to the helpers above it. Nothing is stored here, so
 * the order of the calls is the order of the output. A helper that takes a key writes a whole
 * member; one without a key writes only a value, so its caller must have written the key or opened
 * an array.
 */
#include "service/item_json.h"

#include "core/paths.h"
#include "rules/records.h"

#include <cmath>

namespace kestu::service {

namespace {

// An empty list still gives the member, as [], so readers never have to tell a missing list from
// an empty one.
void strings(core::JsonWriter& out, std::string_view key, const std::vector<std::string>& list) {
  out.key(key).begin_array();
  for (const auto& s : list) out.string(s);
  out.end_array();
}

// The key goes out before the test, so an absent text becomes null instead of a missing member. A
// present but empty string stays "".
void optional_string(core::JsonWriter& out, std::string_view key, const std::optional<std::string>& s) {
  out.key(key);
  if (s) {
    out.string(*s);
  } else {
    out.null();
  }
}

void write_sub_item(core::JsonWriter& out, const scanner::ScanSubItem& sub) {
  out.begin_object();
  out.key("id").string(sub.id);
  out.key("path").string(sub.path);
  out.key("bytes").number(sub.bytes);
  rules::write_risk_field(out, sub.risk);
  strings(out, "reasons", sub.reasons);
  optional_string(out, "restore", sub.restore);
  out.end_object();
}

void write_stack(core::JsonWriter& out, const scanner::ItemStack& stack) {
  out.begin_object();
  out.key("summary").string(stack.summary);
  out.key("items").begin_array();
  for (const auto& entry : stack.items) {
    out.begin_object();
    out.key("id").string(entry.id);
    out.key("name").string(entry.name);
    out.key("kind").string(rules::stack_kind_word(entry.kind));
    optional_string(out, "version", entry.version);
    optional_string(out, "installed", entry.installed);
    out.key("evidence").begin_array();
    for (const auto& e : entry.evidence)
      out.begin_object().key("file").string(e.file).key("says").string(e.says).end_object();
    out.end_array();
    out.end_object();
  }
  out.end_array();
  out.key("languages").begin_array();
  for (const auto& share : stack.languages) {
    out.begin_object();
    out.key("name").string(share.name);
    out.key("bytes").number(share.bytes);
    // The key is already out, so both branches must write exactly one value. JSON has no form for
    // NaN or infinity, hence the null.
    out.key("share");
    if (std::isfinite(share.share)) {
      out.real32(share.share);
    } else {
      out.null();
    }
    out.end_object();
  }
  out.end_array();
  strings(out, "packageManagers", stack.packageManagers);
  strings(out, "neverTouched", stack.neverTouched);
  out.end_object();
}

void write_checkout(core::JsonWriter& out, const scanner::Checkout& checkout) {
  out.begin_object();
  out.key("repo").string(core::path_text(checkout.repo));
  out.key("repoPath").string(core::path_text(checkout.repoPath));
  out.key("repoName").string(checkout.repoName);
  optional_string(out, "branch", checkout.branch);
  out.key("linked").boolean(checkout.linked);
  out.end_object();
}

}  // namespace

std::string_view engine_word(scanner::Engine engine) {
  // Indexed by the enumerator's value, 0 for projects up to 4 for files. The words must stay in
  // the enum's order, and a new engine needs its word at the matching place.
  static constexpr std::string_view kWords[] = {"projects", "caches", "system", "apps", "files"};
  return kWords[static_cast<std::size_t>(engine)];
}

void write_engine_field(core::JsonWriter& out, std::string_view key, scanner::Engine engine) {
  out.key(key).string(engine_word(engine));
}

void write_scan_item(core::JsonWriter& out, const scanner::ScanItem& item) {
  out.begin_object();
  out.key("id").string(item.id);
  write_engine_field(out, "engine", item.engine);
  out.key("name").string(item.name);
  out.key("path").string(item.path);
  strings(out, "stacks", item.stacks);
  out.key("lastActiveDays");
  if (item.lastActiveDays) {
    out.number(*item.lastActiveDays);
  } else {
    out.null();
  }
  out.key("activity").begin_array();
  // Widened from the 8-bit type so the level is written as an integer, not taken for a character:
  // 255 comes out as 255.
  for (std::uint8_t level : item.activity) out.number(unsigned{level});
  out.end_array();
  out.key("activityDays").begin_array();
  // Each pair becomes a two-element array, so {19000, 2} is written as [19000,2].
  for (auto [a, b] : item.activityDays) out.begin_array().number(a).number(b).end_array();
  out.end_array();
  out.key("bytes").number(item.bytes);
  rules::write_risk_field(out, item.risk);
  strings(out, "reasons", item.reasons);
  out.key("items").begin_array();
  for (const auto& sub : item.items) write_sub_item(out, sub);
  out.end_array();
  out.key("stack");
  if (item.stack) {
    write_stack(out, *item.stack);
  } else {
    out.null();
  }
  optional_string(out, "icon", item.icon);
  out.key("checkout");
  if (item.checkout) {
    write_checkout(out, *item.checkout);
  } else {
    out.null();
  }
  out.end_object();
}

void write_items_json(core::JsonWriter& out, std::string_view key, std::span<const scanner::ScanItem> items) {
  out.key(key).begin_array();
  for (const auto& item : items) write_scan_item(out, item);
  out.end_array();
}

// Every pointer is dereferenced, so none may be null, and the findings must stay alive until the
// call returns.
void write_items_json(core::JsonWriter& out, std::string_view key, std::span<const scanner::ScanItem* const> items) {
  out.key(key).begin_array();
  for (const auto* item : items) write_scan_item(out, *item);
  out.end_array();
}

}  // namespace kestu::service
