// Which processes play audio: the PulseAudio sink inputs of the server, by the client's
// `application.process.id`. A corked stream is an idle session, an uncorked one an active session.
// A blocking call on the calling thread with a deadline; an unreachable server gives nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace ovist_capture::platform {

enum class SessionState : int { Inactive = 0, Active = 1, Expired = 2 };

// Ascending identifiers, without duplicates, of the processes owning a sink input whose state
// passes `keep`. Logs a warning "enumerating audio sessions" (field `error`) when the server
// cannot be asked, and gives an empty list.
std::vector<std::uint32_t> audio_session_pids(const std::function<bool(SessionState)>& keep);

}  // namespace ovist_capture::platform
