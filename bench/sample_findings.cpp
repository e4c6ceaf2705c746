/*
 * Builds benchmark input from loop counters alone, with no clock, randomness or disk access, so
 * runs with the same count work on equal data.
 */
#include "bench/sample_findings.h"

#include <string>

namespace kestu::bench {

std::vector<scanner::ScanItem> sample_findings(int count) {
  std::vector<scanner::ScanItem> items;
  // The count must not be negative: the cast would turn -1 into a huge size and reserve would
  // throw.
  items.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    scanner::ScanItem item;
    // Integer division puts ten projects under each client folder: i = 25 gives
    // client-2/project-25. The unique i keeps ids distinct.
    const std::string folder = "/Users/ada/Code/client-" + std::to_string(i / 10) + "/project-" + std::to_string(i);
    item.id = "proj:" + folder;
    item.engine = scanner::Engine::projects;
    item.name = "project-" + std::to_string(i);
    item.path = "~/Code/client-" + std::to_string(i / 10) + "/project-" + std::to_string(i);
    item.stacks = {"node", "react", "typescript"};
    item.lastActiveDays = static_cast<std::uint32_t>(i % 400);
    // One value fills all 26 slots, from 0 to 6; every seventh finding, starting with i = 0, is
    // all zeros.
    item.activity.assign(26, static_cast<std::uint8_t>(i % 7));
    item.activityDays = {{19000, 3}, {19010, 1}, {19200, 9}};
    item.risk = rules::Risk::YourCall;
    item.reasons = {"Not touched in 120 days", "Rebuilt by npm install"};
    for (int j = 0; j < 10; ++j) {
      const std::string sub = folder + "/packages/part-" + std::to_string(j) + "/node_modules";
      // The 10 in substr is the length of the home prefix in folder; change both together, or the
      // "~" path comes out wrong. Parts 0, 3, 6 and 9 are Safe, the other six YourCall.
      item.items.push_back({.id = sub,
                            .path = "~" + sub.substr(10),
                            .bytes = 123'456'789ull + static_cast<std::uint64_t>(j),
                            .risk = j % 3 == 0 ? rules::Risk::Safe : rules::Risk::YourCall,
                            .reasons = {"Dependencies", "npm install brings them back"},
                            .restore = "npm install"});
      // Keeps the finding's total equal to the sum of its parts: ten of them add 1,234,567,935
      // bytes.
      item.bytes += item.items.back().bytes;
    }
    scanner::ItemStack stack;
    stack.summary = "React app in TypeScript";
    stack.items = {{.id = "react",
                    .name = "React",
                    .kind = rules::StackKind::Framework,
                    .version = "18.2.0",
                    .installed = "18.2.0",
                    .evidence = {{"package.json", "react ^18.2.0"}}}};
    stack.languages = {{"TypeScript", 900'000, 0.9f}, {"Other", 100'000, 0.1f}};
    stack.packageManagers = {"npm"};
    stack.neverTouched = {"src/", ".env"};
    item.stack = std::move(stack);
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace kestu::bench
