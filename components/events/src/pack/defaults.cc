// Default texts of pack records.
#include "events/pack/defaults.h"

namespace ovist_events::defaults {

std::string lol_base_url() { return "https://127.0.0.1:2999"; }
std::string leaderboard_base_url() { return "https://api.zenthra.gg"; }
std::string leaderboard_platform() { return "crossplay"; }

}  // namespace ovist_events::defaults
