// logind's Lock signal of this session over the system bus; each lock is a reset.
#pragma once

#include <memory>

#include "input/event_source.h"

namespace ovist_input::platform {

// None without a system bus or a session.
std::unique_ptr<EventSource> open_session_lock();

}  // namespace ovist_input::platform
