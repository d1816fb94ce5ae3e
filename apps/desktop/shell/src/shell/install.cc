// The install kind from the program's real path.
#include "shell/install.h"

#include "autostart/autostart.h"

namespace ovist_desktop {

InstallKind locate_install(const std::filesystem::path& exe) {
  InstallKind k;
  k.installed = autostart::installed(exe);
  k.folder = updater::platform::install_folder(exe);
  // Installed, Start with Windows names the link to the current version, which an update moves.
  k.program = k.folder ? k.folder->program : exe;
  return k;
}

}  // namespace ovist_desktop
