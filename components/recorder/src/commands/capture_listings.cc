// The capture device and monitor listings, awaited off the orchestrator's loop.
#include "recorder/commands/side_answers.h"

namespace ovist_recorder::commands {

namespace api = ovist_protocol::api;
namespace cmd = ovist_protocol::api::commands;
namespace bodies = ovist_protocol::api::bodies;

// The frame holds the backend's shared pointer, so the backend outlives the wait for its listing.
// A failed listing becomes unavailable with the backend's own text.
ovist_runtime::Task<void> answer_capture_listing(std::shared_ptr<media::MediaBackend> backend, api::Command command,
                                                 orchestrator::ReplySlot reply) {
  orchestrator::DispatchReply answer;
  if (command.is<cmd::GetCaptureDevices>()) {
    auto got = co_await backend->capture_devices();
    if (got) answer = api::ResponseBody(bodies::CaptureDevices{std::move(*got)});
    else answer = std::unexpected(api::CommandError::unavailable(got.error().display()));
  } else {
    // Reached by any command other than GetCaptureDevices, so the caller must send only the two
    // listing commands here.
    auto got = co_await backend->monitors();
    if (got) answer = api::ResponseBody(bodies::Monitors{std::move(*got)});
    else answer = std::unexpected(api::CommandError::unavailable(got.error().display()));
  }
  (void)reply.send(std::move(answer));
}

}  // namespace ovist_recorder::commands
