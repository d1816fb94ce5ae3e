// XDG autostart entries for starting when the user logs in.
#include "autostart/autostart.h"

#include <cstdlib>
#include <cstring>
#include <sstream>

#include <fmt/format.h>

#include "protocol/text/ascii.h"
#include "runtime/files/read_file.h"
#include "runtime/files/safe_write.h"

namespace ovist_protocol::json {
template struct TaggedCodec<ovist_desktop::autostart::AutostartState>;
}  // namespace ovist_protocol::json

namespace ovist_desktop::autostart {

namespace fs = std::filesystem;
namespace files = ovist_runtime::files;

Folders Folders::from_environment() {
  Folders f;
  if (const char* c = std::getenv("XDG_CONFIG_HOME"); c && *c == '/') f.user = fs::path(c) / "autostart";
  else if (const char* home = std::getenv("HOME"); home && *home == '/') f.user = fs::path(home) / ".config" / "autostart";
  std::string dirs = "/etc/xdg";
  if (const char* d = std::getenv("XDG_CONFIG_DIRS"); d && *d) dirs = d;
  std::size_t i = 0;
  while (i <= dirs.size()) {
    const auto j = dirs.find(':', i);
    auto part = dirs.substr(i, j == std::string::npos ? std::string::npos : j - i);
    if (!part.empty() && part.front() == '/') f.system.push_back(fs::path(part) / "autostart");
    if (j == std::string::npos) break;
    i = j + 1;
  }
  return f;
}

std::string exec_argument(std::string_view arg) {
  std::string out = "\"";
  for (char c : arg) {
    switch (c) {
      // Quoted, these four take a backslash; the string's own escapes come first and double it.
      case '\\': out += "\\\\\\\\"; break;
      case '"': out += "\\\\\""; break;
      case '`': out += "\\\\`"; break;
      case '$': out += "\\\\$"; break;
      // A literal per cent sign, not a field code.
      case '%': out += "%%"; break;
      // The string escapes of line ends and tabs, so the value stays on its line.
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out + '"';
}

std::string string_value(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    switch (text[i]) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case ' ': out += i == 0 ? "\\s" : " "; break;
      default: out += text[i];
    }
  }
  return out;
}

std::optional<fs::path> install_prefix(const fs::path& program) {
  const fs::path current = program.parent_path();
  const fs::path root = current.parent_path();
  if (!program.is_absolute() || current.filename() != "current" || root.filename() != "halvane" || root.parent_path().filename() != "lib")
    return std::nullopt;
  return root.parent_path().parent_path();
}

bool installed(const fs::path& program) {
  std::error_code ec;
  return !program.empty() && fs::exists(program.parent_path() / "uninstall", ec);
}

namespace {

constexpr std::string_view kNoUserFolder = "no folder for log-in entries: neither XDG_CONFIG_HOME nor HOME is set";

// A desktop entry is a few lines; one larger than this is no entry of ours.
constexpr std::size_t kMaxEntryBytes = 64 * 1024;

std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return std::string(s);
}

std::expected<std::optional<Entry>, std::string> parse(const fs::path& path) {
  // The user's own entry may be a link they keep (a dotfile manager's); a FIFO or device there is
  // refused at once, a file past the cap unread.
  auto text = files::read_regular_file(path, {.max_bytes = kMaxEntryBytes, .follow_link = true});
  if (!text) {
    if (text.error().kind == files::IoError::Kind::not_found) return std::nullopt;
    return std::unexpected(fmt::format("{}: {}", path.string(), text.error().message));
  }
  Entry e{path, {}, true};
  bool main_group = false;
  std::istringstream in(std::move(*text));
  std::string line;
  while (std::getline(in, line)) {
    const auto t = trim(line);
    if (t.empty() || t.front() == '#') continue;
    if (t.front() == '[') {
      main_group = t == "[Desktop Entry]";
      continue;
    }
    if (!main_group) continue;
    const auto eq = t.find('=');
    if (eq == std::string::npos) continue;
    const auto key = trim(std::string_view(t).substr(0, eq));
    const auto value = trim(std::string_view(t).substr(eq + 1));
    if (key == "Exec") e.exec = value;
    // Booleans as GLib's key files read them, which is how the session's launcher reads them.
    else if (key == "Hidden" && (value == "true" || value == "1")) e.enabled = false;
    else if (key == "X-GNOME-Autostart-enabled" && (value == "false" || value == "0")) e.enabled = false;
  }
  // The session starts nothing for an entry without a command (an empty file, one cut short, one
  // without its group): it is there, so it still hides a system entry of its name, but it is off.
  if (e.exec.empty()) e.enabled = false;
  return e;
}

std::string read_error(std::string_view e) { return fmt::format("couldn't read whether Halvane starts when you log in: {}", e); }
std::string change_error(std::string_view e) { return fmt::format("couldn't change whether Halvane starts when you log in: {}", e); }

}  // namespace

// Without a folder of the user's (neither XDG_CONFIG_HOME nor HOME names one) there is no entry of
// theirs, and nothing relative to the working folder is read, written or removed as one.
std::expected<std::optional<Entry>, std::string> read_user_entry(const Folders& f, std::string_view name) {
  if (f.user.empty()) return std::nullopt;
  return parse(f.user / name);
}

std::expected<std::optional<Entry>, std::string> read_entry(const Folders& f, std::string_view name) {
  auto user = read_user_entry(f, name);
  if (!user || *user) return user;
  for (const auto& dir : f.system) {
    auto e = parse(dir / name);
    if (!e || *e) return e;
  }
  return std::nullopt;
}

std::expected<bool, std::string> is_enabled(const Folders& f) {
  auto e = read_entry(f, kEntryName);
  if (!e) return std::unexpected(e.error());
  return e->has_value() && (*e)->enabled;
}

std::expected<void, std::string> enable(const Folders& f, const fs::path& program) {
  files::PosixFileOps ops;
  return enable(ops, f, program);
}

std::expected<void, std::string> enable(files::FileOps& ops, const Folders& f, const fs::path& program) {
  const std::string p = program.string();
  if (p.empty()) return std::unexpected(std::string("this program's path is unknown"));
  // The launchers look the program up by its Exec word before they expand %%, so such a path
  // names a program that isn't there.
  if (p.find('%') != std::string::npos || p.find('\0') != std::string::npos)
    return std::unexpected(fmt::format("the desktop can't start a program whose path holds % ({})", p));
  if (f.user.empty()) return std::unexpected(std::string(kNoUserFolder));
  if (auto made = files::create_durable_directories(ops, f.user, 0755); !made)
    return std::unexpected(fmt::format("{}: {}", f.user.string(), made.error().message));
  std::string text = "[Desktop Entry]\nType=Application\nName=Halvane\nExec=" + exec_argument(p) + " --minimized\nX-GNOME-Autostart-enabled=true\n";
  if (const auto prefix = install_prefix(program)) text += fmt::format("{}={}\n", kInstallKey, string_value(prefix->string()));
  // Answered as on once it returns: the whole entry is on the disk first, never an empty file
  // that reads as an entry starting nothing.
  const fs::path target = f.user / kEntryName;
  if (auto written = files::replace_file(ops, target, text, 0644); !written)
    return std::unexpected(fmt::format("{}: {}", target.string(), written.error().message));
  return {};
}

std::expected<void, std::string> remove_entry(const Folders& f, std::string_view name) {
  files::PosixFileOps ops;
  return remove_entry(ops, f, name);
}

std::expected<void, std::string> remove_entry(files::FileOps& ops, const Folders& f, std::string_view name) {
  if (f.user.empty()) return {};
  const fs::path path = f.user / name;
  if (auto gone = ops.remove(path); !gone) {
    if (gone.error().kind == files::IoError::Kind::not_found) return {};
    return std::unexpected(fmt::format("{}: {}", path.string(), gone.error().message));
  }
  // Answered as off once it returns: the removal is on the disk, so a power cut can't bring the
  // entry back.
  if (auto synced = ops.sync_directory(f.user); !synced) return std::unexpected(fmt::format("{}: {}", f.user.string(), synced.error().message));
  return {};
}

std::expected<void, std::string> disable(files::FileOps& ops, const Folders& f) { return remove_entry(ops, f, kEntryName); }

std::expected<void, std::string> disable(const Folders& f) {
  files::PosixFileOps ops;
  return disable(ops, f);
}

std::expected<AutostartState, std::string> state(bool is_installed, const Folders& f) {
  if (!is_installed) return AutostartState(AutostartState::Unavailable{std::string(kDevelopmentReason)});
  auto on = is_enabled(f);
  if (!on) return std::unexpected(read_error(on.error()));
  return *on ? AutostartState(AutostartState::On{}) : AutostartState(AutostartState::Off{});
}

std::expected<AutostartState, std::string> set(bool is_installed, const Folders& f, const fs::path& program, bool on) {
  if (!is_installed) return AutostartState(AutostartState::Unavailable{std::string(kDevelopmentReason)});
  auto changed = on ? enable(f, program) : disable(f);
  if (!changed) return std::unexpected(change_error(changed.error()));
  return state(true, f);
}

bool is_legacy_autostart_command(std::string_view exec) {
  std::string lower;
  for (char c : exec) lower += ovist_protocol::text::ascii_lower(c);
  if (lower.find("--minimized") == std::string::npos) return false;
  for (std::size_t at = lower.find("/ovist"); at != std::string::npos; at = lower.find("/ovist", at + 1)) {
    const auto next = at + 6;
    if (next < lower.size() && (lower[next] == '"' || lower[next] == '\'' || lower[next] == ' ')) return true;
  }
  return false;
}

LegacyOutcome replace_legacy_autostart(bool is_installed, const Folders& f, const fs::path& program) {
  if (!is_installed) return Unchanged{};
  auto legacy = read_user_entry(f, kLegacyEntryName);
  if (!legacy) return std::unexpected(legacy.error());
  if (!*legacy || !is_legacy_autostart_command((*legacy)->exec)) return Unchanged{};
  const bool was_on = (*legacy)->enabled;
  // Ours first, so a failure leaves the old entry in place.
  if (was_on)
    if (auto r = enable(f, program); !r) return std::unexpected(r.error());
  if (auto r = remove_entry(f, kLegacyEntryName); !r) return std::unexpected(r.error());
  return Replaced{was_on};
}

}  // namespace ovist_desktop::autostart
