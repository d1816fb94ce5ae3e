// Events per second through the daemon event stream to 1, 10 and 100 subscribers.
#include <benchmark/benchmark.h>

#include <vector>

#include "recorder/events/event_stream.h"

namespace {

using ovist_protocol::ClipId;
using ovist_protocol::status::DaemonEvent;
using ovist_recorder::events::EventStream;
using ovist_recorder::events::EventSubscription;

// Publishes a burst that fits the bus, then every subscriber drains its copy.
void BM_EventStreamFanOut(benchmark::State& state) {
  const auto subscribers = static_cast<std::size_t>(state.range(0));
  constexpr std::size_t kBurst = 512;
  EventStream bus;
  std::vector<EventSubscription> subs;
  for (std::size_t i = 0; i < subscribers; ++i) subs.push_back(bus.subscribe());
  const DaemonEvent event{DaemonEvent::OpenClip{ClipId::generate()}};
  std::size_t received = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < kBurst; ++i) bus.publish(event);
    for (auto& s : subs)
      for (auto e = s.try_next(); e; e = s.try_next()) {
        benchmark::DoNotOptimize(*e);
        ++received;
      }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBurst));
  state.counters["deliveries"] = benchmark::Counter(static_cast<double>(received), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EventStreamFanOut)->Arg(1)->Arg(10)->Arg(100);

}  // namespace

BENCHMARK_MAIN();
