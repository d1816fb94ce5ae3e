// How the recorder reads its environment: a lookup that the entry point backs with the process
// environment and tests back with a table, so nothing reads the real environment behind their back.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace ovist_recorder {

// Returns the value of the named variable, or nothing when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

}  // namespace ovist_recorder
