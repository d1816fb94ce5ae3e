// A JSON read error told without the values of the text it was read from: for records that
// hold credentials (a stored sign-in, a client secret, an access token), whose read errors are
// logged.
#pragma once

#include <span>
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

// The same for a reply that holds a credential, which a damaged text may put where a member's
// name goes: the path is named only when each member in it is one of `members`, the record's
// own; otherwise the fault stands alone, with its position.
std::string fault_shape(std::string_view text, const Error& error, std::span<const std::string_view> members);

}  // namespace ovist_protocol::json
