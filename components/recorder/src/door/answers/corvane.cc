// The Corvane link commands, on a task of their own apart from the orchestrator's loop, so a
// slow sign-in never delays other commands; not available in this build without the link service.
#include "recorder/commands/command_errors.h"
#include "recorder/corvane/service.h"
#include "recorder/door/answers.h"

namespace ovist_recorder::door::answers {

namespace api = ovist_protocol::api;

namespace {

orchestrator::DispatchReply corvane_link_body(ovist_protocol::status::CorvaneLink link) {
  return api::ResponseBody(api::bodies::CorvaneLink{std::move(link)});
}

}  // namespace

Answer answer(By<Answerer::corvane>, const Answerers& a, Caller, cmd::GetCorvaneLink c) {
  if (!a.corvane) co_return std::unexpected(commands::errors::not_in_this_build(c.kTag));
  co_return corvane_link_body(a.corvane->link_state());
}

Answer answer(By<Answerer::corvane>, const Answerers& a, Caller, cmd::LinkCorvane c) {
  if (!a.corvane) co_return std::unexpected(commands::errors::not_in_this_build(c.kTag));
  auto service = a.corvane;
  auto state = co_await service->request_link(c.platform);
  co_return corvane_link_body(std::move(state));
}

Answer answer(By<Answerer::corvane>, const Answerers& a, Caller, cmd::UnlinkCorvane c) {
  if (!a.corvane) co_return std::unexpected(commands::errors::not_in_this_build(c.kTag));
  auto service = a.corvane;
  auto unlinked = co_await service->unlink();
  // The store's refusal as it stands ("the credential store failed: {}"); the link is unchanged.
  if (!unlinked) co_return std::unexpected(api::CommandError::unavailable(std::move(unlinked.error())));
  co_return corvane_link_body(std::move(*unlinked));
}

}  // namespace ovist_recorder::door::answers
