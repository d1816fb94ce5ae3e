// The cloud gateway's door over the routes.
#include "recorder/door/cloud_gateway.h"

namespace ovist_recorder::door {
namespace {

// The coroutine takes the shared pointer by value, so its frame keeps the answerers alive while
// `request` works on a reference to them, even if the door that started it is destroyed meanwhile.
ovist_runtime::Task<orchestrator::DispatchReply> request_as_cloud(std::shared_ptr<const Answerers> answerers,
                                                                  ovist_protocol::api::Command command) {
  co_return co_await request(*answerers, Caller::cloud, std::move(command));
}

}  // namespace

cloud::connector::CommandDoor cloud_gateway_door(std::shared_ptr<const Answerers> answerers) {
  return [answerers = std::move(answerers)](ovist_protocol::api::Command command) {
    return request_as_cloud(answerers, std::move(command));
  };
}

}  // namespace ovist_recorder::door
