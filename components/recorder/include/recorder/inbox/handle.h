// The way into the orchestrator: a cloneable sender of its bounded request channel. The API
// server's WebSocket sessions and the cloud connector send commands through it and await the
// one-shot answer; the daemon start stops the orchestrator through it.
// This folder is the orchestrator's inbox, kept below it: what travels on its channels
// (`message.h`, `inputs.h`, `hotkey_command.h`, `transfer_outcome.h`) and the typed call over it
// (`ask.h`), so that the API server, the cloud, the hotkeys and the games watcher depend on the
// inbox and never on the orchestrator. Its names keep the receiver's namespace.
#pragma once

#include <optional>

#include "recorder/inbox/message.h"
#include "runtime/mpsc.h"
#include "runtime/task.h"

namespace ovist_recorder::orchestrator {

// Copyable; any task. Each copy counts as a sender of the channel.
class OrchestratorHandle {
 public:
  explicit OrchestratorHandle(ovist_runtime::mpsc::Sender<OrchestratorMessage> tx) : tx_(std::move(tx)) {}
  const ovist_runtime::mpsc::Sender<OrchestratorMessage>& sender() const { return tx_; }

 private:
  ovist_runtime::mpsc::Sender<OrchestratorMessage> tx_;
};

// Sends `command` with a new reply slot, waiting for room while 1024 messages are queued.
// The slot's receiving half, or nothing when the orchestrator has stopped.
ovist_runtime::Task<std::optional<PendingReply>> send(const OrchestratorHandle& handle,
                                                      ovist_protocol::api::Command command);

// The answer; unavailable "the recorder is shutting down" with no slot, or when the slot
// closes unanswered.
ovist_runtime::Task<DispatchReply> await_reply(std::optional<PendingReply> pending);

// send, then await_reply.
ovist_runtime::Task<DispatchReply> request(const OrchestratorHandle& handle, ovist_protocol::api::Command command);

// Queues a `Turn` behind the messages sent so far, waiting for room; its receiver gets a value
// once the orchestrator has handled them, and closes unanswered if it stops first. Nothing when
// it has stopped.
ovist_runtime::Task<std::optional<DoneReceiver>> queue_turn(const OrchestratorHandle& handle);

// Sends `Shutdown` and waits until the orchestrator has drained and stopped (at most its
// drain deadline plus the release of the remaining work). Returns at once when it has already
// stopped.
ovist_runtime::Task<void> shutdown(const OrchestratorHandle& handle);

// The unavailable answer of a stopped orchestrator.
ovist_protocol::api::CommandError shutting_down();

}  // namespace ovist_recorder::orchestrator
