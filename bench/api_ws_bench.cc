// WebSocket command throughput of the local API: one loopback client keeps 64 getStatus
// requests in flight; each iteration takes one reply and sends the next request. The goal is at
// least 20,000 replies a second (items_per_second). Run in a Release build.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "api_bench_server.h"

namespace {

constexpr int kInFlight = 64;

void BM_WsGetStatusReplies(benchmark::State& state) {
  api_bench::Server server(static_cast<unsigned>(state.range(0)));
  api_bench::asio::io_context io;
  auto ws = server.connect(io);
  ws->text(true);
  std::uint32_t next = 1;
  auto send = [&] {
    const std::string req = fmt::format(R"({{"id":{},"command":{{"type":"getStatus"}}}})", next++);
    ws->write(api_bench::asio::buffer(req));
  };
  for (int i = 0; i < kInFlight; ++i) send();
  api_bench::beast::flat_buffer buf;
  std::int64_t replies = 0;
  for (auto _ : state) {
    buf.consume(buf.size());
    ws->read(buf);
    ++replies;
    send();
  }
  for (int i = 0; i < kInFlight; ++i) {
    buf.consume(buf.size());
    ws->read(buf);
  }
  state.SetItemsProcessed(replies);
  ws->close(api_bench::websocket::close_code::normal);
}
// The argument is the runtime's worker thread count.
BENCHMARK(BM_WsGetStatusReplies)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime()->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
