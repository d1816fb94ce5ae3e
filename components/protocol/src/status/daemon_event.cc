// The daemon event's copy, move, comparison and codec, compiled once for the whole program: its
// header declares them, and the codec `extern template`, so no other file compiles them again.
#include "protocol/status/daemon_event.h"

namespace ovist_protocol::status {

DaemonEvent::DaemonEvent() = default;
DaemonEvent::DaemonEvent(const DaemonEvent&) = default;
DaemonEvent::DaemonEvent(DaemonEvent&&) noexcept(std::is_nothrow_move_constructible_v<Tagged>) = default;
DaemonEvent& DaemonEvent::operator=(const DaemonEvent&) = default;
DaemonEvent& DaemonEvent::operator=(DaemonEvent&&) noexcept(std::is_nothrow_move_assignable_v<Tagged>) = default;
DaemonEvent::~DaemonEvent() = default;
bool DaemonEvent::operator==(const DaemonEvent& other) const {
  return static_cast<const Tagged&>(*this) == static_cast<const Tagged&>(other);
}

}  // namespace ovist_protocol::status

namespace ovist_protocol::json {

template struct TaggedCodec<status::DaemonEvent>;

}  // namespace ovist_protocol::json
