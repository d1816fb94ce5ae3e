// The door: each command to the answerer its row names, the orchestrator's through its inbox and
// the others on tasks of their own, visited by type so that every row's answerer has its answer.
#include "recorder/door/door.h"

#include <variant>

#include "recorder/commands/routes.h"
#include "recorder/door/answers.h"
#include "runtime/oneshot.h"

namespace ovist_recorder::door {
namespace {

namespace api = ovist_protocol::api;
using commands::Answerer;
using commands::Order;
using commands::Route;
using orchestrator::DispatchReply;
using orchestrator::ReplySlot;

ovist_runtime::Task<DispatchReply> refused(api::CommandError e) { co_return std::unexpected(std::move(e)); }

// The answer of `answerer`, the one `answerer_of` chose: the row's, or the cloud side for a copy
// or removal it carries. Only the local WebSocket answers its own commands; any other caller's
// are refused with their row's text.
ovist_runtime::Task<DispatchReply> answer_aside(const Answerers& handles, Caller caller, Answerer answerer,
                                                api::Command command) {
  auto answered = std::visit(
      [&](auto& c) -> ovist_runtime::Task<DispatchReply> {
        using C = std::decay_t<decltype(c)>;
        constexpr Route row = commands::route_of<C>();
        if constexpr (row.cloud_may_carry) {
          if (answerer == Answerer::cloud_side)
            return answers::answer_as<Answerer::cloud_side>(handles, caller, std::move(c));
        } else if constexpr (row.answerer != Answerer::orchestrator && row.answerer != Answerer::local_only) {
          return answers::answer_as<row.answerer>(handles, caller, std::move(c));
        }
        return refused(commands::misrouted(command));
      },
      command.value);
  co_return co_await std::move(answered);
}

// Waits for the orchestrator's turn first when the row asks for it; a stopped orchestrator
// answers shutting down.
ovist_runtime::Task<void> answer_in_turn(Answerers handles, Caller caller, Answerer answerer, api::Command command,
                                         ReplySlot reply, std::optional<orchestrator::DoneReceiver> turn) {
  // Not inside a condition with `&&`: GCC 12 may run the awaited call whatever its left side.
  if (turn) {
    auto reached = co_await turn->recv();
    if (!reached) {
      (void)reply.send(std::unexpected(orchestrator::shutting_down()));
      co_return;
    }
  }
  auto answer = co_await answer_aside(handles, caller, answerer, std::move(command));
  (void)reply.send(std::move(answer));
}

}  // namespace

ovist_runtime::Task<std::optional<orchestrator::PendingReply>> send(const Answerers& answerers, Caller caller,
                                                                    api::Command command) {
  const auto answerer = commands::answerer_of(command);
  if (answerer == Answerer::orchestrator) co_return co_await orchestrator::send(answerers.orchestrator, std::move(command));
  std::optional<orchestrator::DoneReceiver> turn;
  if (commands::route_of(command).order == Order::after_earlier) {
    turn = co_await orchestrator::queue_turn(answerers.orchestrator);
    if (!turn) co_return std::nullopt;
  }
  auto slot = ovist_runtime::oneshot::channel<DispatchReply>();
  auto ex = co_await ovist_runtime::asio::this_coro::executor;
  ovist_runtime::spawn(ex, answer_in_turn(answerers, caller, answerer, std::move(command), std::move(slot.first),
                                          std::move(turn)));
  co_return std::optional<orchestrator::PendingReply>(std::move(slot.second));
}

ovist_runtime::Task<DispatchReply> request(const Answerers& answerers, Caller caller, api::Command command) {
  auto pending = co_await send(answerers, caller, std::move(command));
  co_return co_await orchestrator::await_reply(std::move(pending));
}

}  // namespace ovist_recorder::door
