// The recording commands: each runs its routine and answers `empty`, or its refusal.
#include "orchestrator/capture/commands.h"

#include "orchestrator/capture/automatic.h"
#include "orchestrator/capture/bookmarks.h"

namespace ovist_recorder::orchestrator::capture::session_commands {
namespace {

namespace api = ovist_protocol::api;

// The shared last step of these commands: a refusal keeps its own error, and success carries no
// data because the new state reaches clients through the published status.
DispatchReply reply(const CaptureResult& done) {
  if (!done) return std::unexpected(done.error());
  return api::ResponseBody{api::bodies::Empty{}};
}

}  // namespace

Answer start_session(Orchestrator& state) {
  auto done = co_await keep_buffer_as_session(state);
  co_return reply(done);
}

Answer stop_session(Orchestrator& state) {
  // The capture:: prefix is required. Without it the name resolves to this very function, which
  // takes the same argument, and the call would recurse without end.
  auto done = co_await capture::stop_session(state);
  co_return reply(done);
}

// Nothing is awaited here, since capture::pause_buffer finishes without suspending.
Answer pause_buffer(Orchestrator& state) { co_return reply(capture::pause_buffer(state)); }

Answer resume_buffer(Orchestrator& state) {
  auto done = co_await capture::resume_buffer(state);
  co_return reply(done);
}

Answer bookmark(OrchestratorServices& services, CaptureState& capture_state) {
  // Qualified for the same reason as above: the routine shares this function's name and
  // parameters.
  auto done = co_await capture::bookmark(services, capture_state);
  co_return reply(done);
}

}  // namespace ovist_recorder::orchestrator::capture::session_commands
