// Answer tasks for slow commands.
#include "recorder/orchestrator/answer.h"

#include "recorder/cloud/link/commands.h"
#include "recorder/orchestrator/commands.h"

namespace ovist_recorder::orchestrator {

namespace api = ovist_protocol::api;
namespace bodies = ovist_protocol::api::bodies;

// Coroutines that await a slow command's result and then send it through the ReplySlot they were
// given. One lists capture devices or monitors from the media backend, and the other passes a
// command to the cloud handler. Both take shared pointers by value, which keeps the backend and
// the handle alive across the awaits.
ovist_runtime::Task<void> answer_when_done(std::shared_ptr<media::MediaBackend> backend, Listing listing,
                                           ReplySlot reply) {
  DispatchReply answer;
  if (listing == Listing::capture_devices) {
    // A backend failure becomes an unavailable error with its display text, so the slot is
    // answered either way.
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

ovist_runtime::Task<void> answer_cloud_command(std::shared_ptr<cloud::CloudHandle> cloud, api::Command command,
                                               ReplySlot reply, std::shared_ptr<media::MediaBackend> media) {
  // Checked before the handle and command are moved below; a null handle is answered at once.
  if (!cloud || !cloud::handles_command(command)) {
    (void)reply.send(std::unexpected(commands::not_built_yet(command)));
    co_return;
  }
  auto answer = co_await cloud::handle_command(std::move(cloud), std::move(command), std::move(media));
  (void)reply.send(std::move(answer));
}

}  // namespace ovist_recorder::orchestrator
