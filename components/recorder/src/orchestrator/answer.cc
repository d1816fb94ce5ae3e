// Answer tasks for slow commands.
#include "recorder/orchestrator/answer.h"

#include "recorder/orchestrator/commands.h"

namespace ovist_recorder::orchestrator {

namespace api = ovist_protocol::api;
namespace bodies = ovist_protocol::api::bodies;

ovist_runtime::Task<void> answer_when_done(std::shared_ptr<media::MediaBackend> backend, Listing listing,
                                           ReplySlot reply) {
  DispatchReply answer;
  if (listing == Listing::capture_devices) {
    auto got = co_await backend->capture_devices();
    if (got) answer = api::ResponseBody(bodies::CaptureDevices{std::move(*got)});
    else answer = std::unexpected(api::CommandError::unavailable(got.error().display()));
  } else {
    auto got = co_await backend->monitors();
    if (got) answer = api::ResponseBody(bodies::Monitors{std::move(*got)});
    else answer = std::unexpected(api::CommandError::unavailable(got.error().display()));
  }
  (void)reply.send(std::move(answer));
}

ovist_runtime::Task<void> answer_cloud_command(api::Command command, ReplySlot reply) {
  // The cloud link answers these; until it exists they are not available.
  (void)reply.send(std::unexpected(commands::not_built_yet(command)));
  co_return;
}

}  // namespace ovist_recorder::orchestrator
