// The daemon's games task: the foreground-game polling and the watcher of the added and
// fullscreen games side by side in one task, which the shutdown aborts.
#pragma once

#include <memory>

#include "protocol/status/daemon_event.h"
#include "recorder/installed/fullscreen_setting.h"
#include "recorder/installed/state.h"
#include "runtime/broadcast.h"
#include "runtime/task.h"

namespace ovist_recorder::daemon {

// Ends when the event channel closes (game polling, when it joins, runs until aborted).
ovist_runtime::Task<void> run_games(ovist_runtime::broadcast::Receiver<ovist_protocol::status::DaemonEvent> events,
                                    std::shared_ptr<installed::State> installed,
                                    std::shared_ptr<installed::SharedFullscreen> fullscreen);

}  // namespace ovist_recorder::daemon
