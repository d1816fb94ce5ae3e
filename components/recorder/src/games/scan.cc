// The games scan and its polling task.
#include "recorder/games/scan.h"

#include "runtime/time.h"

namespace ovist_recorder::games {
namespace {

// Polls for games and passes their starts and stops to the orchestrator. On each tick
// poll_foreground lends the Scanner to a pool job, where scan takes one snapshot and runs
// watch_step on it until nothing changes. ScanResult brings the scanner back with the changes, so
// the job and the task never hold it at once. A closed queue or a failed job ends the task.
struct ScanResult {
  std::unique_ptr<Scanner> scanner;
  std::vector<GameChange> changes;
};

}  // namespace

std::vector<GameChange> scan(Scanner& scanner) {
  auto processes = scanner.lister->processes();
  std::optional<ForegroundWindow> window;
  // The probe is asked only when the current state needs a window, otherwise watch_step gets none.
  if (scanner.probe && needs_foreground(scanner.state, scanner.sources)) window = scanner.probe->foreground();
  const auto now = scanner.now();
  std::vector<GameChange> changes;
  // At most a Stopped and a Started; the bound only guards against a faulty source.
  for (int i = 0; i < 4; ++i) {
    auto change = watch_step(scanner.state, scanner.sources, processes, window, now);
    if (!change) break;
    changes.push_back(std::move(*change));
  }
  return changes;
}

orchestrator::GameChange to_orchestrator(const GameChange& change) {
  if (const auto* started = std::get_if<GameStarted>(&change)) {
    const auto& g = started->game;
    return orchestrator::GameChange{orchestrator::GameStarted{g.game, g.exe, g.pid, g.pack}};
  }
  return orchestrator::GameChange{orchestrator::GameStopped{std::get<GameStopped>(change).game.game}};
}

ovist_runtime::Task<void> poll_foreground(ovist_runtime::BlockingPool& pool, std::unique_ptr<Scanner> scanner,
                                          std::chrono::steady_clock::duration period,
                                          ovist_runtime::mpsc::Sender<orchestrator::GameChange> queue,
                                          RememberFullscreen remember) {
  ovist_runtime::time::Interval ticks(period);
  for (;;) {
    co_await ticks.tick();
    if (queue.is_closed()) co_return;
    auto job = pool.spawn([s = std::move(scanner)]() mutable {
      auto changes = scan(*s);
      return ScanResult{std::move(s), std::move(changes)};
    });
    auto done = co_await job.join();
    if (!done) co_return;
    // The scanner must be back before the next tick, which moves it out again.
    scanner = std::move(done->scanner);
    for (const auto& change : done->changes) {
      // A fullscreen game is remembered before its start is queued, so the callback has run by the
      // time the orchestrator can receive it.
      if (const auto* started = std::get_if<GameStarted>(&change);
          started && started->game.source == GameSource::fullscreen && remember)
        remember(started->game);
      auto sent = co_await queue.send(to_orchestrator(change));
      if (!sent) co_return;
    }
  }
}

}  // namespace ovist_recorder::games
