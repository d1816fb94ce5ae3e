// Where the recorder keeps its per-user state when no --data-dir is given.
#pragma once

#include <filesystem>
#include <optional>

#include "recorder/env_lookup.h"

namespace ovist_recorder::data_dir {

// $XDG_DATA_HOME/Halvane, else $HOME/.local/share/Halvane; a variable counts only when it holds an
// absolute path. Nothing when neither does.
std::optional<std::filesystem::path> default_data_dir(const EnvLookup& env);

}  // namespace ovist_recorder::data_dir
