// The command's assignments, compiled once for the program; apart from command.cc, whose copy,
// move and comparison of seventy variants already take a large share of a compiler's memory.
#include "protocol/api/command.h"

namespace ovist_protocol::api {

Command& Command::operator=(const Command&) = default;
Command& Command::operator=(Command&&) noexcept(std::is_nothrow_move_assignable_v<Tagged>) = default;

}  // namespace ovist_protocol::api
