// The English descriptions of Steam's result codes, the detail of a ticket answer that failed.
#pragma once

#include <string>

namespace ovist_steam_ticket {

// The code's phrase; codes without one (0, 4, 127 and above 131) read "Steam result {code}".
std::string result_description(int code);

}  // namespace ovist_steam_ticket
