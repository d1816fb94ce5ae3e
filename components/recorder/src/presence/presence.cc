// The presence task. The probe moves into each blocking job and comes back with its sample, so
// one probe serves every sample and never runs twice at once.
#include "recorder/presence/presence.h"

#include <utility>

#include "runtime/time.h"

namespace ovist_recorder::presence {
namespace {

struct Sampled {
  std::unique_ptr<DesktopPresenceProbe> probe;
  Presence value;
};

}  // namespace

ovist_runtime::Task<void> run(std::chrono::nanoseconds interval, std::unique_ptr<DesktopPresenceProbe> probe,
                              ovist_runtime::mpsc::Sender<Presence> orchestrator, ovist_runtime::BlockingPool& pool) {
  ovist_runtime::time::Interval ticks(interval);
  std::optional<Presence> last_sent;
  for (;;) {
    co_await ticks.tick();
    if (orchestrator.is_closed()) co_return;
    auto job = pool.spawn([p = std::move(probe)]() mutable {
      Presence value = p->sample();
      return Sampled{std::move(p), std::move(value)};
    });
    auto joined = co_await job.join();
    if (!joined) co_return;
    probe = std::move(joined->probe);
    if (last_sent && *last_sent == joined->value) continue;
    last_sent = joined->value;
    if (auto sent = co_await orchestrator.send(std::move(joined->value)); !sent) co_return;
  }
}

}  // namespace ovist_recorder::presence
