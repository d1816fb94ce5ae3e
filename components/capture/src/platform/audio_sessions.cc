// Audio sessions as PulseAudio sink inputs.
#include "capture/platform/audio_sessions.h"

#include <algorithm>

#include "capture/platform/pulse.h"
#include "runtime/log.h"

namespace ovist_capture::platform {

namespace {
constexpr const char* kAudioSessionsTarget = "ovist_capture::win32";
}

// A failure to connect or to list gives an empty result, which callers cannot tell from no
// sessions.
std::vector<std::uint32_t> audio_session_pids(const std::function<bool(SessionState)>& keep) {
  std::vector<std::uint32_t> pids;
  auto client = PulseClient::connect("halvane-sessions");
  if (!client) {
    OVIST_LOG_WARN(kAudioSessionsTarget, "enumerating audio sessions", {"error", client.error()});
    return pids;
  }
  auto inputs = client->sink_inputs();
  if (!inputs) {
    OVIST_LOG_WARN(kAudioSessionsTarget, "enumerating audio sessions", {"error", inputs.error()});
    return pids;
  }
  for (const auto& input : *inputs) {
    // An input may come without a pid; such inputs, and pid 0, cannot be tied to a process.
    if (!input.pid || *input.pid == 0) continue;
    if (!keep(input.corked ? SessionState::Inactive : SessionState::Active)) continue;
    pids.push_back(*input.pid);
  }
  // unique drops only neighbours, so the sort must come first: 7, 3, 7 becomes 3, 7 for a process
  // with two streams.
  std::sort(pids.begin(), pids.end());
  pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
  return pids;
}

}  // namespace ovist_capture::platform
