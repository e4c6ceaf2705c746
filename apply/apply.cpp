/*
 * Carries out a reviewed plan: each item is moved into a quarantine slot, handled by running a
 * tool, or moved to a chosen destination. apply_plan holds the history lock throughout, takes the
 * plan out of the table so it can run only once, picks an unused id and opens a move log in that
 * id's slot folder. Apply then checks each item against its reviewed fingerprint before acting,
 * and collects records and totals. The records end up in the manifest and the journal. A
 * process-wide counter and stop flag let the exit path end the work between items and wait for it.
 */
#include "apply/apply.h"

#include "activity/activity.h"
#include "apply/free.h"
#include "apply/journal.h"
#include "apply/organize.h"
#include "apply/precheck.h"
#include "apply/walk.h"
#include "core/file_write.h"
#include "core/guarded.h"
#include "core/json_writer.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/trace.h"
#include "platform/rename.h"
#include "scanner/list.h"

#include <fmt/format.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>

namespace kestu::apply {

namespace {

// ---- hooks and the exit request ----

core::Guarded<std::shared_ptr<const ApplyTestHooks>> test_hooks;

// Applies in progress, and whether the program is ending.
struct Running {
  // Guards the count and pairs with the condition variable. The stop flag is atomic, so the item
  // loop can read it without this lock.
  std::mutex mutex;
  std::condition_variable idle;
  int applies = 0;
  std::atomic<bool> stop{false};
};

// The static is initialised once even when threads race to it, and since it is never deleted, a
// thread still applying during static destruction finds a valid mutex.
Running& running() {
  static Running* r = new Running;  // lives until the process ends
  return *r;
}

// Counts one apply as running for its lifetime.
class RunningApply {
 public:
  RunningApply() {
    std::lock_guard lock(running().mutex);
    ++running().applies;
  }
  ~RunningApply() {
    std::lock_guard lock(running().mutex);
    // The count changes under the lock, so a waiter cannot miss the step to zero between testing
    // its condition and going to sleep.
    if (--running().applies == 0) running().idle.notify_all();
  }
  // A copy would lower the count at its end without ever having raised it.
  RunningApply(const RunningApply&) = delete;
  RunningApply& operator=(const RunningApply&) = delete;
};

// ---- small helpers ----

bool exists_no_follow(const fs::path& path) {
  // lstat looks at the entry itself, so a symbolic link counts as existing even when its target is
  // gone.
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// The text without white space at either end: ASCII white space and the
// Unicode space characters, UTF-8 encoded.
std::string_view trim_white_space(std::string_view text) {
  // Each entry starts with a lead byte, so in valid UTF-8 a match at the back cannot begin in the
  // middle of another character.
  static constexpr std::array<std::string_view, 19> wide = {
      "\xc2\x85",     "\xc2\xa0",     "\xe1\x9a\x80", "\xe2\x80\x80", "\xe2\x80\x81", "\xe2\x80\x82", "\xe2\x80\x83",
      "\xe2\x80\x84", "\xe2\x80\x85", "\xe2\x80\x86", "\xe2\x80\x87", "\xe2\x80\x88", "\xe2\x80\x89", "\xe2\x80\x8a",
      "\xe2\x80\xa8", "\xe2\x80\xa9", "\xe2\x80\xaf", "\xe2\x81\x9f", "\xe3\x80\x80"};
  // The length of the white space character at the front (or back) of `t`, or 0.
  auto space_at = [](std::string_view t, bool front) -> std::size_t {
    // Reading the front or back of an empty view is undefined. The 0 also ends both trimming loops
    // when the text is nothing but white space.
    if (t.empty()) return 0;
    const char c = front ? t.front() : t.back();
    // The range from tab to carriage return also takes in line feed, vertical tab and form feed.
    if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
    for (const auto& w : wide)
      if (front ? t.starts_with(w) : t.ends_with(w)) return w.size();
    return 0;
  };
  while (const std::size_t n = space_at(text, true)) text.remove_prefix(n);
  while (const std::size_t n = space_at(text, false)) text.remove_suffix(n);
  return text;
}

// Case and surrounding white space do not matter: " Clean " is accepted, while a missing word, an
// empty one or "clean up" is not.
bool typed_word_ok(std::optional<std::string_view> typed) {
  return typed && core::ascii_lower(trim_white_space(*typed)) == "clean";
}

// The first candidate apply id: the clock, or one more than the journal's
// largest id when that is later (an id at the largest value stays there).
std::uint64_t first_apply_id(std::uint64_t at_ms, const std::vector<JournalEntry>& journal) {
  if (journal.empty()) return at_ms;
  const auto largest =
      std::max_element(journal.begin(), journal.end(), [](const auto& a, const auto& b) { return a.id < b.id; })->id;
  // Adding one to the largest value would wrap to 0 and give an id below all the others.
  const std::uint64_t next = largest == std::numeric_limits<std::uint64_t>::max() ? largest : largest + 1;
  // With the clock at 1000 and a largest id of 1500 the answer is 1501; with a largest id of 900
  // it is 1000. Ids therefore keep rising even if the clock was set back.
  return std::max(at_ms, next);
}

// ---- one apply ----

// The state of one apply while it works through its items.
class Apply {
 public:
  Apply(ApplyContext& context, const ApplyTestHooks* hooks, std::uint64_t apply_id, fs::path slot, int log_fd,
        std::uint64_t quarantine_dev, ProcessSnapshot snapshot)
      : context_(context),
        hooks_(hooks),
        apply_id_(apply_id),
        slot_(std::move(slot)),
        log_fd_(log_fd),
        quarantine_dev_(quarantine_dev),
        snapshot_(std::move(snapshot)) {
    summary_.apply_id = apply_id;
  }

  // Does one item and sends its events.
  void item(const PlanItem& item, std::size_t index, std::size_t count, const ApplySink& sink) {
    const auto i = static_cast<std::uint32_t>(index);
    const auto n = static_cast<std::uint32_t>(count);
    // A default expected holds success, so the result depends on the branch below assigning it.
    std::expected<void, std::string> done;
    switch (action_kind(item.action)) {
      case ActionKind::Move:
        done = move(item, index);
        break;
      case ActionKind::Command:
        done = command(item, i, n, sink);
        break;
      case ActionKind::Organize:
        done = organize(item);
        break;
    }
    // A blocked item does not end the apply: its reason goes into the summary and the caller moves
    // on to the next item.
    if (!done) summary_.blocked.push_back({item.id, item.path, done.error()});
    // The closing event is sent for success and failure alike. The done value counts items worked
    // through, not items moved: index 2 of 5 reports 3 of 5. The moved flag is also true for a
    // command that succeeded.
    sink(ApplyEvent{.item_id = item.id,
                    .moved = done.has_value(),
                    .reason = done ? std::nullopt : std::optional(done.error()),
                    .done = i + 1,
                    .total = n,
                    .output = std::nullopt});
  }

  std::vector<JournalItem>& records() { return records_; }
  ApplySummary& summary() { return summary_; }

 private:
  // Fills what the kinds of action have in common. The caller sets the destination, the output or
  // the created folders afterwards, where its action has them.
  JournalItem record_of(const PlanItem& item, ItemState state) const {
    return JournalItem{
        .id = item.id,
        .original = core::path_text(item.real_path),
        .path = item.path,
        .project = item.project,
        .quarantined = "",
        .bytes = item.bytes,
        .risk = item.risk,
        .state = state,
    };
  }

  // Checks the fingerprint, then measures the contents again, and only then picks a destination
  // and touches anything. Any difference from the review blocks the item and leaves it where it
  // is.
  std::expected<void, std::string> move(const PlanItem& item, std::size_t index) {
    auto fingerprint = precheck_item(context_, item, snapshot_);
    if (!fingerprint) return std::unexpected(std::move(fingerprint.error()));
    if (*fingerprint != item.fingerprint) return std::unexpected("Changed since you reviewed it");
    PlanToken token;
    auto walk = remeasure_item(item, fingerprint->dev, fingerprint->is_dir, token);
    if (!walk) return std::unexpected(std::move(walk.error()));
    // The cast limits the comparison to the WalkMeasure part of the new result, which is what the
    // plan item keeps from the review.
    if (static_cast<const WalkMeasure&>(*walk) != item.walk) return std::unexpected("Changed since you reviewed it");

    fs::path slot = slot_;
    // A rename cannot cross file systems, so an item on another device goes into a slot on its own
    // volume.
    if (fingerprint->dev != quarantine_dev_) {
      auto volume = volume_slot_dir(context_, fingerprint->dev, apply_id_);
      if (!volume) return std::unexpected(std::move(volume.error()));
      slot = std::move(*volume);
    }
    const fs::path dest = slot / slot_entry_name(index, item.real_path);
    // Looked at before logging, so an occupied name leaves no line in the move log. The rename
    // below refuses to replace as well, which covers an entry that appears in between.
    if (exists_no_follow(dest)) return std::unexpected("Quarantine slot already used");

    JournalItem record = record_of(item, ItemState::Quarantined);
    record.quarantined = core::path_text(dest);
    // Written before the rename, so an interruption between the two still leaves a note of where
    // the item was going. A line in the log therefore does not prove that the move happened: a
    // failed rename leaves its line behind too.
    if (auto logged = append_move_line(log_fd_, record); !logged)
      return std::unexpected("Couldn't record the move: " + logged.error());
    if (hooks_ && hooks_->before_rename) hooks_->before_rename(index);
    if (auto moved = platform::rename_no_replace(item.real_path, dest); !moved)
      return std::unexpected("Couldn't move: " + scanner::io_error_text(moved.error()));
    // Totals and records change only after the rename has succeeded, so the manifest and journal
    // built from them list completed moves only.
    summary_.moved_bytes += item.bytes;
    ++summary_.moved;
    records_.push_back(std::move(record));
    return {};
  }

  std::expected<void, std::string> command(const PlanItem& item, std::uint32_t i, std::uint32_t n,
                                           const ApplySink& sink) {
    const auto& argv = std::get<CommandAction>(item.action).argv;
    // Here the fingerprint belongs to the tool and not to a file being cleaned, so a tool that was
    // replaced since the review is not run.
    auto tool = check_command(argv, item.code_folder);
    if (!tool) return std::unexpected(std::move(tool.error()));
    if (*tool != item.fingerprint) return std::unexpected("The tool changed since you reviewed it");
    const CommandTimes times = hooks_ && hooks_->command_times ? *hooks_->command_times : CommandTimes{};
    auto run = run_command(
        argv, item.code_folder,
        [&](const std::string& line) {
          // Output lines report i as done, without the added one, because this item is still in
          // progress.
          sink(ApplyEvent{.item_id = item.id, .moved = false, .reason = {}, .done = i, .total = n, .output = line});
        },
        times);
    if (!run) return std::unexpected(std::move(run.error()));
    JournalItem record = record_of(item, ItemState::Ran);
    // The amount the run reports as freed replaces the size in the plan, so the journal and the
    // summary agree.
    record.bytes = run->freed;
    record.output = std::move(run->lines);
    (void)append_move_line(log_fd_, record);  // the command ran either way
    ++summary_.ran;
    summary_.freed_bytes += run->freed;
    records_.push_back(std::move(record));
    return {};
  }

  // Compares the fingerprint but does not measure the contents again as a quarantine move does. It
  // is logged after the move, because the final path and the created folders are known only then.
  std::expected<void, std::string> organize(const PlanItem& item) {
    const fs::path& dest = std::get<OrganizeAction>(item.action).dest;
    auto fingerprint = check_organize(item.real_path, dest, item.code_folder, snapshot_);
    if (!fingerprint) return std::unexpected(std::move(fingerprint.error()));
    if (*fingerprint != item.fingerprint) return std::unexpected("Changed since you reviewed it");
    auto moved = organize_move(item.real_path, dest, item.code_folder);
    if (!moved) return std::unexpected(std::move(moved.error()));
    JournalItem record = record_of(item, ItemState::Moved);
    // For an organized item this field holds the path the move reported, not a place in
    // quarantine.
    record.quarantined = core::path_text(moved->final_path);
    for (const auto& dir : moved->created) record.created_dirs.push_back(core::path_text(dir));
    (void)append_move_line(log_fd_, record);  // the file moved either way
    ++summary_.organized;
    records_.push_back(std::move(record));
    return {};
  }

  ApplyContext& context_;
  // A plain pointer, null when no hooks are set. The snapshot held by apply_plan keeps its target
  // alive.
  const ApplyTestHooks* hooks_;
  std::uint64_t apply_id_;
  // The slot on the quarantine's own device; items from other devices use a volume slot in its
  // place.
  fs::path slot_;
  int log_fd_;
  std::uint64_t quarantine_dev_;
  ProcessSnapshot snapshot_;
  std::vector<JournalItem> records_;
  ApplySummary summary_;
};

}  // namespace

// The index keeps items with the same file name apart: index 7 with /a/cache gives "0007-cache".
// Four digits are a minimum, so index 12345 is written in full. A path that yields no usable name
// becomes "item".
std::string slot_entry_name(std::size_t index, const fs::path& real_path) {
  const auto components = core::path_components(real_path.native());
  std::optional<std::string> name;
  if (!components.empty()) name = core::component_text(fs::path(std::string(components.back())));
  return fmt::format("{:04}-{}", index, name.value_or("item"));
}

// Every key is written each time, with null for a missing reason or output, so the shape of the
// object stays the same for its reader.
std::string apply_event_json(const ApplyEvent& event) {
  core::JsonWriter out;
  out.begin_object();
  out.key("itemId").string(event.item_id);
  out.key("moved").boolean(event.moved);
  out.key("reason");
  event.reason ? out.string(*event.reason) : out.null();
  out.key("done").number(event.done);
  out.key("total").number(event.total);
  out.key("output");
  event.output ? out.string(*event.output) : out.null();
  out.end_object();
  return std::move(out).text();
}

// Creates the volume's quarantine folder and the slot inside it where they are missing, then
// checks both, whether they were just made or already there.
std::expected<fs::path, std::string> volume_slot_dir(const ApplyContext& context, std::uint64_t dev,
                                                     std::uint64_t apply_id) {
  auto volume = volume_quarantine_dir(context, dev);
  if (!volume) return std::unexpected(std::move(volume.error()));
  auto make = [](const fs::path& dir) -> std::expected<bool, std::string> {
    // False means that something with this name is already there, whatever its type; the check
    // further down decides whether it can be used.
    if (exists_no_follow(dir)) return false;
    if (::mkdir(dir.c_str(), 0700) != 0)
      return std::unexpected("Quarantine unavailable on that disk: " + scanner::io_error_text(errno));
    return true;
  };
  if (auto made = make(*volume); !made) return std::unexpected(std::move(made.error()));
  const fs::path slot = *volume / std::to_string(apply_id);
  auto made = make(slot);
  if (!made) return std::unexpected(std::move(made.error()));
  // The note is written only into a slot made by this call, so later items of the same apply do
  // not write it again.
  if (*made) std::ofstream(slot / kVolumeSlotNoteName, std::ios::binary) << kVolumeSlotNote;  // failure ignored

  auto plain_on_device = [&](const fs::path& dir) {
    struct stat st;
    // lstat comes first because stat would follow a symbolic link and report its target as a
    // folder. The device must match as well, or the rename into the slot would fail.
    return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ::stat(dir.c_str(), &st) == 0 &&
           static_cast<std::uint64_t>(st.st_dev) == dev;
  };
  if (!plain_on_device(*volume) || !plain_on_device(slot))
    return std::unexpected("Quarantine folder on that disk is not a plain folder");
  return slot;
}

std::expected<ApplySummary, std::string> apply_plan(ApplyContext& context, std::uint64_t plan_id,
                                                    std::string_view plan_hash, std::optional<std::string_view> typed,
                                                    const ApplySink& sink) {
  // Declared first and so destroyed last: the exit path sees this apply as running until the log
  // is closed and the history lock is released.
  RunningApply counted;
  const auto hooks = test_hooks.snapshot();
  const NowMs now_ms = hooks && hooks->now_ms ? hooks->now_ms : NowMs(activity::now_ms);

  // 1-2: the history, under its lock for the whole call.
  std::lock_guard history(context.history_lock);
  // Loaded before the plan is taken, so an unreadable journal leaves the plan in the table for
  // another try.
  auto journal = load_journal(context, now_ms);
  if (!journal) return std::unexpected(std::move(journal.error()));

  // 3: the plan, taken out of the table.
  auto taken = context.plans_table.with_locked([&](auto& table) -> std::expected<ReviewedPlan, std::string> {
    // A failed check returns before the erase, so a wrong word can be corrected and the same plan
    // sent again.
    const auto it = table.find(plan_id);
    if (it == table.end()) return std::unexpected("This plan expired or Settings changed. Review again.");
    if (it->second.hash != plan_hash) return std::unexpected("This plan changed. Review again.");
    if (it->second.needsTyped && !typed_word_ok(typed)) return std::unexpected("Type clean to include Careful items.");
    ReviewedPlan plan = std::move(it->second);
    // Erased under the table's lock, so of two calls with the same id only one gets the plan and
    // the other is told that it expired.
    table.erase(it);
    return plan;
  });
  if (!taken) return std::unexpected(std::move(taken.error()));
  const std::vector<PlanItem>& items = taken->items;

  // 4: a new apply id, past every id in the journal and every slot folder.
  const std::uint64_t at_ms = now_ms();
  std::uint64_t apply_id = first_apply_id(at_ms, *journal);
  // A slot folder can exist without a journal entry. If 1000 and 1001 are taken, an id of 1000
  // moves on to 1002.
  while (exists_no_follow(context.quarantine_root / std::to_string(apply_id))) {
    // Stops at the largest value, since one more step would wrap to 0.
    if (apply_id == std::numeric_limits<std::uint64_t>::max())
      return std::unexpected("Quarantine unavailable: " + scanner::io_error_text(EOVERFLOW));
    ++apply_id;
  }

  // 5-6: the slot folder and its write-ahead log.
  const fs::path slot = context.quarantine_root / std::to_string(apply_id);
  if (auto made = core::make_private_folders(slot); !made)
    return std::unexpected("Quarantine unavailable: " + scanner::io_error_text(made.error()));
  const fs::path log_path = slot / "moves.jsonl";
  // O_EXCL insists on a new file, so lines from another apply cannot be mixed in. O_CLOEXEC closes
  // the descriptor in a program started through exec, such as an item's tool.
  const int log_fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600);
  if (log_fd < 0) return std::unexpected("Quarantine unavailable: " + scanner::io_error_text(errno));
  // Closes the descriptor on each way out from here, including the early error returns.
  struct LogCloser {
    int fd;
    ~LogCloser() { ::close(fd); }
  } closer{log_fd};

  // 7-8: one process snapshot for every check; the quarantine's device.
  ProcessSnapshot snapshot = process_snapshot();
  struct stat quarantine;
  if (::stat(context.quarantine_root.c_str(), &quarantine) != 0)
    return std::unexpected("Quarantine unavailable: " + scanner::io_error_text(errno));

  // 9: the items.
  Apply apply(context, hooks.get(), apply_id, slot, log_fd, quarantine.st_dev, std::move(snapshot));
  for (std::size_t index = 0; index < items.size(); ++index) {
    // Checked between items only, so an item that has begun is finished. Those not reached get no
    // event and are not listed as blocked.
    if (running().stop.load()) break;  // the program is ending: record what is done
    apply.item(items[index], index, items.size(), sink);
    if (hooks && hooks->after_item) hooks->after_item(index);
  }

  // 10: the manifest and the journal.
  const auto& records = apply.records();
  // Stays true when no manifest is needed, so the log is then removed as well.
  bool manifest_saved = true;
  if (!records.empty()) {
    JournalEntry entry{.id = apply_id, .at_ms = at_ms, .items = records};
    // Commands and organized files leave nothing in the slot, so only quarantined items call for a
    // manifest there.
    if (apply.summary().moved > 0) {
      // The journal is the record; without a manifest, the move log stays as
      // the slot's own record, should the journal be lost.
      if (auto written = write_manifest(slot / "manifest.json", entry); !written) {
        manifest_saved = false;
        core::tracef("apply {}: manifest not saved ({}); moves.jsonl kept", apply_id, written.error());
      }
    }
    journal->push_back(std::move(entry));
    // A failure returns before the clean-up below, so the move log and the slot stay on disk
    // beside the items already moved.
    if (auto saved = write_journal(context.journal_path, *journal); !saved)
      return std::unexpected("Journal not saved: " + saved.error());
  }

  // 11: the log is no longer needed once the manifest is there; an empty
  // slot folder goes.
  if (manifest_saved) ::unlink(log_path.c_str());
  // rmdir removes only an empty folder, so anything left inside keeps the slot in place.
  if (apply.summary().moved == 0) ::rmdir(slot.c_str());

  // 12: volume slot folders left with nothing but their note.
  for (const auto& item : items) {
    // Items on the quarantine's own device never used a volume slot. The reviewed device number
    // can be used here, since an item whose fingerprint differs is blocked before a volume slot is
    // made for it.
    if (item.fingerprint.dev == static_cast<std::uint64_t>(quarantine.st_dev)) continue;
    if (const auto volume = volume_quarantine_dir(context, item.fingerprint.dev))
      remove_volume_slot(*volume / std::to_string(apply_id) / kVolumeSlotNoteName);
  }

  return std::move(apply.summary());
}

// Sets the flag and returns without waiting. The flag stays set, so an apply that starts later
// also stops before its first item.
void request_apply_stop() { running().stop.store(true); }

bool apply_stop_requested() { return running().stop.load(); }

// Returns at once when nothing is running. It does not ask for a stop, so a running apply may work
// through all its items first.
void wait_until_no_apply_runs() {
  auto& r = running();
  std::unique_lock lock(r.mutex);
  r.idle.wait(lock, [&] { return r.applies == 0; });
}

bool stop_applies_for_exit() {
  auto& r = running();
  std::unique_lock lock(r.mutex);
  // Asked and looked at under one lock: an apply that ends right after the
  // stop is still seen as running.
  r.stop.store(true);
  // Read before the wait, because the count is zero afterwards and could no longer tell whether an
  // apply had been interrupted.
  const bool was_running = r.applies != 0;
  r.idle.wait(lock, [&] { return r.applies == 0; });
  return was_running;
}

// An apply in progress keeps the hooks it took at its start; the new ones count from the next
// apply. Clearing the stop flag lets a test run applies again after one that asked for a stop.
void set_apply_hooks_for_testing(std::optional<ApplyTestHooks> hooks) {
  test_hooks.set(hooks ? std::make_shared<const ApplyTestHooks>(std::move(*hooks)) : nullptr);
  running().stop.store(false);
}

}  // namespace kestu::apply
