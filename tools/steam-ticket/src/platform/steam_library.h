// The Steam client reached through its library, libsteam_api.so, loaded at run time: first the
// copy beside this program, then whatever the loader finds on its search path.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "platform/steam_client.h"

namespace ovist_steam_ticket {

inline constexpr const char* kSteamLibraryName = "libsteam_api.so";

// The client over the loaded library; the loader's text (dlerror) when the library or one of
// its functions cannot be found. The library stays loaded until the process ends.
std::expected<std::unique_ptr<SteamClient>, std::string> load_steam_library();

}  // namespace ovist_steam_ticket
