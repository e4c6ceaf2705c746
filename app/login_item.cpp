/*
 * Keeps the login item, a file that has the desktop session start the program with --login, as a
 * launch agent property list or as an autostart entry. FileLoginItemBackend does the file work and
 * leaves the format to the derived classes: render gives the text to write, parse judges the text
 * found. Write and remove both read first and refuse a file judged foreign. The label stored in
 * the file is the mark of ownership that parse looks for.
 */
#include "app/login_item.h"

#include "core/file_write.h"
#include "core/files.h"
#include "core/paths.h"
#include "core/text.h"

#include <glib.h>

#include <memory>
#include <system_error>

namespace kestu::app {

namespace {

// Larger files are not ours: the program's own are a few hundred bytes.
constexpr std::uint64_t kMaxItemBytes = 64 * 1024;
constexpr unsigned kItemMode = 0644;

// The search resumes behind the inserted text, so turning "&" into "&amp;" does not match its own
// result again. from must not be empty, as an empty text is found at every position.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

using Kind = LoginItemFound::Kind;

// Something is at the path but is not recognised as this program's item: not a regular file,
// unreadable, not UTF-8, another label or no usable command.
LoginItemFound foreign() { return {Kind::foreign, {}}; }
// Also the answer for an own entry that is switched off. Writing then replaces that file, while
// removing leaves it and reports success.
LoginItemFound absent() { return {Kind::absent, {}}; }
LoginItemFound present(std::string exe) { return {Kind::present, fs::path(std::move(exe))}; }

// ---- desktop entries ----

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The [Desktop Entry] group of a desktop entry, read by GLib's key-file
// reader; none when the text is no key file.
class DesktopEntry {
 public:
  explicit DesktopEntry(std::string_view text) : file_(g_key_file_new(), &g_key_file_unref) {
    // The error detail is dropped; when loading fails, value answers none for every key.
    loaded_ = g_key_file_load_from_data(file_.get(), text.data(), text.size(), G_KEY_FILE_NONE, nullptr);
  }
  // The key's raw value (string escapes kept), without the blanks around it.
  std::optional<std::string> value(const char* key) const {
    if (!loaded_) return std::nullopt;
    // The raw value is needed because desktop_exec_arguments undoes the string escapes itself;
    // g_key_file_get_string would undo them a first time. A missing group or key gives null.
    std::unique_ptr<gchar, decltype(&g_free)> raw(g_key_file_get_value(file_.get(), "Desktop Entry", key, nullptr),
                                                  &g_free);
    if (!raw) return std::nullopt;
    return std::string(raw.get());
  }

 private:
  std::unique_ptr<GKeyFile, decltype(&g_key_file_unref)> file_;
  bool loaded_ = false;
};

// The string escapes of desktop entry values: "\s", "\n", "\t", "\r", "\\".
std::string desktop_string_unescape(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // A backslash at the very end has no partner and is copied as it is.
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    switch (value[i + 1]) {
      case 's':
        out += ' ';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case '\\':
        out += '\\';
        break;
      default:
        out += value.substr(i, 2);
        break;  // left for the quoting rules
    }
    // Steps over the pair's second character. Otherwise, in two backslashes followed by "s", the
    // second backslash would start an escape of its own and add a space.
    ++i;
  }
  return out;
}

// Works in one pass, so the backslashes it adds are not escaped again. Spaces stay as they are.
std::string desktop_string_escape(std::string_view value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// One argument in double quotes, with the characters that quoting reserves
// escaped and "%" doubled (no field code is meant).
std::string exec_quoted(std::string_view arg) {
  // The path /opt/a$b 50% becomes "/opt/a\$b 50%%", quotes included.
  std::string out = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    out += c;
    if (c == '%') out += '%';
  }
  return out + "\"";
}

}  // namespace

// Changing the suffix would make autostart entries already written foreign and would give the
// plist another file name.
std::string login_item_label(std::string_view identifier) { return std::string(identifier) + ".login"; }

// ---- launch agent ----

fs::path login_plist_path(const fs::path& agents_dir, std::string_view identifier) {
  return agents_dir / (login_item_label(identifier) + ".plist");
}

std::string login_plist_text(std::string_view identifier, std::string_view exe) {
  std::string escaped(exe);
  // "&" goes first; done later, it would turn the "&lt;" made from "<" into "&amp;lt;".
  replace_all(escaped, "&", "&amp;");
  replace_all(escaped, "<", "&lt;");
  replace_all(escaped, ">", "&gt;");
  const std::string label = login_item_label(identifier);
  std::string t;
  t += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  t += "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";
  t += "<plist version=\"1.0\">\n";
  t += "<dict>\n";
  t += "  <key>Label</key>\n";
  t += "  <string>" + label + "</string>\n";
  t += "  <key>AssociatedBundleIdentifiers</key>\n";
  t += "  <array>\n";
  t += "    <string>" + std::string(identifier) + "</string>\n";
  t += "  </array>\n";
  t += "  <key>ProgramArguments</key>\n";
  t += "  <array>\n";
  // The program path must stay the first string of the array, because parse takes the first one
  // after the key.
  t += "    <string>" + escaped + "</string>\n";
  t += "    <string>--login</string>\n";
  t += "  </array>\n";
  t += "  <key>RunAtLoad</key>\n";
  t += "  <true/>\n";
  t += "  <key>ProcessType</key>\n";
  t += "  <string>Interactive</string>\n";
  t += "  <key>LimitLoadToSessionType</key>\n";
  t += "  <string>Aqua</string>\n";
  t += "</dict>\n";
  t += "</plist>\n";
  return t;
}

// A plain text search, not an XML parser: it takes the first string element anywhere after the
// key. For ProgramArguments that is the first array element, the program path. None when the key
// or either string tag is not found.
std::optional<std::string> plist_string_after_key(std::string_view text, std::string_view key) {
  const std::string key_tag = "<key>" + std::string(key) + "</key>";
  std::size_t at = text.find(key_tag);
  if (at == std::string_view::npos) return std::nullopt;
  constexpr std::string_view kOpen = "<string>", kClose = "</string>";
  std::size_t open = text.find(kOpen, at);
  if (open == std::string_view::npos) return std::nullopt;
  std::size_t start = open + kOpen.size();
  std::size_t close = text.find(kClose, start);
  if (close == std::string_view::npos) return std::nullopt;
  std::string value(text.substr(start, close - start));
  replace_all(value, "&lt;", "<");
  replace_all(value, "&gt;", ">");
  replace_all(value, "&quot;", "\"");
  replace_all(value, "&apos;", "'");
  // "&amp;" goes last: "&amp;lt;" stands for the text "&lt;" and would end up as "<" if the
  // ampersand were restored first.
  replace_all(value, "&amp;", "&");
  return value;
}

// ---- autostart entry ----

fs::path autostart_entry_path(const fs::path& autostart_dir, std::string_view identifier) {
  // An identifier that already ends in ".desktop" is a desktop-file id as it is.
  const std::string_view suffix = identifier.ends_with(".desktop") ? "" : ".desktop";
  return autostart_dir / (std::string(identifier) + std::string(suffix));
}

std::string autostart_entry_text(std::string_view identifier, std::string_view exe) {
  std::string t;
  t += "[Desktop Entry]\n";
  t += "Type=Application\n";
  t += "Name=Kestu\n";
  // Two layers, the argument's quoting and then the string escapes over the whole value. The path
  // /a$b is quoted as "/a\$b" and written as "/a\\$b", each followed by --login.
  t += "Exec=" + desktop_string_escape(exec_quoted(exe) + " --login") + "\n";
  t += "X-Kestu-Label=" + login_item_label(identifier) + "\n";
  return t;
}

std::optional<std::vector<std::string>> desktop_exec_arguments(std::string_view value) {
  // The string escapes were applied last in writing, so they are undone first, before quotes are
  // looked at.
  const std::string line = desktop_string_unescape(value);
  std::vector<std::string> args;
  std::string arg;
  bool in_arg = false, quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (quoted) {
      if (c == '"') {
        // A closing quote does not end the argument: "a b"c is the single argument a bc.
        quoted = false;
      } else if (c == '\\' && i + 1 < line.size() &&
                 std::string_view("\"`$\\").find(line[i + 1]) != std::string_view::npos) {
        arg += line[++i];
      } else {
        arg += c;
      }
    } else if (is_blank(c)) {
      if (in_arg) args.push_back(std::move(arg));
      // The string was moved from, so it is cleared to a known state before reuse.
      arg.clear();
      in_arg = false;
    } else if (c == '"') {
      // Setting in_arg here makes "" count as an empty argument instead of vanishing.
      quoted = in_arg = true;
    } else {
      arg += c;
      in_arg = true;
    }
  }
  // An unclosed quote makes the whole value unreadable; a blank value gives an empty list.
  if (quoted) return std::nullopt;
  if (in_arg) args.push_back(std::move(arg));
  // Only doubled percent signs are undone, so 50%% gives 50%; a field code such as %u stays in the
  // argument.
  for (auto& a : args) replace_all(a, "%%", "%");
  return args;
}

// ---- the backends ----

FileLoginItemBackend::FileLoginItemBackend(fs::path folder, fs::path file_name, std::string label)
    : folder_(std::move(folder)), path_(folder_ / file_name), label_(std::move(label)) {}

LoginItemFound FileLoginItemBackend::login_item_read() const {
  std::error_code ec;
  // Does not follow links, so a symbolic link counts as foreign whatever it points to.
  const fs::file_status st = fs::symlink_status(path_, ec);
  // Tested before ec, because a missing file may set ec as well and would then pass for foreign.
  if (st.type() == fs::file_type::not_found) return absent();
  if (ec || st.type() != fs::file_type::regular) return foreign();
  auto bytes = core::read_regular_file(path_, kMaxItemBytes, core::FollowLinks::No);
  if (!bytes || !core::is_utf8(*bytes)) return foreign();
  return parse(*bytes);
}

std::expected<void, std::string> FileLoginItemBackend::login_item_write(const fs::path& exe) const {
  if (login_item_read().kind == Kind::foreign) {
    return std::unexpected(core::path_text(path_) + " is not Kestu's own file");
  }
  // Reading judges a file that is not UTF-8 foreign, so an item with such a path could no longer
  // be replaced or removed here.
  if (!core::is_utf8(exe.native())) return std::unexpected("this copy's path is not text");
  return core::write_file_replacing(path_, path_.parent_path() / ("." + path_.filename().native()),
                                    render(exe.native()), core::Flush::Full, kItemMode);
}

std::expected<void, std::string> FileLoginItemBackend::login_item_remove() const {
  switch (login_item_read().kind) {
    case Kind::absent:
      return {};
    case Kind::foreign:
      return std::unexpected(core::path_text(path_) + " is not Kestu's own file");
    case Kind::present:
      break;
  }
  std::error_code ec;
  // A file that vanished since the read is no error to fs::remove, so that still counts as
  // success.
  fs::remove(path_, ec);
  if (ec) return std::unexpected(ec.message());
  return {};
}

// With an empty folder login_plist_path gives the bare file name, which the base class joins to
// the real folder.
LaunchAgentBackend::LaunchAgentBackend(fs::path agents_dir, std::string_view identifier)
    : FileLoginItemBackend(std::move(agents_dir), login_plist_path({}, identifier), login_item_label(identifier)),
      identifier_(identifier) {}

std::string LaunchAgentBackend::render(std::string_view exe) const { return login_plist_text(identifier_, exe); }

LoginItemFound LaunchAgentBackend::parse(std::string_view text) const {
  // A missing Label compares unequal too, so it also ends as foreign.
  if (plist_string_after_key(text, "Label") != label()) return foreign();
  auto exe = plist_string_after_key(text, "ProgramArguments");
  if (!exe) return foreign();
  return present(std::move(*exe));
}

AutostartBackend::AutostartBackend(fs::path autostart_dir, std::string_view identifier, std::string folder_shown)
    : FileLoginItemBackend(std::move(autostart_dir), autostart_entry_path({}, identifier),
                           login_item_label(identifier)),
      identifier_(identifier),
      folder_shown_(std::move(folder_shown)) {}

service::LoginItemPlaces AutostartBackend::places() const {
  return {.folder = folder_shown_, .settings = "your desktop's startup apps"};
}

std::string AutostartBackend::render(std::string_view exe) const { return autostart_entry_text(identifier_, exe); }

LoginItemFound AutostartBackend::parse(std::string_view text) const {
  const DesktopEntry entry(text);
  // The label is checked before the switches, so another program's disabled entry stays foreign
  // and is not taken for absent, which would let a write replace it.
  if (entry.value("X-Kestu-Label") != label()) return foreign();
  if (entry.value("Hidden") == "true" || entry.value("X-GNOME-Autostart-enabled") == "false") return absent();
  auto exec = entry.value("Exec");
  if (!exec) return foreign();
  auto args = desktop_exec_arguments(*exec);
  // An Exec that names no program, such as one starting with "", is foreign.
  if (!args || args->empty() || args->front().empty()) return foreign();
  return present(std::move(args->front()));
}

// Gives the folder to use and the text to show for it. An unset, empty or relative config_home
// falls back to .config under home. With home /home/u, /home/u/cfg is shown as ~/cfg/autostart,
// and /srv/cfg in full as /srv/cfg/autostart.
AutostartFolder autostart_folder(const fs::path& home, const std::optional<std::string>& config_home) {
  if (config_home && !config_home->empty() && fs::path(*config_home).is_absolute()) {
    fs::path dir = fs::path(*config_home) / "autostart";
    if (core::path_starts_with(dir, home)) {
      return {dir, "~/" + core::path_text(dir.lexically_relative(home))};
    }
    return {dir, core::path_text(dir)};
  }
  return {home / ".config/autostart", "~/.config/autostart"};
}

}  // namespace kestu::app
