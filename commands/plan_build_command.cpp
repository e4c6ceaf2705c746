// plan_build: the page's request for a reviewed plan of the findings it ticked.
#include "commands/bodies.h"
#include "service/plan_build.h"

namespace kestu::commands::bodies {

Answer plan_build(Invocation& call) {
  auto ids = call.required("itemIds", [](const core::JsonValue& v) { return core::json_list(v, core::json_string); });
  if (!ids) return std::unexpected(ids.error());
  auto replaces = call.optional("replaces", core::json_int<std::uint64_t>);
  if (!replaces) return std::unexpected(replaces.error());
  auto progress = call.channel("onProgress");
  if (!progress) return std::unexpected(progress.error());
  auto svc = call.svc();
  if (!svc) return std::unexpected(svc.error());

  // The review's ticker and the review itself send on the page's channel; a
  // page that has gone away just misses the messages.
  const service::ProgressSink sink = [channel = *progress](std::string json) { (void)channel.send(json); };
  auto plan = service::plan_build_body(*svc, *ids, *replaces, sink);
  if (!plan) return std::unexpected(plan.error());
  return plan_json(*plan);
}

}  // namespace kestu::commands::bodies
