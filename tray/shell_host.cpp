/*
 * Connects the tray to the real desktop in both directions. Calls from the tray go to the shell,
 * the status item or the callbacks in the options; page loads, window events and item events come
 * back through the weak tray_ and are dropped when no tray is attached or it is gone. The item's
 * look is kept in icon_, dot_ and symbolic_, which item_create resets and show_icon draws from.
 * Item calls made while there is no item do not reach the desktop.
 */
#include "tray/shell_host.h"

#include <glib.h>

#include "core/file_write.h"
#include "core/files.h"
#include "core/trace.h"
#include "tray/images.h"
#include "tray/tray.h"

namespace kestu::tray {

namespace {

constexpr std::string_view kPanel = "panel";

// A name other than "safe" and "your_call" gets the careful mark.
RgbaImage entry_icon(std::string_view name) {
  if (name == "safe") return risk_icon(rules::Risk::Safe);
  if (name == "your_call") return risk_icon(rules::Risk::YourCall);
  return risk_icon(rules::Risk::Careful);
}

// Writes the two symbolic icons into `folder` ("<name>.svg", rewritten only
// when they differ); the folder as text, or none when there is none or a
// write fails.
std::optional<std::string> write_symbolic_icons(const std::filesystem::path& folder) {
  // No folder means no themed icon; the item then has its drawn pixels alone.
  if (folder.empty()) return std::nullopt;
  for (const bool notched : {false, true}) {
    const std::string svg = menu_icon_svg(notched);
    const std::string name = std::string(notched ? kSymbolicIconNotched : kSymbolicIcon) + ".svg";
    const auto path = folder / name;
    // A file that already holds the same text is left alone. Reading is limited to 65,536 bytes.
    if (core::read_regular_file(path, 1 << 16) == svg) continue;
    if (auto written = core::write_file_replacing(path, folder / ("." + name + ".tmp"), svg, core::Flush::No, 0644);
        !written) {
      core::tracef("menu bar: the symbolic icon was not written: {}", written.error());
      // One failed write gives up both icons, even when the first is already in place, because
      // show_icon switches between the two names and needs both.
      return std::nullopt;
    }
  }
  return folder.string();
}

}  // namespace

ShellHost::ShellHost(platform::shell::Shell& shell, ShellHostOptions options)
    : shell_(shell), options_(std::move(options)) {}

ShellHost::~ShellHost() = default;

// Held weakly, so the host does not keep the tray alive. Each event locks it for the length of its
// own call.
void ShellHost::attach(std::weak_ptr<Tray> tray) { tray_ = std::move(tray); }

void ShellHost::on_page_load(std::string_view window, platform::shell::PageLoad load) {
  if (window != kPanel || load != platform::shell::PageLoad::Finished) return;
  if (auto tray = tray_.lock()) panel_page_loaded(*tray);
}

// Losing the focus is the one kind told apart; the panel's other events arrive as Other, and
// events of other windows go no further.
void ShellHost::on_window_event(const platform::shell::WindowEvent& event) {
  if (event.window != kPanel) return;
  if (auto tray = tray_.lock()) {
    panel_window_event(*tray, event.kind == platform::shell::WindowEventKind::Unfocused ? PanelWindowEvent::FocusLost
                                                                                        : PanelWindowEvent::Other);
  }
}

// ---- the item ----

bool ShellHost::item_exists() { return item_ != nullptr; }

// The whole item is described in config first and created in one step. When that fails, item_ and
// the icon state stay as they were.
std::expected<void, std::string> ShellHost::item_create(const std::vector<MenuEntry>& entries) {
  platform::tray::StatusItemConfig config;
  config.id = "kestu";
  config.title = "Kestu";
  config.tooltip = "Kestu";
  config.icon = menu_icon(false);
  const std::optional<std::string> icon_folder = write_symbolic_icons(options_.icon_folder);
  // The drawn icon stays in config beside the themed name, for desktops that do not find the name
  // in the folder.
  if (icon_folder) {
    config.icon_name = std::string(kSymbolicIcon);
    config.icon_theme_path = *icon_folder;
  }
  for (const MenuEntry& e : entries) {
    platform::tray::Entry entry;
    entry.kind = e.kind == EntryKind::Separator  ? platform::tray::EntryKind::Separator
                 : e.kind == EntryKind::WithIcon ? platform::tray::EntryKind::WithIcon
                                                 : platform::tray::EntryKind::Text;
    entry.id = e.id;
    entry.text = e.text;
    entry.enabled = e.enabled;
    if (e.kind == EntryKind::WithIcon) entry.icon = entry_icon(e.icon);
    config.entries.push_back(std::move(entry));
  }
  // Every handler finds the tray at the time of the event; the host owns
  // the item, so it outlives every handler.
  config.events.menu = [this](std::string_view id) {
    if (auto t = tray_.lock()) tray_menu_event(*t, id);
  };
  config.events.activate = [this](int x, int y) {
    auto t = tray_.lock();
    if (!t) return;
    // The desktop reports a finished click at the pointer: a 1 x 1 icon there.
    const IconRect rect{double(x), double(y), 1, 1};
    // One finished click is passed on as a press and then a release, so the tray sees both halves
    // in their natural order. The shared pointer t keeps the tray alive across the two calls.
    tray_icon_event(*t, {IconEventKind::Click, MouseButton::Left, ButtonState::Pressed, rect});
    tray_icon_event(*t, {IconEventKind::Click, MouseButton::Left, ButtonState::Released, rect});
  };
  // Serves both a context-menu request and the menu being opened. The second brings no position
  // and the first one's is dropped, so the rectangle is the default one. The lambda holds only
  // this, so each handler can keep its own copy.
  auto right = [this] {
    if (auto t = tray_.lock()) {
      tray_icon_event(*t, {IconEventKind::Click, MouseButton::Right, ButtonState::Pressed, IconRect{}});
    }
  };
  config.events.context_menu = [right](int, int) { right(); };
  config.events.menu_opened = right;
  config.events.registration = [this](bool registered) {
    core::trace(registered ? "menu bar item taken by the desktop"
                           : "menu bar: no status-item host on the session bus, so the item is not shown");
    // The callback is optional, and calling an empty std::function would throw.
    if (options_.item_shown_changed) options_.item_shown_changed(registered);
  };
  auto item = platform::tray::StatusItem::create(std::move(config));
  if (!item) return std::unexpected(item.error());
  item_ = std::move(*item);
  // These must match the item just created, plain and without a dot. item_set_icon and
  // item_set_dot skip a value equal to the stored one, so a Notched left from an earlier item
  // would keep the new one from ever being notched.
  icon_ = ItemIcon::Plain;
  dot_ = false;
  symbolic_ = icon_folder.has_value();
  core::trace(symbolic_
                  ? "menu bar: a symbolic icon the desktop colours for its panel, the drawn one where it finds none"
                  : "menu bar: the icon is drawn black as it is; no symbolic icon was written");
  return {};
}

void ShellHost::item_remove() { item_.reset(); }

void ShellHost::item_set_text(std::string_view id, std::string_view text) {
  if (item_) item_->set_text(id, text);
}

void ShellHost::item_set_enabled(std::string_view id, bool enabled) {
  if (item_) item_->set_enabled(id, enabled);
}

void ShellHost::item_set_tooltip(std::string_view text) {
  if (item_) item_->set_tooltip(text);
}

void ShellHost::show_icon() {
  if (!item_) return;
  const bool notched = icon_ == ItemIcon::Notched;
  const RgbaImage icon = menu_icon(notched);
  // The drawn pixels are set in both modes, with the dot already mixed in.
  item_->set_icon(dot_ ? composite(icon, dot_image()) : icon);
  if (symbolic_) {
    // The themed icon is recoloured as a whole: the green dot goes over it.
    item_->set_icon_name(notched ? kSymbolicIconNotched : kSymbolicIcon);
    // Without a dot an empty image replaces the earlier overlay.
    item_->set_overlay(dot_ ? dot_image() : RgbaImage{});
  }
}

void ShellHost::item_set_icon(ItemIcon icon) {
  if (icon == icon_) return;
  // Stored even when there is no item, but item_create sets it back to Plain, so the icon has to
  // be chosen after the item is created.
  icon_ = icon;
  show_icon();
}

void ShellHost::item_set_dot(bool dot, std::string_view label) {
  if (!item_) return;
  // The label is set before the comparison, since it can change while the dot stays as it is.
  item_->set_title(label);
  if (dot == dot_) return;
  dot_ = dot;
  show_icon();
}

void ShellHost::item_popup_menu() {
  if (item_) item_->popup_menu();
}

bool ShellHost::item_shown() { return item_ && item_->registered(); }

// ---- windows ----

bool ShellHost::window_exists(std::string_view label) { return shell_.has_window(label); }
bool ShellHost::window_visible(std::string_view label) { return shell_.is_visible(label); }
bool ShellHost::window_focused(std::string_view label) { return shell_.has_focus(label); }
bool ShellHost::window_iconified(std::string_view label) { return shell_.is_iconified(label); }

Workspace ShellHost::window_workspace(std::string_view label) {
  const std::optional<bool> here = shell_.on_current_workspace(label);
  // No answer from the shell becomes Unknown and is not taken for another workspace.
  return !here ? Workspace::Unknown : *here ? Workspace::Current : Workspace::Other;
}

std::expected<void, std::string> ShellHost::emit_to(std::string_view label, std::string_view event,
                                                    std::string_view payload_json) {
  return shell_.emit_to(label, event, payload_json);
}

std::expected<void, std::string> ShellHost::panel_create(int x, int y, const std::string& init_script) {
  platform::shell::WindowConfig config;
  // Must stay kPanel: on_page_load and on_window_event let only that label through to the tray.
  config.label = std::string(kPanel);
  config.url = "panel.html";
  config.title = "Kestu";
  config.width = kPanelWidth;
  config.height = kPanelHeight;
  config.x = x;
  config.y = y;
  config.resizable = false;
  config.decorations = false;
  config.visible = false;
  config.focus = true;
  config.transparent = true;
  config.always_on_top = true;
  config.skip_taskbar = true;
  config.sticky = true;
  return shell_.create_window(config, init_script);
}

// These five have no way to report a failure to the tray, so the shell's result is dropped on
// purpose.
void ShellHost::window_show(std::string_view label) { (void)shell_.show(label); }
void ShellHost::window_focus(std::string_view label) { (void)shell_.focus(label); }
void ShellHost::window_hide(std::string_view label) { (void)shell_.hide(label); }
void ShellHost::window_move(std::string_view label, int x, int y) { (void)shell_.move(label, x, y); }
void ShellHost::window_destroy(std::string_view label) { (void)shell_.close(label); }

std::vector<Screen> ShellHost::screens() {
  // The shell's monitors are in logical pixels; the item's clicks come in the
  // display's own pixels.
  std::vector<Screen> list;
  for (const platform::shell::Monitor& m : shell_.monitors()) {
    // Multiplying by the scale gives the pixels that panel_position expects and divides again: at
    // scale 2 a monitor 1440 wide is listed as 2880. A scale of zero or less counts as 1, as it
    // does there.
    const double s = m.scale > 0 ? m.scale : 1;
    list.push_back(Screen{m.x * s, m.y * s, m.width * s, m.height * s, m.work_x * s, m.work_y * s, m.work_width * s,
                          m.work_height * s, s, m.primary});
  }
  return list;
}

// ---- the program ----

bool ShellHost::post(std::function<void()> task) {
  platform::shell::post_to_main(std::move(task));
  // The shell's call gives no result to pass on, so the answer is true in every case.
  return true;
}

void ShellHost::after(std::chrono::milliseconds delay, std::function<void()> task) {
  using Task = std::function<void()>;
  // GLib takes a plain function and a pointer, so the task is moved to the heap. G_SOURCE_REMOVE
  // makes it run once, and the last function deletes it when the source goes away, whether or not
  // it has run. The delay is cast to an unsigned number, so it must not be negative.
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
      [](gpointer data) -> gboolean {
        (*static_cast<Task*>(data))();
        return G_SOURCE_REMOVE;
      },
      new Task(std::move(task)), [](gpointer data) { delete static_cast<Task*>(data); });
}

void ShellHost::request_exit(int code) { shell_.request_exit(code); }

std::expected<void, std::string> ShellHost::open_main_window(const OpenAsk& ask) {
  // Without a callback the tray gets an error text in place of a window.
  if (!options_.open_main_window) return std::unexpected(std::string("The main window cannot be opened here."));
  return options_.open_main_window(ask);
}

std::optional<std::string> ShellHost::update_json() {
  return options_.update_json ? options_.update_json() : std::nullopt;
}

std::chrono::steady_clock::time_point ShellHost::now() { return std::chrono::steady_clock::now(); }

std::uint64_t ShellHost::wall_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 gives 0, since a negative count would turn into a huge unsigned
  // number.
  return since.count() < 0
             ? 0
             : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

}  // namespace kestu::tray
