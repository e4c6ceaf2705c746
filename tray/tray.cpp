// The menu-bar item, its refresh loop, the panel and the tray actions.
#include "tray/tray.h"

#include <fmt/format.h>

#include "core/trace.h"
#include "platform/platform_word.h"
#include "service/batch.h"
#include "service/lifecycle.h"
#include "service/settings.h"
#include "service/status.h"

namespace kestu::tray {

namespace {

constexpr std::string_view kMain = "main";
constexpr std::string_view kTrayPanel = "panel";
// The longest sleep without a poke. Texts such as "Scanned 1 min ago" change with the clock alone,
// so the item needs a turn even when the service has nothing to report.
constexpr auto kRefreshEvery = std::chrono::seconds(60);
constexpr auto kCoalesce = std::chrono::milliseconds(200);
// How long a hidden panel is kept. A click within this time only moves and shows the window; after
// it the panel has to be built again.
constexpr auto kDestroyAfter = std::chrono::seconds(30);
// A press this soon after a focus-loss close is taken as the press that caused the close.
constexpr auto kJustClosed = std::chrono::milliseconds(100);
// 30 minutes in milliseconds. The comparison is strict, so findings exactly 30 minutes old are not
// yet stale by age.
constexpr std::uint64_t kStaleAfterMs = 1'800'000;

// Answers 0 when the clock readings are equal or reversed, because a negative count would wrap to
// a huge unsigned number.
std::uint64_t ms_since(Instant then, Instant now) {
  return now > then
             ? static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - then).count())
             : 0;
}

// The ids tie an entry to its later texts (kept_items) and to its action
// (tray_action_for_menu_id), so a renamed id must change in those places too. Rows with empty text
// are filled by the first update after creation. "review" starts disabled until a snapshot names
// review as the primary action.
std::vector<MenuEntry> menu_entries() {
  using enum EntryKind;
  return {
      {Text, "review_or_open", "Kestu", true, {}},
      {Separator, {}, {}, true, {}},
      {WithIcon, "open_safe", {}, true, "safe"},
      {WithIcon, "open_call", {}, true, "your_call"},
      {WithIcon, "open_all", {}, true, "careful"},
      {Separator, {}, {}, true, {}},
      {Text, "disk", {}, false, {}},
      {Text, "when", {}, false, {}},
      {Separator, {}, {}, true, {}},
      {Text, "review", "Review plan\u2026", false, {}},
      {Text, "scan", "Scan now", true, {}},
      {Text, "open", "Open Kestu", true, {}},
      {Text, "settings", "Settings\u2026", true, {}},
      {Separator, {}, {}, true, {}},
      {Text, "quit", "Quit Kestu", true, {}},
  };
}

// These ids must match menu_entries. The three rows are paired by index with MenuLines::rows, so
// their order matters as much as their spelling.
TrayItems kept_items() {
  return TrayItems{{"open_safe", "open_call", "open_all"}, "review_or_open", "disk", "when", "review", "scan"};
}

void start_tray_scan(const std::shared_ptr<service::ScanService>& svc, service::Trigger trigger) {
  service::start_scan(svc, service::ScanScope{}, service::batch_channel(*svc), trigger);
}

// A failure is only traced, so the caller carries on and tray_run_action still closes the panel.
void open_from_tray(Tray& tray, const OpenAsk& ask) {
  if (auto opened = tray.host->open_main_window(ask); !opened) core::tracef("window not opened: {}", opened.error());
}

}  // namespace

Tray::Tray(std::shared_ptr<TrayHost> h, std::weak_ptr<service::ScanService> s)
    : host(std::move(h)), svc(std::move(s)) {}

// ---- refresh channel and loop ----

RefreshChannel::Sender::Sender(std::shared_ptr<RefreshChannel> channel) : channel_(std::move(channel)) {
  std::lock_guard lock(channel_->mutex_);
  ++channel_->senders_;
  // Stays true for good. It lets wait tell a channel whose senders have all gone from a new one
  // that has not been given a sender yet.
  channel_->had_sender_ = true;
}

// Notifies after the lock is released, so the woken reader does not run straight into a held
// mutex. channel_ is destroyed after this body, which keeps the channel alive through the notify.
RefreshChannel::Sender::~Sender() {
  {
    std::lock_guard lock(channel_->mutex_);
    --channel_->senders_;
  }
  channel_->changed_.notify_all();
}

void RefreshChannel::Sender::poke() const {
  {
    std::lock_guard lock(channel_->mutex_);
    // Counted and not merely signalled: a poke that arrives while nobody waits is still found by
    // the next wait, whose condition is then true at once.
    ++channel_->pending_;
  }
  channel_->changed_.notify_all();
}

RefreshChannel::Got RefreshChannel::wait(std::chrono::milliseconds timeout, const std::stop_token& stop) {
  std::unique_lock lock(mutex_);
  // `woke` is the condition's final value: true for a poke or for the end of the senders, false
  // when the time ran out.
  const bool woke =
      changed_.wait_for(lock, stop, timeout, [&] { return pending_ > 0 || (had_sender_ && senders_ == 0); });
  // The order of these checks is the priority. A stop beats waiting pokes, and waiting pokes beat
  // the end of the senders, so a poke sent just before the last sender went is still delivered
  // before Closed.
  if (stop.stop_requested()) return Got::Stopped;
  if (pending_ > 0) {
    --pending_;
    return Got::Message;
  }
  if (woke) return Got::Closed;
  return Got::Timeout;
}

std::size_t RefreshChannel::drain() {
  std::lock_guard lock(mutex_);
  // Reads and clears the count under one lock. A poke that comes later starts a new count and
  // brings another turn.
  return std::exchange(pending_, 0);
}

RefreshLoop::RefreshLoop(std::weak_ptr<Tray> tray, std::shared_ptr<RefreshChannel> channel, Pause pause)
    : tray_(std::move(tray)), channel_(std::move(channel)), pause_(std::move(pause)) {
  if (!pause_) {
    // The condition is never true and nobody notifies, so only the delay or a stop request ends
    // this wait. That is why the mutex and the condition variable can be local.
    pause_ = [](std::chrono::milliseconds delay, const std::stop_token& stop) {
      std::mutex m;
      std::unique_lock lock(m);
      std::condition_variable_any().wait_for(lock, stop, delay, [] { return false; });
    };
  }
}

RefreshLoop::Turn RefreshLoop::step(const std::stop_token& stop) {
  const RefreshChannel::Got got = channel_->wait(kRefreshEvery, stop);
  if (got == RefreshChannel::Got::Stopped || got == RefreshChannel::Got::Closed) return Turn::End;
  if (got == RefreshChannel::Got::Message) {
    // The pause comes before the drain so that the rest of a burst falls into it. With ten pokes,
    // wait takes one, drain takes the other nine, and one update is posted. On a timeout there is
    // no burst, so the post follows directly.
    pause_(kCoalesce, stop);
    if (stop.stop_requested()) return Turn::End;
    channel_->drain();
  }
  auto tray = tray_.lock();
  if (!tray) return Turn::End;
  // The posted task holds the Tray weakly, so an update still queued at shutdown neither keeps the
  // Tray alive nor runs on one that is gone.
  std::weak_ptr<Tray> weak = tray;
  if (!tray->host->post([weak] {
        if (auto t = weak.lock()) menu_bar_item_update(*t);
      })) {
    return Turn::End;
  }
  return Turn::Again;
}

TraySetup tray_setup(std::shared_ptr<TrayHost> host, const std::shared_ptr<service::ScanService>& svc) {
  auto channel = std::make_shared<RefreshChannel>();
  auto tray = std::make_shared<Tray>(std::move(host), svc);
  const fs::path dot_path = svc->data_dir / kMenuDotFile;
  // Must come before the first menu_bar_item_update, which compares the findings with this mark
  // and may save a new one to the same path.
  tray->dot.set(DotRecord{menu_dot_load(svc->data_dir), dot_path});
  // Sender cannot be copied, so the hook holds it through a shared_ptr and all copies of the hook
  // count as one sender. The local reference ends with this function; after that the channel stays
  // open only as long as the hook exists. Installing the hook before the first update means a
  // change during that update is counted and handled once the loop starts.
  auto sender = std::make_shared<RefreshChannel::Sender>(channel);
  service::set_refresh_hook(*svc, [sender] { sender->poke(); });
  menu_bar_item_update(*tray);
  RefreshLoop loop(tray, channel);
  // The jthread passes its own stop token, so a stop request on the returned handle interrupts
  // both the wait and the pause.
  std::jthread thread([loop](std::stop_token stop) mutable {
    while (loop.step(stop) == RefreshLoop::Turn::Again) {
    }
  });
  return TraySetup{std::move(tray), std::move(thread)};
}

// ---- the item ----

bool menu_dot_update(Tray& tray, const TraySummary& summary, bool looked) {
  // Carries copies out of the lock, so the file is written without holding it.
  struct Outcome {
    DotStep step;
    bool changed = false;
    fs::path path;
  };
  const Outcome out = tray.dot.with_locked([&](DotRecord& record) {
    DotStep step = menu_dot_step(record.dot, summary, looked);
    const bool changed = step.next != record.dot;
    record.dot = step.next;
    return Outcome{step, changed, record.path};
  });
  // Only the main thread changes the record, so saving after the lock keeps
  // the file in the order of the changes.
  if (out.changed && !out.path.empty()) {
    // After a failed save the new mark stays in memory. The next attempt comes only when the mark
    // changes again, since `changed` compares with the memory and not with the file.
    if (auto saved = menu_dot_save(out.path, out.step.next); !saved) {
      core::tracef("menu bar dot: not saved: {}", saved.error());
    }
  }
  return out.step.shows;
}

// Brings the real item in line with the setting. The item is removed, left absent, or created if
// needed and then updated; in the last case the new texts are compared with `shown`, and the item
// is touched only if they differ. Calling it again with nothing changed is therefore cheap.
void menu_bar_item_update(Tray& tray) {
  auto svc = tray.svc.lock();
  if (!svc) return;
  TrayHost& host = *tray.host;

  // Reopening at login is the system's own on the target platform; here the
  // login item alone starts the program, so the change is only written down.
  const bool off = svc->login_item.snapshot().state == service::LoginItemState::on;
  // exchange stores the new state and returns the old one, so a line is written only on a change.
  // The flag starts false, so a first run without the login item writes nothing.
  if (tray.relaunch_off.exchange(off) != off) {
    core::tracef("macOS reopen at login: {}", off ? "left out (own login item)" : "allowed");
  }

  const bool wanted = service::menu_bar_enabled(*svc);
  const bool exists = host.item_exists();
  // `items` and `shown` are cleared with the item, so that one created later gets all its texts
  // again. The panel goes too, and it does not count as a reason to keep running: only the window
  // "main" does.
  if (exists && !wanted) {
    host.item_remove();
    tray.items.set(std::nullopt);
    tray.shown.set(std::nullopt);
    panel_destroy(tray);
    if (!host.window_exists(kMain)) {
      core::trace("menu bar item gone and no window: quitting");
      host.request_exit(0);
    }
    return;
  }
  // Leaves before the dot's rule runs, so the mark does not move while the menu bar is off.
  if (!exists && !wanted) return;
  if (!exists) {
    if (auto created = host.item_create(menu_entries()); created) {
      tray.items.set(kept_items());
      // The new item still has the texts of menu_entries. With `shown` empty, the comparison below
      // cannot match and everything is written.
      tray.shown.set(std::nullopt);
      core::trace("menu bar item created");
    } else {
      // Not fatal: nothing is recorded as shown, and the next update finds no item and tries
      // again.
      core::tracef("menu bar item not created: {}", created.error());
    }
  }

  const TraySummary snap = service::status_snapshot(*svc);
  // The main window counts as looked at only when it has the focus as well; for the panel, being
  // visible is enough.
  const bool looked = (host.window_exists(kMain) && host.window_visible(kMain) && host.window_focused(kMain)) ||
                      (host.window_exists(kTrayPanel) && host.window_visible(kTrayPanel));
  const bool dot = menu_dot_update(tray, snap, looked);
  MenuLines lines = menu_texts(snap, host.wall_ms());
  MenuTexts next{std::move(lines.tooltip),
                 std::move(lines.heading),
                 std::move(lines.rows),
                 std::move(lines.disk),
                 std::move(lines.when),
                 snap.primary == service::PrimaryAction::review,
                 snap.scanning,
                 dot};

  // Only the main thread writes `shown` and `items`; the locks guard readers
  // elsewhere, and no host call is made while one is held.
  const std::optional<MenuTexts> before = tray.shown.snapshot();
  // An empty `before` differs from any value, so the first pass writes all texts.
  if (before != next) {
    if (const std::optional<TrayItems> items = tray.items.snapshot()) {
      host.item_set_text(items->heading, next.heading);
      // Stops at the shorter list, so a different number of rows cannot read past either end.
      for (std::size_t i = 0; i < std::min(items->rows.size(), next.rows.size()); ++i) {
        host.item_set_text(items->rows[i], next.rows[i]);
      }
      host.item_set_text(items->disk, next.disk);
      host.item_set_text(items->when, next.when);
      host.item_set_enabled(items->review, next.review_enabled);
      host.item_set_enabled(items->scan, !next.scanning);
      host.item_set_text(items->scan, next.scanning ? "Scanning\u2026" : "Scan now");
    }
    // `shown` may be set only when an item took the texts. Otherwise the next update would find
    // them equal and skip an item that never got them.
    if (host.item_exists()) {
      host.item_set_tooltip(next.tooltip);
      if (!before || before->dot != dot) host.item_set_icon(dot ? ItemIcon::Notched : ItemIcon::Plain);
      host.item_set_dot(dot, dot ? fmt::format("{}. New since you last looked.", next.tooltip) : next.tooltip);
      if (!before || before->dot != dot) core::tracef("menu bar dot: {}", dot ? "on" : "off");
      // Moved last, because the calls above still read next.tooltip.
      tray.shown.set(std::move(next));
    }
  }
  // Outside the comparison on purpose of the panel's data: an existing panel gets the summary at
  // every update, even when the item's texts are the same.
  if (host.window_exists(kTrayPanel)) (void)emit_tray_summary(host, snap);
}

// The first dot update runs with looked = true whatever the windows show, which moves the mark to
// the present findings. The full update then applies the rule again and draws the result, so the
// first answer can be dropped.
void tray_refresh(Tray& tray) {
  auto svc = tray.svc.lock();
  if (!svc || !service::menu_bar_enabled(*svc)) return;
  (void)menu_dot_update(tray, service::status_snapshot(*svc), true);
  menu_bar_item_update(tray);
}

bool menu_bar_item_shown(const Tray& tray) { return tray.host->item_exists() && tray.host->item_shown(); }

std::expected<void, std::string> emit_tray_summary(TrayHost& host, const TraySummary& summary) {
  return host.emit_to(kTrayPanel, "tray://summary", tray_summary_json(summary));
}

// ---- the panel ----

std::string panel_init_script(std::string_view platform_word, const std::optional<std::string>& tray_json,
                              const std::optional<std::string>& settings_json,
                              const std::optional<std::string>& update_json) {
  // Only the platform word is quoted and escaped here. The other three values go in as they are
  // and must already be JSON; a missing update, for example, gives window.__KESTU_UPDATE__=null.
  std::string word;
  core::append_json_string(word, platform_word);
  // The views point into the caller's strings or at a literal, so they remain valid while the
  // script is formatted.
  auto or_null = [](const std::optional<std::string>& json) -> std::string_view {
    return json ? std::string_view(*json) : std::string_view("null");
  };
  return fmt::format(
      "window.__KESTU_PLATFORM__={};window.__KESTU_TRAY__={};window.__KESTU_SETTINGS__={};window.__KESTU_UPDATE__={};",
      word, or_null(tray_json), or_null(settings_json), or_null(update_json));
}

void panel_show(Tray& tray, const IconRect& icon) {
  TrayHost& host = *tray.host;
  const std::vector<Screen> screens = host.screens();
  const std::optional<PanelPlace> place = panel_position(icon, screens);
  if (!place) {
    core::trace("panel: no screen for the icon");
    return;
  }
  core::tracef("panel at {},{} for the icon at {},{} ({} \u00d7 {} pt)", place->x, place->y, place->icon_x,
               place->icon_y, place->icon_w, place->icon_h);
  // Set only once a place is known, so a click without a screen leaves no time behind.
  // panel_reveal takes the value for its trace.
  tray.clicked_at.set(host.now());
  // Makes the destroy timer of an earlier close void, as its number no longer matches.
  tray.panel_generation.fetch_add(1);
  const int x = static_cast<int>(std::lround(place->x)), y = static_cast<int>(std::lround(place->y));

  auto svc = tray.svc.lock();
  // A panel that exists had its globals set when it was built, so it is sent the present summary
  // before it is shown again.
  if (host.window_exists(kTrayPanel)) {
    host.window_move(kTrayPanel, x, y);
    if (svc) (void)emit_tray_summary(host, service::status_snapshot(*svc));
    panel_reveal(tray);
    return;
  }
  std::optional<std::string> tray_json, settings_json;
  if (svc) {
    tray_json = tray_summary_json(service::status_snapshot(*svc));
    std::string settings;
    service::settings_to_json(service::settings_snapshot(*svc), settings);
    settings_json = std::move(settings);
  }
  const std::string script = panel_init_script(platform::platform_word(), tray_json, settings_json, host.update_json());
  if (auto built = host.panel_create(x, y, script); !built) {
    core::tracef("panel not created: {}", built.error());
    return;
  }
  // Reads the time without taking it. The new window is not shown here; panel_page_loaded calls
  // panel_reveal later, which still needs the value.
  const std::optional<Instant> clicked = tray.clicked_at.snapshot();
  core::tracef("panel window built {} ms after the click", clicked ? ms_since(*clicked, host.now()) : 0);
}

void panel_reveal(Tray& tray) {
  TrayHost& host = *tray.host;
  host.window_show(kTrayPanel);
  host.window_focus(kTrayPanel);
  // Takes the time out, so one click is reported once and a reveal without a click reports
  // nothing.
  const std::optional<Instant> clicked =
      tray.clicked_at.with_locked([](auto& at) { return std::exchange(at, std::nullopt); });
  if (clicked) core::tracef("panel shown {} ms after the click", ms_since(*clicked, host.now()));
  if (core::trace_on()) {
    std::weak_ptr<TrayHost> weak = tray.host;
    host.after(std::chrono::milliseconds(150), [weak] {
      if (auto h = weak.lock()) core::tracef("panel on screen: {}", h->window_visible(kTrayPanel));
    });
  }
}

void panel_close(Tray& tray, FocusLost focus_lost) {
  TrayHost& host = *tray.host;
  // A second close of the same panel stops here: it starts no timer and leaves closed_at as it
  // was.
  if (!host.window_exists(kTrayPanel) || !host.window_visible(kTrayPanel)) return;
  host.window_hide(kTrayPanel);
  core::tracef("panel closed{}", focus_lost == FocusLost::Yes ? ": focus went elsewhere" : "");
  // Only a focus loss is noted. After a close by a click or an action, the next press is an
  // ordinary one and may open the panel at once.
  if (focus_lost == FocusLost::Yes) {
    const Instant now = host.now();
    tray.click.with_locked([&](PanelClick& click) { click.closed_at = now; });
  }
  // fetch_add returns the old value, so the sum is the number of this very close. From 0, a show
  // makes it 1 and a close 2; if another show makes it 3, the timer holding 2 does nothing. Each
  // close has its own timer, and only the latest can destroy the panel.
  const std::uint64_t generation = tray.panel_generation.fetch_add(1) + 1;
  host.after(kDestroyAfter, [weak = tray.weak_from_this(), generation] {
    auto t = weak.lock();
    if (t && t->panel_generation.load() == generation) panel_destroy(*t);
  });
}

// The check covers a timer that comes due after the panel has already gone with the item.
void panel_destroy(Tray& tray) {
  if (!tray.host->window_exists(kTrayPanel)) return;
  tray.host->window_destroy(kTrayPanel);
  core::trace("panel destroyed");
}

bool panel_is_visible(Tray& tray) {
  return tray.host->window_exists(kTrayPanel) && tray.host->window_visible(kTrayPanel);
}

void panel_page_loaded(Tray& tray) { panel_reveal(tray); }

void panel_window_event(Tray& tray, PanelWindowEvent event) {
  if (event == PanelWindowEvent::FocusLost) panel_close(tray, FocusLost::Yes);
}

// ---- actions and clicks ----

void tray_run_action(Tray& tray, TrayAction action) {
  core::tracef("menu bar: {}", tray_action_trace_name(action));
  auto svc = tray.svc.lock();
  // The panel is closed even if the window could not be opened. Passing No leaves closed_at alone.
  auto open = [&](OpenAsk ask) {
    open_from_tray(tray, ask);
    panel_close(tray, FocusLost::No);
  };
  switch (action) {
    case TrayAction::Review: {
      // Asked again at the moment of the choice, since the menu's text may be older than the
      // findings. With nothing to review or no service, the overview still opens on "safe",
      // without the plan.
      const bool plan = svc && service::status_snapshot(*svc).primary == service::PrimaryAction::review;
      open({"overview", "safe", plan});
      break;
    }
    case TrayAction::Open:
      open({"overview", std::nullopt, false});
      break;
    case TrayAction::OpenSafe:
      open({"overview", "safe", false});
      break;
    case TrayAction::OpenCall:
      open({"overview", "call", false});
      break;
    case TrayAction::OpenAll:
      open({"overview", "all", false});
      break;
    case TrayAction::Settings:
      open({"settings", std::nullopt, false});
      break;
    case TrayAction::Scan:
      if (svc) start_tray_scan(svc, service::Trigger::menu_bar);
      break;
    case TrayAction::Quit:
      // An exit with a code is never held back; the exit path stops a clean
      // being applied before its next item and waits for the item in hand and
      // the journal.
      tray.host->request_exit(0);
      break;
    case TrayAction::Close:
      panel_close(tray, FocusLost::No);
      break;
  }
}

// Success means only that the action is queued. The Tray is looked up again on the main thread,
// and if it has gone by then the action is dropped without a word to the caller.
std::expected<void, std::string> tray_post_action(const std::weak_ptr<Tray>& tray, TrayAction action) {
  auto t = tray.lock();
  if (!t) return std::unexpected(std::string("The menu bar is not running."));
  if (!t->host->post([tray, action] {
        if (auto live = tray.lock()) tray_run_action(*live, action);
      })) {
    return std::unexpected(std::string("Kestu is closing."));
  }
  return {};
}

void tray_menu_event(Tray& tray, std::string_view id) {
  if (auto action = tray_action_for_menu_id(id)) tray_run_action(tray, *action);
}

bool findings_stale(const service::ScanStateFlags& flags, std::uint64_t last_end_ms, std::uint64_t now_ms) {
  // A running scan counts as fresh enough, which keeps a click from asking for a second one.
  if (flags.scanning) return false;
  // An end time later than now counts as 0 ms ago instead of wrapping. With no scan ended the time
  // is 0, so `since` is the whole wall clock, far above the limit.
  const std::uint64_t since = now_ms > last_end_ms ? now_ms - last_end_ms : 0;
  return since > kStaleAfterMs || !flags.fresh;
}

void tray_icon_event(Tray& tray, const IconEvent& event) {
  if (event.kind != IconEventKind::Click) return;
  TrayHost& host = *tray.host;
  if (event.button == MouseButton::Left && event.state == ButtonState::Pressed) {
    const bool visible = panel_is_visible(tray);
    const Instant now = host.now();
    // The press only records what it found; the release acts on it. A press can take the focus
    // from an open panel and so hide it before this event comes, hence the look at closed_at:
    // closed 40 ms ago still counts as open, 150 ms ago does not.
    tray.click.with_locked([&](PanelClick& click) {
      click.close_only =
          visible || (click.closed_at && (*click.closed_at > now || now - *click.closed_at < kJustClosed));
    });
    return;
  }
  if (event.button == MouseButton::Left && event.state == ButtonState::Released) {
    const bool visible = panel_is_visible(tray);
    // Taken and reset, so a release without its own press starts from false.
    const bool close_only =
        tray.click.with_locked([](PanelClick& click) { return std::exchange(click.close_only, false); });
    if (close_only && visible) {
      panel_close(tray, FocusLost::No);
    } else if (close_only != visible) {
      // The panel changed between press and release, or the press itself closed it through the
      // focus. Acting now would undo that, for example by reopening a panel the user meant to
      // close.
      core::tracef("panel: click needs nothing, it is {}", panel_is_visible(tray) ? "open" : "closed");
    } else if (host.window_exists(kMain) && host.window_visible(kMain) && !host.window_iconified(kMain) &&
               host.window_workspace(kMain) == Workspace::Other) {
      core::trace("menu bar: the main window is on another Space, so the menu instead of the panel");
      host.item_popup_menu();
    } else {
      panel_show(tray, event.rect);
    }
  } else if (!(event.button == MouseButton::Right && event.state == ButtonState::Pressed)) {
    return;
  }

  // Reached after a left release, whichever branch it took, and after a right press. Both count as
  // the user looking, so stale findings start a scan and the dot's mark moves.
  auto svc = tray.svc.lock();
  if (!svc) return;
  const service::ScanStateFlags flags = service::scan_state_flags(*svc);
  if (findings_stale(flags, svc->last_scan_end_ms.load(), host.wall_ms())) {
    start_tray_scan(svc, service::Trigger::menu_bar_opened);
  }
  tray_refresh(tray);
}

}  // namespace kestu::tray
