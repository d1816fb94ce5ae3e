// The games task body: game polling beside `watch_added_games`.
#include "recorder/daemon/games_task.h"

#include "recorder/daemon/stored_state.h"
#include "recorder/installed/added.h"

namespace ovist_recorder::daemon {
namespace {

// Aborts the poller when the games task ends or is aborted itself.
struct AbortOnExit {
  std::optional<ovist_runtime::JoinHandle<void>> task;
  ~AbortOnExit() {
    if (task) task->abort();
  }
};

}  // namespace

ovist_runtime::Task<void> run_games(ovist_runtime::Executor ex,
                                    ovist_runtime::broadcast::Receiver<ovist_protocol::status::DaemonEvent> events,
                                    std::shared_ptr<installed::State> installed,
                                    std::shared_ptr<installed::SharedFullscreen> fullscreen, GamePolling polling) {
  AbortOnExit poller;
  if (polling.scanner && polling.blocking) {
    auto& scanner = *polling.scanner;
    scanner.tracker = std::make_unique<fullscreen::FullscreenTracker>(fullscreen, polling.denylist, polling.dwell);
    scanner.sources.fullscreen = scanner.tracker.get();
    // A program taken for a fullscreen game joins the installed games' fullscreen list, so that
    // it is listed (and its id kept) after a restart; the polling does not wait for it.
    games::RememberFullscreen remember = [ex, installed, pool = polling.blocking](const games::RunningGame& game) {
      installed::added::FullscreenRef program{game.game.id.value, game.game.name, game.path};
      ovist_runtime::spawn(ex, installed::added::remember_fullscreen(installed, *pool, std::move(program)));
    };
    poller.task = ovist_runtime::spawn(ex, games::poll_foreground(*polling.blocking, std::move(polling.scanner),
                                                                  polling.period, std::move(polling.queue),
                                                                  std::move(remember)));
  }
  co_await watch_added_games(std::move(events), std::move(installed), std::move(fullscreen));
}

}  // namespace ovist_recorder::daemon
