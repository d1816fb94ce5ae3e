// WebSocket command throughput of the local API beside a bare Boost.Beast server of the same
// shape: one loopback client keeps 64 getStatus requests in flight; each iteration takes one
// reply and sends the next request. Run at 1, 2, 4 and 8 worker threads and at the runtime's
// default (threads:0), each beside the bare server with as many threads, which answers every
// message with a reply of the recorder's size. Reported: replies per second (items_per_second),
// the server's CPU time per reply (the process's CPU time less the client thread's), and the
// process's resident size; the recorder also at its default while another process holds 1,000
// silent connections, in turns with runs without them. Run in a Release build.
#include <benchmark/benchmark.h>

#include <fmt/format.h>
#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "api_bench_server.h"
#include "protocol/api/server_message.h"
#include "ws_echo_server.h"

namespace {

constexpr int kInFlight = 64;
// Replies per run. A fixed count makes each run one server's, and each run starts by giving the
// allocator's free memory back, so that the resident size is that of the one server it measures
// and not of the servers that earlier runs left in the allocator. The figures are the medians of
// five runs: one run's replies per second vary by a tenth or more with where the kernel puts the
// client's and the server's threads.
constexpr benchmark::IterationCount kReplies = 120'000;
constexpr int kRuns = 5;

double cpu_seconds(clockid_t clock) {
  timespec ts{};
  ::clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double resident_mb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

// The threads a run is given; 0 stands for the runtime's default, one per core.
unsigned threads_of(const benchmark::State& state) {
  const auto n = static_cast<unsigned>(state.range(0));
  return n == 0 ? std::max(1u, std::thread::hardware_concurrency()) : n;
}

// One run's figures: replies per second, the server's CPU time per reply (the process's CPU time
// less the client thread's) and the process's resident size at its end.
struct Run {
  double replies_per_second = 0;
  double cpu_us_per_reply = 0;
  double rss_mb = 0;
};

// Keeps 64 requests in flight on `ws` while `next_reply()` asks for another reply, then closes.
template <class Ws, class More>
Run drive(Ws& ws, More next_reply) {
  ws.text(true);
  std::uint32_t next = 1;
  auto send = [&] {
    const std::string req = fmt::format(R"({{"id":{},"command":{{"type":"getStatus"}}}})", next++);
    ws.write(api_bench::asio::buffer(req));
  };
  for (int i = 0; i < kInFlight; ++i) send();
  api_bench::beast::flat_buffer buf;
  std::int64_t replies = 0;
  const double process_from = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
  const double client_from = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
  const auto from = std::chrono::steady_clock::now();
  while (next_reply()) {
    buf.consume(buf.size());
    ws.read(buf);
    ++replies;
    send();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
  const double server_cpu = (cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - process_from) -
                            (cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - client_from);
  for (int i = 0; i < kInFlight; ++i) {
    buf.consume(buf.size());
    ws.read(buf);
  }
  Run run;
  run.replies_per_second = seconds > 0 ? static_cast<double>(replies) / seconds : 0;
  run.cpu_us_per_reply = replies > 0 ? server_cpu * 1e6 / static_cast<double>(replies) : 0;
  run.rss_mb = resident_mb();
  ws.close(api_bench::websocket::close_code::normal);
  return run;
}

// The benchmark's iterations, one reply each.
template <class Ws>
void drive(benchmark::State& state, Ws& ws) {
  auto it = state.begin();
  const auto end = state.end();
  const Run run = drive(ws, [&] {
    if (!(it != end)) return false;
    ++it;
    return true;
  });
  state.SetItemsProcessed(state.iterations());
  state.counters["threads"] = threads_of(state);
  state.counters["cpu_us_per_reply"] = run.cpu_us_per_reply;
  state.counters["rss_MB"] = run.rss_mb;
}

// A child process that holds `count` connections to `port` open without a byte, so that their
// client ends count in its memory and not in the server's; they close when it is dropped.
class SilentClients {
 public:
  SilentClients(std::uint16_t port, std::int64_t count) {
    if (count == 0) return;
    int ready[2];
    int quit[2];
    if (::pipe(ready) != 0 || ::pipe(quit) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ < 0) std::abort();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(quit[1]);
      std::vector<int> held;
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(port);
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      for (std::int64_t i = 0; i < count; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) ::_exit(1);
        held.push_back(fd);
      }
      char c = 1;
      (void)!::write(ready[1], &c, 1);
      (void)!::read(quit[0], &c, 1);  // until the parent closes its end
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(quit[0]);
    quit_ = quit[1];
    char c = 0;
    if (::read(ready[0], &c, 1) != 1) std::abort();
    ::close(ready[0]);
  }
  ~SilentClients() {
    if (pid_ <= 0) return;
    ::close(quit_);
    ::waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
  int quit_ = -1;
};

// Args: worker threads (0: the default), silent connections held during the run (by a child
// process, so the resident size is the server's and the one client's).
void BM_RecorderWs(benchmark::State& state) {
  ::malloc_trim(0);
  // The recorder's runtime is given 0 as it is by default, and picks its own count.
  api_bench::Server server(static_cast<unsigned>(state.range(0)));
  SilentClients silent(server.port, state.range(1));
  api_bench::asio::io_context io;
  auto ws = server.connect(io);
  drive(state, *ws);
}

// The recorder at its default with 1,000 silent connections held, beside the same run without
// them: runs of each in turn (the first of each pair alternating), on a fresh server each, so that
// both see the same machine. Reported: the medians of each and how far those with the silent
// connections differ from those without.
void BM_RecorderSilentBeside(benchmark::State& state) {
  const auto one = [](std::int64_t silent_count) {
    ::malloc_trim(0);
    api_bench::Server server(0);
    SilentClients silent(server.port, silent_count);
    api_bench::asio::io_context io;
    auto ws = server.connect(io);
    benchmark::IterationCount left = kReplies;
    return drive(*ws, [&] { return left-- > 0; });
  };
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  std::vector<double> with_replies, with_rss, without_replies, without_rss;
  for (auto _ : state) {
    for (int r = 0; r < kRuns; ++r) {
      for (const bool silent_first : {r % 2 == 0, r % 2 != 0}) {
        const Run run = one(silent_first ? state.range(0) : 0);
        (silent_first ? with_replies : without_replies).push_back(run.replies_per_second);
        (silent_first ? with_rss : without_rss).push_back(run.rss_mb);
      }
    }
  }
  const double replies = median(with_replies), replies_without = median(without_replies);
  const double rss = median(with_rss), rss_without = median(without_rss);
  state.counters["replies_per_second"] = replies;
  state.counters["replies_per_second_without"] = replies_without;
  state.counters["replies_change_pct"] = (replies / replies_without - 1) * 100;
  state.counters["rss_MB"] = rss;
  state.counters["rss_MB_without"] = rss_without;
  state.counters["rss_change_pct"] = (rss / rss_without - 1) * 100;
}

// The size of the recorder's answer to getStatus from the benchmark's stand-in orchestrator.
std::size_t status_reply_bytes() {
  namespace papi = ovist_protocol::api;
  return papi::ServerMessage::ok(1, papi::ResponseBody(papi::bodies::Status{})).serialize().size();
}

void BM_EchoWs(benchmark::State& state) {
  ::malloc_trim(0);
  ws_echo::Server server(threads_of(state), status_reply_bytes());
  ws_echo::asio::io_context io;
  auto ws = server.connect(io);
  drive(state, *ws);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  for (const int threads : {1, 2, 4, 8, 0}) {
    benchmark::RegisterBenchmark(fmt::format("recorder/threads:{}", threads).c_str(), BM_RecorderWs)
        ->Args({threads, 0})
        ->UseRealTime()
        ->Iterations(kReplies)
        ->Repetitions(kRuns)
        ->ReportAggregatesOnly(true);
    benchmark::RegisterBenchmark(fmt::format("echo/threads:{}", threads).c_str(), BM_EchoWs)
        ->Args({threads})
        ->UseRealTime()
        ->Iterations(kReplies)
        ->Repetitions(kRuns)
        ->ReportAggregatesOnly(true);
  }
  benchmark::RegisterBenchmark("recorder/threads:0/silent:1000", BM_RecorderSilentBeside)
      ->Args({1000})
      ->UseRealTime()
      ->Iterations(1);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
