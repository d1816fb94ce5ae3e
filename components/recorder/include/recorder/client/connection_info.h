// The `token` command: the connection details of this data directory's recorder, without
// contacting it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <ostream>
#include <string>

namespace ovist_recorder::client {

// Reads or creates the token, reads daemon.json for the port (the default port and running no
// without one), and writes five labelled lines, or with `json` one indented object, to `out`.
std::expected<void, std::string> print_connection_info(const std::filesystem::path& data_dir, bool json,
                                                       std::ostream& out);

}  // namespace ovist_recorder::client
