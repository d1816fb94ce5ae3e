// Base64 as the shell's wires use it: standard with padding (plug-in bodies, data URLs) and
// URL-safe without padding (proof keys). Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ovist_desktop::framework {

std::string base64(std::string_view bytes);
std::string base64url(std::string_view bytes);
// Standard alphabet, padding optional; nothing for other characters.
std::optional<std::string> from_base64(std::string_view text);

}  // namespace ovist_desktop::framework
