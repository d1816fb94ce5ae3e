// Events per second through the broadcast channel (daemon events fanned out to client
// sessions) to 1, 10 and 100 subscribers: one send, then every subscriber takes its copy.
#include "runtime/broadcast.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

void BM_BroadcastFanOut(benchmark::State& state) {
  const auto subscribers = static_cast<std::size_t>(state.range(0));
  auto [tx, first] = ovist_runtime::broadcast::channel<std::string>(1024);
  std::vector<ovist_runtime::broadcast::Receiver<std::string>> rxs;
  rxs.push_back(std::move(first));
  while (rxs.size() < subscribers) rxs.push_back(tx.subscribe());
  const std::string event = R"({"type":"jobUpdated","job":{"id":"0190a0a0-0000-7000-8000-000000000000"}})";
  for (auto _ : state) {
    (void)tx.send(event);
    for (auto& rx : rxs) {
      auto m = rx.try_recv();
      benchmark::DoNotOptimize(m);
    }
  }
  state.SetItemsProcessed(state.iterations());  // events per second
  state.counters["deliveries/s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * subscribers), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BroadcastFanOut)->Arg(1)->Arg(10)->Arg(100);

}  // namespace

BENCHMARK_MAIN();
