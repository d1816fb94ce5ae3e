// Environment references in a pack's log path: "%NAME%" is replaced by the variable's value. On
// Linux, LOCALAPPDATA, APPDATA and USERPROFILE fall back on the XDG folders and the home folder
// when they are not set, and the pack's backslashes read as slashes.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ovist_events::sources::logtail {

// A variable's value, or nothing when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

// The process environment.
std::optional<std::string> process_env(const std::string& name);

// `path` with every "%NAME%" whose name is set (and valid UTF-8) replaced by its value; unset
// names, "%%" and a lone "%" stay as written. Values are put in as they are and never scanned
// again; a "\" of the path itself becomes "/". Never fails.
std::string expand_env(std::string_view path, const EnvLookup& env = process_env);

}  // namespace ovist_events::sources::logtail
