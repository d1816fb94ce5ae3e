// A JSON read error told without the values of the text it was read from: for records that
// hold credentials (a stored sign-in, a client secret, an access token), whose read errors are
// logged.
#pragma once

#include <string>
#include <string_view>

#include "protocol/json/error.h"

namespace ovist_protocol::json {

// "`{path}`: {fault}" with the member path where the fault lies ("token.access",
// "client.steam.appId", "roundStats[2]") and the fault with any quoted input cut to its kind:
// "invalid type: string, expected u32", "unknown variant, expected `session` or `webApi`".
// The path comes from the error's position, or, for faults read from a buffered value (which
// have none), from where the refused input first stands in the text; without either the fault
// stands alone. Faults that quote no input (syntax, missing or doubled members) stay as they are.
std::string fault_shape(std::string_view text, const Error& error);

}  // namespace ovist_protocol::json
