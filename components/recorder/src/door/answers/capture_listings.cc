// The capture device and monitor listings, awaited off the orchestrator's loop.
#include "recorder/door/answers.h"
#include "recorder/media/backend.h"

namespace ovist_recorder::door::answers {

namespace api = ovist_protocol::api;
namespace bodies = ovist_protocol::api::bodies;

// The backend pointer is used unchecked, so it must be set before this command is answered. A
// backend failure is reported as unavailable, with the backend's own text.
Answer answer(By<Answerer::capture_listings>, const Answerers& a, Caller, cmd::GetCaptureDevices) {
  auto got = co_await a.backend->capture_devices();
  if (!got) co_return std::unexpected(api::CommandError::unavailable(got.error().display()));
  co_return api::ResponseBody(bodies::CaptureDevices{std::move(*got)});
}

// Follows the same path as the devices: the await yields either the list, moved into the body, or
// an error turned into unavailable.
Answer answer(By<Answerer::capture_listings>, const Answerers& a, Caller, cmd::ListMonitors) {
  auto got = co_await a.backend->monitors();
  if (!got) co_return std::unexpected(api::CommandError::unavailable(got.error().display()));
  co_return api::ResponseBody(bodies::Monitors{std::move(*got)});
}

}  // namespace ovist_recorder::door::answers
