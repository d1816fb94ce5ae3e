// The daemon's games task: the foreground-game polling and the watcher of the added and
// fullscreen games side by side in one task, which the shutdown aborts.
#pragma once

#include <memory>

#include "protocol/status/daemon_event.h"
#include "recorder/games/scan.h"
#include "recorder/installed/fullscreen_setting.h"
#include "recorder/installed/state.h"
#include "runtime/broadcast.h"
#include "runtime/task.h"

namespace ovist_recorder::daemon {

// What game polling needs; without a scanner there is none.
struct GamePolling {
  std::unique_ptr<games::Scanner> scanner;
  std::shared_ptr<const fullscreen::Denylist> denylist;
  ovist_runtime::BlockingPool* blocking = nullptr;
  ovist_runtime::mpsc::Sender<orchestrator::GameChange> queue;
  // The configuration's poll period and the time a fullscreen program stays in front before it
  // counts as a game.
  std::chrono::steady_clock::duration period = games::kPollPeriod;
  std::chrono::steady_clock::duration dwell = fullscreen::kDwell;
};

// Ends when the event channel closes; game polling beside it ends with the task.
ovist_runtime::Task<void> run_games(ovist_runtime::Executor ex,
                                    ovist_runtime::broadcast::Receiver<ovist_protocol::status::DaemonEvent> events,
                                    std::shared_ptr<installed::State> installed,
                                    std::shared_ptr<installed::SharedFullscreen> fullscreen, GamePolling polling);

}  // namespace ovist_recorder::daemon
