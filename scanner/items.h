// The finding groups every engine hands to the scan service.
#pragma once

#include "rules/risk.h"
#include "scanner/item_parts.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestu::scanner {

// The engine that found a group; stored as one byte.
enum class Engine : std::uint8_t { projects = 0, caches = 1, system = 2, apps = 3, files = 4 };

// One item of a finding group.
struct ScanSubItem {
  std::string id;    // the full path as text, or "cmd:..." for an item that runs a tool
  std::string path;  // shown to the user
  std::uint64_t bytes = 0;
  rules::Risk risk = rules::Risk::Safe;
  std::vector<std::string> reasons;
  std::optional<std::string> restore;  // a command

  bool operator==(const ScanSubItem&) const = default;
};

// One finding group, made by an engine and owned by the scan service from then on.
struct ScanItem {
  std::string id;
  Engine engine = Engine::projects;
  std::string name;
  std::string path;                 // shown to the user
  std::vector<std::string> stacks;  // chips
  std::optional<std::uint32_t> lastActiveDays;
  std::vector<std::uint8_t> activity;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> activityDays;  // day number, count
  std::uint64_t bytes = 0;
  rules::Risk risk = rules::Risk::Safe;
  std::vector<std::string> reasons;
  std::vector<ScanSubItem> items;
  std::optional<ItemStack> stack;
  std::optional<std::string> icon;
  std::optional<Checkout> checkout;

  bool operator==(const ScanItem&) const = default;
};

}  // namespace kestu::scanner
