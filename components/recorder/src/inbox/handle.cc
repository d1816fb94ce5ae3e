// The request handle: send with a reply slot, await the answer.
#include "recorder/inbox/handle.h"

namespace ovist_recorder::orchestrator {

namespace api = ovist_protocol::api;

// The one answer for every way a request can miss the loop, whether it was never queued or its
// reply slot closed unanswered.
api::CommandError shutting_down() { return api::CommandError::unavailable(std::string(api::kShuttingDown)); }

// Finishes once the message is queued, not when it is answered. That lets a caller fix the order
// of requests first and wait for the replies later. No value means the inbox is closed.
ovist_runtime::Task<std::optional<PendingReply>> send(const OrchestratorHandle& handle, api::Command command) {
  auto slot = ovist_runtime::oneshot::channel<DispatchReply>();
  auto tx = std::move(slot.first);
  auto rx = std::move(slot.second);
  OrchestratorMessage message{messages::Request{std::make_unique<api::Command>(std::move(command)), std::move(tx)}};
  auto sent = co_await handle.sender().send(std::move(message));
  if (!sent) co_return std::nullopt;
  co_return std::optional<PendingReply>(std::move(rx));
}

// Takes the result of send as it is, so a request that was never queued turns into the
// shutting-down error here.
ovist_runtime::Task<DispatchReply> await_reply(std::optional<PendingReply> pending) {
  if (!pending) co_return std::unexpected(shutting_down());
  auto got = co_await pending->recv();
  // The loop dropped the reply slot without answering.
  if (!got) co_return std::unexpected(shutting_down());
  co_return std::move(*got);
}

ovist_runtime::Task<DispatchReply> request(const OrchestratorHandle& handle, api::Command command) {
  auto pending = co_await send(handle, std::move(command));
  co_return co_await await_reply(std::move(pending));
}

// Queues a marker instead of a command and returns the receiver without waiting on it. No value
// means the inbox is closed.
ovist_runtime::Task<std::optional<DoneReceiver>> queue_turn(const OrchestratorHandle& handle) {
  auto slot = ovist_runtime::oneshot::channel<std::monostate>();
  OrchestratorMessage message{messages::Turn{std::move(slot.first)}};
  auto sent = co_await handle.sender().send(std::move(message));
  if (!sent) co_return std::nullopt;
  co_return std::optional<DoneReceiver>(std::move(slot.second));
}

// Returns at once when the inbox is already closed; otherwise waits until the slot is answered or
// dropped.
ovist_runtime::Task<void> shutdown(const OrchestratorHandle& handle) {
  auto slot = ovist_runtime::oneshot::channel<std::monostate>();
  auto tx = std::move(slot.first);
  auto rx = std::move(slot.second);
  OrchestratorMessage message{messages::Shutdown{std::move(tx)}};
  auto sent = co_await handle.sender().send(std::move(message));
  if (!sent) co_return;
  // The slot closes unanswered too when the loop ends without draining.
  (void)co_await rx.recv();
}

}  // namespace ovist_recorder::orchestrator
