// The command's copy, move and comparison, compiled once for the program.
#include "protocol/api/command.h"

namespace ovist_protocol::api {

Command::Command() = default;
Command::Command(const Command&) = default;
Command::Command(Command&&) noexcept(std::is_nothrow_move_constructible_v<Tagged>) = default;
Command::~Command() = default;
bool Command::operator==(const Command& other) const {
  return static_cast<const Tagged&>(*this) == static_cast<const Tagged&>(other);
}

}  // namespace ovist_protocol::api

