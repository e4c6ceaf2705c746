// The history and settings commands.
#include <fmt/format.h>

#include <system_error>

#include "apply/auto_free.h"
#include "apply/journal.h"
#include "apply/journal_load.h"
#include "commands/bodies.h"
#include "core/files.h"
#include "core/json_writer.h"
#include "service/login_item.h"
#include "service/settings.h"
#include "service/settings_change.h"
#include "service/status.h"

namespace kestu::commands::bodies {

namespace {

// The order must be that of the service::FreeAfter enumerators, because read_free_after casts the
// index: "72h" becomes the value 2.
constexpr std::string_view free_after_words[] = {"manual", "24h", "72h", "7d"};

std::expected<service::FreeAfter, std::string> read_free_after(const core::JsonValue& value) {
  auto index = core::json_word(value, free_after_words);
  if (!index) return std::unexpected(std::move(index.error()));
  return static_cast<service::FreeAfter>(*index);
}

// "~/" and the rest when `path` lies below `home` (by components), else the path.
std::string home_relative(const std::filesystem::path& path, const std::filesystem::path& home) {
  auto p = path.begin();
  for (auto h = home.begin(); h != home.end(); ++h, ++p) {
    if (h->empty()) continue;  // a trailing separator
    // Whole components are compared, so with home "/home/a" the path "/home/ab/x" is returned
    // unchanged, while "/home/a/data" becomes "~/data". The end test comes first because a path
    // shorter than home has no component left to read.
    if (p == path.end() || *p != *h) return path.string();
  }
  std::filesystem::path rest;
  for (; p != path.end(); ++p) rest /= *p;
  return "~/" + rest.string();
}

// `tray_shown`: the desktop shows the tray icon (true without tray actions).
std::string settings_reply(service::ScanService& svc, bool tray_shown) {
  std::uint64_t quarantine_bytes = 0;
  for (const apply::JournalEntry& entry : apply::load_history_sorted(svc.apply)) {
    for (const apply::JournalItem& item : entry.items) {
      // Counted per item, since one entry can hold items in different states; only those still in
      // quarantine take part in the sum.
      if (item.state == apply::ItemState::Quarantined) quarantine_bytes += item.bytes;
    }
  }
  service::Settings settings = service::settings_snapshot(svc);
  std::vector<std::string> unreadable = svc.unreadable.snapshot();
  std::uint64_t rules_total = service::list_rules().size();
  std::error_code ec;
  std::uint64_t index_bytes = std::filesystem::file_size(svc.index_path, ec);
  // On an error file_size returns the largest possible number, so an index that doesn't exist yet
  // must be set to 0 here.
  if (ec) index_bytes = 0;
  std::string data_dir = home_relative(svc.data_dir, svc.home);
  // Reported from the service's roots override, not from the environment.
  bool test_mode = svc.roots_override.has_value();
  service::LoginItemInfo login = svc.login_item.snapshot();

  std::string settings_json;
  service::settings_to_json(settings, settings_json);
  core::JsonWriter out;
  out.begin_object();
  // Inserted as it stands, without quoting, so settings_to_json must have produced one complete
  // JSON value.
  out.key("settings").raw(settings_json);
  out.key("unreadable").begin_array();
  for (const std::string& folder : unreadable) out.string(folder);
  out.end_array();
  out.key("rulesTotal").number(rules_total);
  out.key("quarantineBytes").number(quarantine_bytes);
  out.key("indexBytes").number(index_bytes);
  out.key("dataDir").string(data_dir);
  out.key("testMode").boolean(test_mode);
  out.key("loginItem").begin_object().key("state").string(service::login_item_state_word(login.state));
  out.key("message");
  if (login.message) {
    out.string(*login.message);
  } else {
    out.null();
  }
  out.end_object();
  out.key("trayShown").boolean(tray_shown);
  out.end_object();
  return std::move(out).text();
}

bool tray_shown(const Hooks& hooks) { return hooks.tray == nullptr || hooks.tray->desktop_shows_icons(); }

}  // namespace

Answer history_list(Invocation& call) {
  auto svc = call.svc();
  if (!svc) return std::unexpected(svc.error());
  std::string out;
  apply::journal_entries_to_json(apply::load_history_sorted((*svc)->apply).newest_first(), out);
  return out;
}

Answer history_notice(Invocation& call) {
  auto svc = call.svc();
  if (!svc) return std::unexpected(svc.error());
  std::filesystem::path notice = apply::journal_notice_path((*svc)->apply.journal_path);
  auto text = core::read_regular_file(notice, 1 << 20);
  // When the notice can't be read, the answer is null and the file is left alone.
  if (!text) return std::string(null_json);
  std::error_code ignored;
  // Removed before the text is looked at, so a blank notice goes as well and a later call finds
  // nothing. A failed removal is ignored: the message is still delivered, and the next call would
  // deliver it again.
  std::filesystem::remove(notice, ignored);
  std::string message = trim_blanks(*text);
  if (message.empty()) return std::string(null_json);
  std::string out;
  core::append_json_string(out, message);
  return out;
}

Answer auto_free_preview(Invocation& call) {
  // Arguments are read before the service is asked for, so a wrong word gets its own error even
  // when there is no service.
  auto free_after = call.required("freeAfter", read_free_after);
  if (!free_after) return std::unexpected(free_after.error());
  auto svc = call.svc();
  if (!svc) return std::unexpected(svc.error());
  // The start time comes from the saved settings but the window from the argument, so a choice can
  // be previewed before it is saved. Without a saved start time, 0 is passed on.
  std::uint64_t since =
      (*svc)->settings.with_locked([](const service::Settings& s) { return s.autoFreeSince.value_or(0); });
  std::optional<std::uint64_t> window = service::free_after_window_ms(*free_after);
  // A choice without a window frees nothing by itself, so the history isn't loaded.
  if (!window) return std::string("[]");
  return apply::auto_free_entries_json(
      apply::due_for_auto_free((*svc)->apply, (*svc)->seams.wall_ms(), *window, since));
}

Answer settings_get(Invocation& call) {
  auto svc = call.svc();
  if (!svc) return std::unexpected(svc.error());
  return settings_reply(**svc, tray_shown(call.hooks()));
}

Answer settings_set(Invocation& call) {
  auto settings = call.required("settings", service::read_settings);
  if (!settings) return std::unexpected(settings.error());
  auto free_now = call.required(
      "freeNow", [](const core::JsonValue& v) { return core::json_list(v, core::json_int<std::uint64_t>); });
  if (!free_now) return std::unexpected(free_now.error());
  auto svc = call.svc();
  if (!svc) return std::unexpected(svc.error());
  // A copy, whose shared pointers keep the reactions and the program place alive while the
  // references below are in use.
  Hooks hooks = call.hooks();
  service::SettingsReactions no_reactions;
  service::ProgramPlace unknown_place{.exe = []() -> std::expected<std::filesystem::path, std::string> {
                                        return std::unexpected(std::string("The program's place is not known."));
                                      },
                                      .is_stable = [](const std::filesystem::path&) { return false; }};
  const service::SettingsReactions& reactions = hooks.settings_reactions ? *hooks.settings_reactions : no_reactions;
  const service::ProgramPlace& place = hooks.program_place ? *hooks.program_place : unknown_place;
  if (auto changed = service::change_settings(**svc, std::move(*settings), *free_now, reactions, place); !changed) {
    return std::unexpected(changed.error());
  }
  // Built from the service's state after the change, not from the argument, so it has the form
  // settings_get answers. A failed change returns its error before this.
  return settings_reply(**svc, tray_shown(hooks));
}

}  // namespace kestu::commands::bodies
