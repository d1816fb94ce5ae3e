// Default texts of pack records that are not plain literals.
#pragma once

#include <string>

namespace ovist_events::defaults {

// The live-client interface on the loopback address: "https://127.0.0.1:2999".
std::string lol_base_url();
// The leaderboard service's base URL, scheme and host only.
std::string leaderboard_base_url();
// "crossplay".
std::string leaderboard_platform();

}  // namespace ovist_events::defaults
