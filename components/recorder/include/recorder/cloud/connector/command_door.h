// How the gateway has a command the cloud sent answered: through the recorder's door, which the
// daemon hands down (`door/cloud_gateway.h`), as the cloud's command. Called on the gateway's
// task; it may be called again before an earlier answer has come.
#pragma once

#include <functional>

#include "protocol/api/command.h"
#include "recorder/inbox/message.h"
#include "runtime/task.h"

namespace ovist_recorder::cloud::connector {

using CommandDoor = std::function<ovist_runtime::Task<orchestrator::DispatchReply>(ovist_protocol::api::Command)>;

}  // namespace ovist_recorder::cloud::connector
