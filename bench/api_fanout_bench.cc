// Event fan-out of the local API: 100 connected WebSocket clients, 1,000 daemon events a second
// for 10 s. Every client must get every event, and no "websocket client lagged" report may be
// logged. Counters: events_missed (summed over the clients) and lag_reports, both to be 0. Run
// in a Release build.
#include <benchmark/benchmark.h>

#include <sys/socket.h>

#include <atomic>
#include <thread>
#include <vector>

#include "api_bench_server.h"
#include "runtime/log.h"

namespace {

constexpr int kClients = 100;
constexpr int kRate = 1000;
constexpr int kSeconds = 10;

void BM_WsEventFanout(benchmark::State& state) {
  std::atomic<int> lag_reports{0};
  ovist_runtime::log::install(std::make_unique<ovist_runtime::log::Logger>(
      *ovist_runtime::log::Filter::parse("warn"),
      [&](std::string_view line) {
        if (line.find("websocket client lagged") != std::string_view::npos) ++lag_reports;
      },
      false));
  for (auto _ : state) {
    api_bench::Server server;
    std::vector<std::unique_ptr<api_bench::asio::io_context>> ios;
    std::vector<std::unique_ptr<api_bench::websocket::stream<api_bench::tcp::socket>>> clients;
    for (int i = 0; i < kClients; ++i) {
      ios.push_back(std::make_unique<api_bench::asio::io_context>());
      clients.push_back(server.connect(*ios.back()));
    }
    std::vector<std::atomic<int>> got(kClients);
    std::vector<std::thread> readers;
    const int total = kRate * kSeconds;
    for (int i = 0; i < kClients; ++i) {
      readers.emplace_back([&, i] {
        api_bench::beast::flat_buffer buf;
        while (got[i].load() < total) {
          buf.consume(buf.size());
          api_bench::beast::error_code ec;
          clients[i]->read(buf, ec);
          if (ec) break;
          ++got[i];
        }
      });
    }
    const auto start = std::chrono::steady_clock::now();
    for (int n = 0; n < total; ++n) {
      std::this_thread::sleep_until(start + std::chrono::microseconds(1'000'000LL * n / kRate));
      server.events.publish(ovist_protocol::status::DaemonEvent(
          ovist_protocol::status::DaemonEvent::OpenClip{ovist_protocol::ClipId::generate()}));
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    auto all_in = [&] {
      for (auto& g : got)
        if (g.load() < total) return false;
      return true;
    };
    while (!all_in() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Readers still waiting are woken by the end of their connection.
    for (auto& c : clients) ::shutdown(c->next_layer().native_handle(), SHUT_RDWR);
    for (auto& r : readers) r.join();
    state.SetIterationTime(took);
    std::int64_t missed = 0;
    for (auto& g : got) missed += total - g.load();
    state.counters["events_missed"] = static_cast<double>(missed);
    state.counters["events_per_client"] = total;
    for (auto& c : clients) {
      api_bench::beast::error_code ec;
      c->next_layer().close(ec);
    }
  }
  state.counters["lag_reports"] = lag_reports.load();
}
BENCHMARK(BM_WsEventFanout)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
