// The shell's state owns the tray and the flyout.
#include "shell/shell.h"

#include "cloud/cloud.h"
#include "cloud/media_listener.h"
#include "splash/splash.h"
#include "tray/flyout/flyout.h"
#include "tray/tray_state.h"
#include "updater/updates.h"

namespace ovist_desktop {

Shell::Shell(framework::App& a) : app(a) {}
Shell::~Shell() = default;

}  // namespace ovist_desktop
