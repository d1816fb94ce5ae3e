// The plug-in commands the pages call through the bridge (after the access check): the window's
// own operations, event listeners, the file dialog and the opener.
#pragma once

#include "framework/app.h"

namespace ovist_desktop::framework {

// Main thread. Answers "Command {} not found" for a command no plug-in here offers.
void run_plugin_command(App& app, Window& caller, Call call, Reply reply);

// The opener's address rule: http, https, mailto and tel only.
bool openable_url(std::string_view url);

}  // namespace ovist_desktop::framework
