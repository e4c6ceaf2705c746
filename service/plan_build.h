// Plan building: the review behind the page's plan request. The chosen
// finding ids become candidate plan items, plan preparation checks and
// measures them while a ticker streams progress, and the reviewed plan is
// answered. A newer review cancels an older one still running.
#pragma once

#include "apply/blocked_item.h"
#include "apply/plan.h"
#include "service/service.h"

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestu::service {

// The report category of a refusal: the first row whose text the refusal
// starts with.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 31> REFUSAL_CATEGORIES = {{
    {"Not found in the last scan", "not_in_scan"},
    {"Outside your code folders", "outside_area"},
    {"Another disk is mounted inside", "mount_inside"},
    {"Protected: never offered", "protected"},
    {"Path has . or .. in it", "bad_path"},
    {"Excluded in Settings", "excluded"},
    {"Never touched", "never_touched"},
    {"Already gone", "gone"},
    {"On another disk", "other_disk"},
    {"Kestu can't move this without admin rights", "needs_admin"},
    {"Quit ", "app_open"},
    {"In use by ", "in_use"},
    {"In use: ", "in_use"},
    {"A program is working in this project folder", "in_use"},
    {"Windows would not move it", "in_use"},
    {"A name Windows reserves", "bad_path"},
    {"Changed since you reviewed it", "changed"},
    {"The tool changed since you reviewed it", "tool_changed"},
    {"Tool not found", "tool_missing"},
    {"Couldn't read inside it", "unreadable"},
    {"Couldn't move", "move_failed"},
    {"Couldn't record the move", "move_failed"},
    {"Changed in the last 10 minutes", "recent_change"},
    {"The folder is a link", "organizer"},
    {"Not a loose file in this folder", "organizer"},
    {"Destination ", "organizer"},
    {"Only files are organized", "organizer"},
    {"No free name", "organizer"},
    {"Quarantine ", "quarantine"},
    {"Stopped after ", "command_failed"},
    {"Couldn't start", "command_failed"},
}};

// The category of a refusal text: REFUSAL_CATEGORIES, else the first of
// " is running in this project", " is running" (in_use), " exited with code "
// (command_failed) that it contains, else "other". Pure.
std::string_view refusal_category(std::string_view reason);

// Adds 1 under the category of each item's reason. Pure.
void count_refusals(std::map<std::string, std::uint64_t>& refused, std::span<const apply::BlockedItem> blocked);

// Receives one PlanProgress as JSON; failures are the sink's own business.
using ProgressSink = std::function<void(std::string)>;

// The review: removes the plan `replaces` names (even when refused), refuses
// with "Still scanning. …" unless the findings are those of a scan finished in
// this process under the current scan area, builds the candidates, runs
// prepare_plan with a ticker sending progress every 50 ms and a last message,
// and counts the review in the report tally when reports are on. Fails with
// "A newer review replaced this one. Review again." when a newer review
// cancelled it. Blocks for the whole review; a blocking worker.
std::expected<apply::Plan, std::string> plan_build_body(const std::shared_ptr<ScanService>& svc,
                                                        const std::vector<std::string>& ids,
                                                        std::optional<std::uint64_t> replaces,
                                                        const ProgressSink& progress);

}  // namespace kestu::service
