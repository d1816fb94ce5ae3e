// Starting when the user logs in, on this system an XDG autostart entry: halvane.desktop in the
// user's autostart folder ($XDG_CONFIG_HOME/autostart), read also from the folders of
// $XDG_CONFIG_DIRS. An entry is off with Hidden=true or X-GNOME-Autostart-enabled=false. Only the
// user's entry is ever written; an installed copy's names its install's prefix in a key of its
// own, by which uninstall finds it. Nothing is cached; each call reads the folders again.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "protocol/json.h"
#include "runtime/files/file_ops.h"

namespace ovist_desktop::autostart {

namespace json = ovist_protocol::json;

struct AutostartStateKinds {
  struct Unavailable {
    std::string reason;
    static constexpr std::string_view kTag = "unavailable";
    static constexpr auto fields() { return json::fields(json::field("reason", &Unavailable::reason)); }
    bool operator==(const Unavailable&) const = default;
  };
  using Off = json::Unit<"off">;
  using On = json::Unit<"on">;
};

struct AutostartState : AutostartStateKinds, json::Tagged<AutostartStateKinds::Unavailable, AutostartStateKinds::Off, AutostartStateKinds::On> {
  static constexpr std::string_view kJsonName = "AutostartState";
  using Tagged::Tagged;
};

inline constexpr std::string_view kDevelopmentReason = "Development builds don't start when you log in";
inline constexpr std::string_view kEntryName = "halvane.desktop";
inline constexpr std::string_view kLegacyEntryName = "ovist.desktop";
// The entry's key that names the install's prefix (a string value), for uninstall.
inline constexpr std::string_view kInstallKey = "X-Halvane-Install";

// Where the entries live; from the environment unless a test gives its own.
struct Folders {
  std::filesystem::path user;                 // the user's autostart folder
  std::vector<std::filesystem::path> system;  // autostart folders of $XDG_CONFIG_DIRS, first wins
  static Folders from_environment();
};

// One argument of an entry's Exec as the Desktop Entry Specification has it: in double quotes,
// with \\ " ` $ escaped for the quoting and again for the string, % doubled, and line ends and
// tabs as string escapes. What a launcher reads back is `arg` unchanged.
std::string exec_argument(std::string_view arg);

// A string value of an entry as the Desktop Entry Specification escapes it (\\, \n, \t, \r, and
// \s for a leading space).
std::string string_value(std::string_view text);

// "Installed": a file `uninstall` lies beside the program.
bool installed(const std::filesystem::path& program);

// The install prefix of a program started through its install's link,
// {prefix}/lib/halvane/current/halvane; nothing for a program elsewhere.
std::optional<std::filesystem::path> install_prefix(const std::filesystem::path& program);

// The entry `name` as the desktop sees it: the user's file, else the first system one.
struct Entry {
  std::filesystem::path path;
  std::string exec;
  bool enabled = true;
};
std::expected<std::optional<Entry>, std::string> read_entry(const Folders& f, std::string_view name);
std::expected<std::optional<Entry>, std::string> read_user_entry(const Folders& f, std::string_view name);

std::expected<bool, std::string> is_enabled(const Folders& f);
// Writes the user's entry: Exec="{program}" --minimized, the path quoted by exec_argument, and
// the install's prefix under kInstallKey when the program lies in an install. A path the
// desktop's launcher can't start (one holding %) is refused, and nothing is written.
std::expected<void, std::string> enable(const Folders& f, const std::filesystem::path& program);
// As enable, through `ops`; the entry is synced before it is renamed into place.
std::expected<void, std::string> enable(ovist_runtime::files::FileOps& ops, const Folders& f, const std::filesystem::path& program);
// Removes the user's entry; a missing one is no failure.
std::expected<void, std::string> disable(const Folders& f);
std::expected<void, std::string> remove_entry(const Folders& f, std::string_view name);
// As disable and remove_entry, through `ops`; the folder is synced once the entry is gone.
std::expected<void, std::string> disable(ovist_runtime::files::FileOps& ops, const Folders& f);
std::expected<void, std::string> remove_entry(ovist_runtime::files::FileOps& ops, const Folders& f, std::string_view name);

// The commands: the state, or "couldn't read whether Halvane starts when you log in: {}" /
// "couldn't change whether Halvane starts when you log in: {}".
std::expected<AutostartState, std::string> state(bool is_installed, const Folders& f);
std::expected<AutostartState, std::string> set(bool is_installed, const Folders& f, const std::filesystem::path& program, bool enabled);

// The entry earlier builds wrote: its lower-cased Exec holds "--minimized" and "/ovist" followed
// by a quote or a space.
bool is_legacy_autostart_command(std::string_view exec);

struct Unchanged {};
struct Replaced {
  bool now_on = false;
};
using LegacyOutcome = std::expected<std::variant<Unchanged, Replaced>, std::string>;
// Replaces an enabled legacy entry with ours (written first, then the old one removed); a
// disabled one is only removed.
LegacyOutcome replace_legacy_autostart(bool is_installed, const Folders& f, const std::filesystem::path& program);

}  // namespace ovist_desktop::autostart

namespace ovist_protocol::json {
extern template struct TaggedCodec<ovist_desktop::autostart::AutostartState>;
}  // namespace ovist_protocol::json
