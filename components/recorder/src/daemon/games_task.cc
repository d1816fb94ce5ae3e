// The games task body. Game polling joins `watch_added_games` here with the games watcher.
#include "recorder/daemon/games_task.h"

#include "recorder/daemon/stored_state.h"

namespace ovist_recorder::daemon {

ovist_runtime::Task<void> run_games(ovist_runtime::broadcast::Receiver<ovist_protocol::status::DaemonEvent> events,
                                    std::shared_ptr<installed::State> installed,
                                    std::shared_ptr<installed::SharedFullscreen> fullscreen) {
  co_await watch_added_games(std::move(events), std::move(installed), std::move(fullscreen));
}

}  // namespace ovist_recorder::daemon
