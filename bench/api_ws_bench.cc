// WebSocket command throughput of the local API beside a bare Boost.Beast server of the same
// shape: one loopback client keeps 64 getStatus requests in flight; each iteration takes one
// reply and sends the next request. Run at 1, 2, 4 and 8 worker threads and at the runtime's
// default (threads:0), each beside the bare server with as many threads, which answers every
// message with a reply of the recorder's size. Reported: replies per second (items_per_second),
// the server's CPU time per reply (the process's CPU time less the client thread's), and the
// process's resident size; the recorder also at its default while another process holds 1,000
// silent connections, and while it holds 520 connections (more than the cap of 512) that have
// pipelined health requests and never read the replies, each in turns with runs without them.
// Run in a Release build.
#include <benchmark/benchmark.h>

#include <fmt/format.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <string_view>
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

// How the connections of HeldClients behave.
enum class Held : std::int64_t {
  silent,  // they send nothing
  // They pipeline health requests until the recorder stops reading them and never read a reply.
  // A small segment size and receive buffer fill the connection after a few hundred replies.
  stalled,
};

constexpr std::string_view kHealth = "GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

// Sends the health requests of `burst` (whole ones, back to back) on the non-blocking `fd` until
// its socket is full; whether it took any. `sent` is how much of the stream of requests the
// socket has taken before.
bool pipeline_some(int fd, const std::string& burst, std::size_t& sent) {
  bool took = false;
  for (;;) {
    const std::size_t at = sent % kHealth.size();
    const ssize_t n = ::send(fd, burst.data() + at, burst.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return took;
    sent += static_cast<std::size_t>(n);
    took = true;
  }
}

// A child process that holds `count` connections to `port` open, so that their client ends count
// in its memory and not in the server's; they close when it is dropped. It is ready once they are
// connected (silent), or once none of them has taken a byte for half a second (stalled).
class HeldClients {
 public:
  HeldClients(std::uint16_t port, std::int64_t count, Held how = Held::silent) {
    if (count == 0) return;
    // What the child needs, allocated before it is forked off this threaded process.
    std::vector<int> held;
    held.reserve(static_cast<std::size_t>(count));
    std::vector<std::size_t> sent(static_cast<std::size_t>(count), 0);
    std::string burst;
    for (int i = 0; i < 128; ++i) burst += kHealth;
    int ready[2];
    int quit[2];
    if (::pipe(ready) != 0 || ::pipe(quit) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ < 0) std::abort();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(quit[1]);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(port);
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      for (std::int64_t i = 0; i < count; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) ::_exit(1);
        if (how == Held::stalled) {
          const int small = 4096, segment = 536;
          ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
          ::setsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
        }
        if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) ::_exit(1);
        held.push_back(fd);
      }
      if (how == Held::stalled) {
        for (const int fd : held) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        auto last = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - last < std::chrono::milliseconds(500)) {
          bool took = false;
          for (std::size_t i = 0; i < held.size(); ++i) took = pipeline_some(held[i], burst, sent[i]) || took;
          if (took) last = std::chrono::steady_clock::now();
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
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
  ~HeldClients() {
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
  HeldClients silent(server.port, state.range(1));
  api_bench::asio::io_context io;
  auto ws = server.connect(io);
  drive(state, *ws);
}

// The recorder at its default with connections held (args: how many, and how they behave),
// beside the same run without them: runs of each in turn (the first of each pair alternating), on
// a fresh server each, so that both see the same machine. Reported: the medians of each and how
// far those with the connections held differ from those without.
void BM_RecorderHeldBeside(benchmark::State& state) {
  const auto how = static_cast<Held>(state.range(1));
  const auto one = [how](std::int64_t held_count) {
    ::malloc_trim(0);
    api_bench::Server server(0);
    HeldClients held(server.port, held_count, how);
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
      for (const bool held_first : {r % 2 == 0, r % 2 != 0}) {
        const Run run = one(held_first ? state.range(0) : 0);
        (held_first ? with_replies : without_replies).push_back(run.replies_per_second);
        (held_first ? with_rss : without_rss).push_back(run.rss_mb);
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
  benchmark::RegisterBenchmark("recorder/threads:0/silent:1000", BM_RecorderHeldBeside)
      ->Args({1000, static_cast<std::int64_t>(Held::silent)})
      ->UseRealTime()
      ->Iterations(1);
  benchmark::RegisterBenchmark("recorder/threads:0/stalled:520", BM_RecorderHeldBeside)
      ->Args({520, static_cast<std::int64_t>(Held::stalled)})
      ->UseRealTime()
      ->Iterations(1);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
