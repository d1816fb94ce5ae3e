// Where this program runs from: whether it is an installed copy (scripts/install puts the file
// `uninstall` beside it) and which path starts it again, the link `current` of its install folder
// when it lies in one. Start-up computes it once from the program's real path; its tests too.
#pragma once

#include <filesystem>
#include <optional>

#include "updater/platform/installer.h"

namespace ovist_desktop {

struct InstallKind {
  bool installed = false;          // `uninstall` lies beside the program
  std::filesystem::path program;   // {root}/current/halvane in an install folder, else the program itself; empty when unknown
  std::optional<updater::platform::InstallFolder> folder;  // the version folders and `current`, when the program lies in one
};

// `exe`: the program's real path (/proc/self/exe), empty when unknown.
InstallKind locate_install(const std::filesystem::path& exe);

}  // namespace ovist_desktop
