// The quick commands of the scan service and the update, tray and folder
// commands.
#include <fmt/format.h>

#include <array>
#include <string_view>

#include "commands/bodies.h"
#include "commands/commands.h"
#include "core/json_writer.h"
#include "core/trace.h"
#include "service/history.h"
#include "service/index_file.h"
#include "service/lifecycle.h"
#include "service/status.h"

namespace kestu::commands::bodies {

namespace {

// Adapts a shell Channel to the service's BatchChannel interface, so scan code can send batches
// without knowing the window side. It owns the channel it wraps.
class ShellBatchChannel final : public service::BatchChannel {
 public:
  explicit ShellBatchChannel(Channel channel) : channel_(std::move(channel)) {}
  std::uint32_t id() const override { return static_cast<std::uint32_t>(channel_.id()); }
  // The channel's error text is dropped here: a caller of send learns that a message failed, not
  // why.
  bool send(std::string message) override { return channel_.send(message).has_value(); }

 private:
  Channel channel_;
};

}  // namespace

// Cuts blanks at both ends and keeps those inside. For " \ta b\n" the first non-blank is at 2 and
// the last at 4, so 4 - 2 + 1 = 3 characters remain: "a b".
std::string trim_blanks(std::string_view text) {
  constexpr std::string_view blanks = " \t\n\r\f\v";
  auto first = text.find_first_not_of(blanks);
  // Empty or all-blank text must leave here, since substr throws when its start lies past the end.
  // Past this check the search from the back surely finds a character too.
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(blanks) - first + 1));
}

std::shared_ptr<service::BatchChannel> batch_channel_of(Channel channel) {
  return std::make_shared<ShellBatchChannel>(std::move(channel));
}

Answer unavailable(Invocation&) { return std::unexpected(std::string(unavailable_text)); }

Answer ui_ready(Invocation&) {
  core::trace("ui ready (first frame painted)");
  return std::string(null_json);
}

Answer index_load(Invocation& call) {
  auto svc = call.svc();
  if (!svc) return std::unexpected(svc.error());
  return service::load_index_json(**svc);
}

// Scope, channel and service are all checked before the batch slot changes, so a refused call
// leaves the slot as it was. The first failing check supplies the error.
Answer scan_start(Invocation& call) {
  auto scope = call.required("scope", service::read_scan_scope);
  if (!scope) return std::unexpected(scope.error());
  auto channel = call.channel("onBatch");
  if (!channel) return std::unexpected(channel.error());
  auto svc = call.svc();
  if (!svc) return std::unexpected(svc.error());
  // The same channel goes to the service's slot and to start_scan; the slot is set first, so it
  // already holds this window's channel when the scan starts.
  auto batches = batch_channel_of(std::move(*channel));
  (*svc)->batch_slot.set(batches);
  // A scope that doesn't say who started it counts as a launch scan.
  const service::Trigger trigger = scope->startedBy.value_or(service::Trigger::launch);
  return fmt::format("{}", service::start_scan(*svc, *scope, std::move(batches), trigger));
}

// Puts this window's channel in the slot without starting a scan, and answers with the service's
// current scan id.
Answer scan_attach(Invocation& call) {
  auto channel = call.channel("onBatch");
  if (!channel) return std::unexpected(channel.error());
  auto svc = call.svc();
  if (!svc) return std::unexpected(svc.error());
  (*svc)->batch_slot.set(batch_channel_of(std::move(*channel)));
  core::trace("window attached to this run's list (no scan)");
  return fmt::format("{}", (*svc)->scan_id.load());
}

// Answers null for every id that reads as a number, so the caller can't tell from the answer
// whether a scan was stopped.
Answer scan_cancel(Invocation& call) {
  auto id = call.required("id", core::json_int<std::uint64_t>);
  if (!id) return std::unexpected(id.error());
  auto svc = call.svc();
  if (!svc) return std::unexpected(svc.error());
  service::scan_cancel(**svc, *id);
  return std::string(null_json);
}

Answer scan_history(Invocation& call) {
  auto svc = call.svc();
  if (!svc) return std::unexpected(svc.error());
  core::JsonWriter out;
  out.begin_array();
  // With no records the loop adds nothing and the answer is an empty array, not an error.
  for (const service::ScanRecord& record : service::read_scan_history((*svc)->history.path)) {
    service::scan_record_to_json(record, out);
  }
  out.end_array();
  return std::move(out).text();
}

Answer tray_summary(Invocation& call) {
  auto svc = call.svc();
  if (!svc) return std::unexpected(svc.error());
  core::JsonWriter out;
  service::tray_summary_serialize(service::status_snapshot(**svc), out);
  return std::move(out).text();
}

Answer rules_list(Invocation& call) {
  auto svc = call.svc();
  if (!svc) return std::unexpected(svc.error());
  return service::rule_rows_json(service::list_rules());
}

Answer reports_info(Invocation& call) {
  auto svc = call.svc();
  if (!svc) return std::unexpected(svc.error());
  const service::ReportsStateHolder& holder = *(*svc)->reports;
  // Whole days since the epoch, as a day has 86,400,000 ms: a clock at 172,800,001 ms gives day 2.
  std::uint64_t today = (*svc)->seams.wall_ms() / 86'400'000;
  // All the state fields below come from this one copy, so they belong to the same moment.
  service::ReportsState state = holder.state.snapshot();
  core::JsonWriter out;
  out.begin_object();
  out.key("hasInstall").boolean(state.install.has_value());
  // The stored count holds only for its own day. With 3 sent on day 2, a call on day 3 answers 0,
  // and the stored state is not reset here.
  out.key("sentToday").number(std::uint64_t{state.day == today ? state.sent_today : 0});
  out.key("lastSentMs");
  // Null tells "nothing sent yet" apart from a time of 0.
  if (state.last_sent_ms) {
    out.number(*state.last_sent_ms);
  } else {
    out.null();
  }
  out.key("lastFailed").boolean(state.last_failed);
  out.key("canSend").boolean(holder.can_send);
  out.end_object();
  return std::move(out).text();
}

Answer update_get(Invocation& call) {
  auto upd = call.upd();
  if (!upd) return std::unexpected(upd.error());
  return updates::update_info_serialize((*upd)->update_info());
}

Answer update_check(Invocation& call) {
  auto upd = call.upd();
  if (!upd) return std::unexpected(upd.error());
  return updates::update_info_serialize((*upd)->update_check_run(updates::CheckMode::user));
}

Answer update_install(Invocation& call) {
  auto upd = call.upd();
  if (!upd) return std::unexpected(upd.error());
  auto done = (*upd)->install_and_restart(updates::RestartRequest::normal);
  // Only the problem's message reaches the caller; its other fields are dropped.
  if (!done) return std::unexpected(done.error().message);
  return std::string(null_json);
}

Answer tray_action(Invocation& call) {
  // The action is read before the tray is looked up, so a malformed action gets its own error even
  // where there is no tray.
  auto action = call.required("action", tray::tray_action_deserialize);
  if (!action) return std::unexpected(action.error());
  auto tray = call.hooks().tray;
  if (!tray) return std::unexpected(std::string(unavailable_text));
  // A null answer means only that the tray accepted the action.
  if (auto posted = tray->post(*action); !posted) return std::unexpected(posted.error());
  return std::string(null_json);
}

Answer folder_pick(Invocation& call) {
  auto picker = call.hooks().folders;
  // A missing picker and a pick that yields no folder end the same way, in a null answer and not
  // an error.
  std::optional<std::string> folder = picker ? picker->pick_folder() : std::nullopt;
  if (!folder) return std::string(null_json);
  std::string out;
  core::append_json_string(out, *folder);
  return out;
}

}  // namespace kestu::commands::bodies
