// The Corvane link commands, on a task of their own.
#include "recorder/commands/corvane_link.h"

namespace ovist_recorder::commands {
namespace {

namespace api = ovist_protocol::api;
namespace cmd = ovist_protocol::api::commands;

// Puts a link state into the reply shape that the three commands share.
orchestrator::DispatchReply body(ovist_protocol::status::CorvaneLink link) {
  return api::ResponseBody(api::bodies::CorvaneLink{std::move(link)});
}

}  // namespace

// Each path sends one reply. Reading the state needs no wait; linking and unlinking are awaited
// here while the frame keeps the service alive.
ovist_runtime::Task<void> run_corvane_link(orchestrator::ReplySlot reply, api::Command command,
                                           std::shared_ptr<corvane::CorvaneService> service) {
  if (command.get<cmd::GetCorvaneLink>()) {
    (void)reply.send(body(service->link_state()));
    co_return;
  }
  if (const auto* link = command.get<cmd::LinkCorvane>()) {
    const auto platform = link->platform;
    auto state = co_await service->request_link(platform);
    (void)reply.send(body(std::move(state)));
    co_return;
  }
  // No test guards this step: any command that is neither a get nor a link request unlinks, so the
  // caller must pass only the three link commands.
  auto unlinked = co_await service->unlink();
  if (!unlinked) {
    (void)reply.send(std::unexpected(api::CommandError::internal(std::move(unlinked.error()))));
    co_return;
  }
  (void)reply.send(body(std::move(*unlinked)));
}

}  // namespace ovist_recorder::commands
