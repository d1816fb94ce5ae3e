// The `token` command: the connection details of this data directory's recorder, without
// contacting it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <ostream>
#include <string>

namespace ovist_recorder::client {

// The port shown when no runtime file can be read.
inline constexpr std::uint16_t kShownPortWhenStopped = 47820;

// Reads or creates the token, reads daemon.json for the port (47820 and running no without
// one), and writes five labelled lines, or with `json` one indented object, to `out`.
std::expected<void, std::string> print_connection_info(const std::filesystem::path& data_dir, bool json,
                                                       std::ostream& out);

}  // namespace ovist_recorder::client
