// The answers of the placement and transfer commands that reach dispatch: copyPlacement and
// movePlacement, removePlacement of this PC's copy, cancelTransfer and peerTransfer.
// Orchestrator task only.
#pragma once

#include "protocol/api/command.h"
#include "runtime/task.h"
#include "orchestrator/answers/dispatch.h"

namespace ovist_recorder::orchestrator::answers {

namespace cmd = ovist_protocol::api::commands;

ovist_runtime::Task<DispatchReply> answer(Orchestrator& o, cmd::CopyPlacement c);
ovist_runtime::Task<DispatchReply> answer(Orchestrator& o, cmd::MovePlacement c);
ovist_runtime::Task<DispatchReply> answer(Orchestrator& o, cmd::RemovePlacement c);
ovist_runtime::Task<DispatchReply> answer(Orchestrator& o, cmd::CancelTransfer c);
ovist_runtime::Task<DispatchReply> answer(Orchestrator& o, cmd::PeerTransfer c);

}  // namespace ovist_recorder::orchestrator::answers
