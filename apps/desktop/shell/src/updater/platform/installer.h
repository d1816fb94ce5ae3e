// The installer of this system: an install folder ({prefix}/lib/halvane) holds one folder per
// version, each with the `uninstall` marker, and the link `current` to the one that starts. An
// update package (a gzip tarball of a version's folder, with `halvane` at its top) is unpacked
// beside the others, `current` is swapped to it atomically, and the new version is started, if
// asked, once this process has ended; the folders of older versions go at the next start, and so
// does whatever an install or update that was stopped midway left. scripts/install and this
// installer take turns on the install folder through a lock on it. Blocking; any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "updater/version.h"

namespace ovist_desktop::updater::platform {

// The file an install puts in each version's folder; the shell counts itself installed by it.
inline constexpr std::string_view kUninstallMarker = "uninstall";

struct InstallFolder {
  std::filesystem::path root;     // the version folders and `current`
  std::filesystem::path running;  // the running version's folder
  std::filesystem::path program;  // {root}/current/halvane: the installed version, whichever it is
};

// This program's real path, every link resolved (/proc/self/exe); empty when unknown.
std::filesystem::path running_program();

// The install folder of `program` (a real path, as running_program gives it): the folder of
// `program` holds the `uninstall` marker and is the target of the link `current` beside it.
std::optional<InstallFolder> install_folder(const std::filesystem::path& program);

// Whether a program of this system runs from `folder` or below it (its /proc/{pid}/exe lies
// there, also after the file was replaced or removed). Unsure (the process table can't be read)
// counts as yes. `proc` is where the process table lies (tests give one of their own).
bool programs_run_from(const std::filesystem::path& folder, const std::filesystem::path& proc = "/proc");

// Removes the version folders older than `running` (folders named as a version is written),
// never the running one, the one `current` names or one a program runs from, and nothing when
// it can't tell; the failure texts, one per folder. Does nothing while another install or update
// holds the folder: a downgrade may be about to point `current` at an older version.
std::vector<std::string> remove_older_versions(const InstallFolder& folder, const Version& running);

// Removes what an install (scripts/install) or an update stopped midway left in the folder: its
// working folders and links (".{version}.installing-{n}", ".replaced-{n}", ".twin-{n}",
// ".unpacking-{n}", ".current.{n}"), never the running folder, the one `current` names or one a
// program runs from (a copy still running from a version an install replaced). Does nothing
// while another install or update holds the folder. The failure texts, one per entry.
std::vector<std::string> remove_leftovers(const InstallFolder& folder);

// Unpacks a gzip tarball into `dest`, which it creates: folders, regular files (no set-id bits)
// and links, none of them leading out of `dest`.
std::expected<void, std::string> unpack(std::string_view package, const std::filesystem::path& dest);

// The steps of put_in_place that change the install folder, in order; told to its observer as
// each is done.
enum class InstallStep { locked, unpacked, marked, cleared, moved, synced, linked, switched };

// Unpacks the package into {root}/{version}, checks `halvane` at its top, gives it the running
// version's `uninstall` marker when it brings none, and points `current` at it, holding the
// folder's lock (at most 30 s waited for). On failure `current` is unchanged and nothing
// half-unpacked stays behind; stopped dead at any point, `current` still names a whole version.
// `after`, when given, is told each step as it is done.
std::expected<void, std::string> put_in_place(const InstallFolder& folder, std::string_view package, std::string_view version,
                                              const std::function<void(InstallStep)>& after = {});

// A program waiting to start until this process has ended: it starts once the last copy of the
// handle's descriptor closes, which ending the process does.
class Relaunch {
 public:
  explicit Relaunch(int release) : release_(release) {}
  Relaunch(Relaunch&& o) noexcept : release_(std::exchange(o.release_, -1)) {}
  Relaunch& operator=(Relaunch&&) = delete;
  ~Relaunch();

 private:
  int release_;
};

// `program` with `args`, in a session of its own, once this process has ended.
std::expected<Relaunch, std::string> relaunch_after_exit(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace ovist_desktop::updater::platform
