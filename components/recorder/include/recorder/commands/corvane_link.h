// The link commands getCorvaneLink, linkCorvane and unlinkCorvane, answered by a task of their
// own apart from the orchestrator's loop, so a slow sign-in never delays other commands.
#pragma once

#include <memory>

#include "protocol/api/command.h"
#include "recorder/corvane/service.h"
#include "recorder/orchestrator/message.h"
#include "runtime/task.h"

namespace ovist_recorder::commands {

// One answer on `reply`: the `corvaneLink` body with the resulting state, or for an unlink the
// store refused, `internal` with the store's text. A requester that has gone loses its answer;
// the link or unlink still runs to its end.
ovist_runtime::Task<void> run_corvane_link(orchestrator::ReplySlot reply, ovist_protocol::api::Command command,
                                           std::shared_ptr<corvane::CorvaneService> service);

}  // namespace ovist_recorder::commands
