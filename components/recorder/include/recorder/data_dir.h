// Where the recorder keeps its per-user state when no --data-dir is given, and the names of the
// entries it keeps there.
#pragma once

#include <filesystem>
#include <optional>

#include "recorder/env_lookup.h"

namespace ovist_recorder::data_dir {

// $XDG_DATA_HOME/Halvane, else $HOME/.local/share/Halvane; a variable counts only when it holds an
// absolute path. Nothing when neither does.
std::optional<std::filesystem::path> default_data_dir(const EnvLookup& env);

// The entries of a data directory, each one path component below it.
std::filesystem::path token_path(const std::filesystem::path& data_dir);
std::filesystem::path runtime_file_path(const std::filesystem::path& data_dir);
std::filesystem::path library_path(const std::filesystem::path& data_dir);
std::filesystem::path audio_tests_dir(const std::filesystem::path& data_dir);
std::filesystem::path program_icons_dir(const std::filesystem::path& data_dir);
std::filesystem::path installed_icons_dir(const std::filesystem::path& data_dir);

// The mode of every folder the recorder creates for its state: the token lies below it.
inline constexpr unsigned kFolderMode = 0700;

}  // namespace ovist_recorder::data_dir
