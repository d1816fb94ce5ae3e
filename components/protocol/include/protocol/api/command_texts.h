// The texts of a command that the recorder uses as a folder, a file path or a URL. A NUL in one
// (sent as \u0000) would end the text early for the system call that takes it, so that a
// different file or address is used than the one checked: such a command is refused.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "protocol/api/command.h"

namespace ovist_protocol::api {

// "{member} must not contain a NUL character" when `text` holds one.
std::expected<void, std::string> check_path_text(std::string_view member, std::string_view text);

// The first such fault among the command's folder, path and URL texts: the library folder and
// volume paths of updateSettings and updatePcSettings, addGame's exePath, linkCloud's url and
// servePlayback's stunUrls.
std::expected<void, std::string> check_path_texts(const Command& command);

}  // namespace ovist_protocol::api
