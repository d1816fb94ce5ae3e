// The Wine prefix that Windows launchers live in: $WINEPREFIX, else ~/.wine, when it holds
// system.reg; its ProgramData folder, and Windows paths mapped into it.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace ovist_recorder::installed::wine {

std::optional<std::filesystem::path> find_prefix();
// <prefix>/drive_c/ProgramData
std::filesystem::path program_data(const std::filesystem::path& prefix);
// "X:\…" to <prefix>/dosdevices/x:/… with "/" separators; other paths stay as written.
std::filesystem::path map_path(const std::optional<std::filesystem::path>& prefix, std::string_view windows_path);

}  // namespace ovist_recorder::installed::wine
