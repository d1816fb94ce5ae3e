// WebSocket command throughput of the local API beside a bare Boost.Beast server of the same
// shape: one loopback client keeps 64 getStatus requests in flight; each iteration takes one
// reply and sends the next request. Run at 1, 2, 4 and 8 worker threads and at the runtime's
// default (threads:0), each beside the bare server with as many threads, which answers every
// message with a reply of the recorder's size. Reported: replies per second (items_per_second),
// the server's CPU time per reply (the process's CPU time less the client thread's), and the
// process's resident size; the recorder also at its default while another process holds 1,000
// silent connections, and while it holds 520 connections (more than the cap of 512) that have
// pipelined health requests and never read the replies, each in turns with runs without them.
// And how long a getStatus waits for its answer, and a fresh connection for its first frame,
// while 500 other clients send messages of 63 MiB, far past the command cap, one after another
// (connecting again whenever they are closed), beside the same waits on a quiet server in the
// same run.
// Run in a Release build.
#include <benchmark/benchmark.h>

#include <fmt/format.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <stdexcept>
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

// A blocking client of the recorder's /v1/ws on `port` that has read its first frame, every wait
// of it (the connect, the upgrade, each read and write after) limited to `limit`: a wait that
// runs out throws.
std::unique_ptr<api_bench::websocket::stream<api_bench::tcp::socket>> open_ws(api_bench::asio::io_context& io,
                                                                              std::uint16_t port,
                                                                              const std::string& token,
                                                                              std::chrono::seconds limit) {
  auto ws = std::make_unique<api_bench::websocket::stream<api_bench::tcp::socket>>(io);
  ws->next_layer().open(api_bench::tcp::v4());
  const timeval tv{static_cast<time_t>(limit.count()), 0};
  ::setsockopt(ws->next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(ws->next_layer().native_handle(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  ws->next_layer().connect(api_bench::tcp::endpoint(api_bench::asio::ip::make_address_v4("127.0.0.1"), port));
  ws->next_layer().set_option(api_bench::tcp::no_delay(true));
  ws->handshake("127.0.0.1", "/v1/ws?token=" + token);
  api_bench::beast::flat_buffer first;
  ws->read(first);
  return ws;
}

// What a flood's clients did while it ran.
struct FloodCounts {
  std::uint64_t sent = 0;      // bytes
  std::uint64_t messages = 0;  // sent whole
  std::uint64_t closed = 0;    // connections the recorder closed (each one opened again)
};

// A child process whose `count` WebSocket clients of `port` each send text messages of
// `message_bytes`, one after another, each a getStatus request of the client's own id whose one
// string member pads it out, in frames of at most 16 MiB masked with a zero key (so that the
// bytes go as they lie), as fast as the recorder takes them, until it is stopped; they read
// nothing. A client whose connection the recorder closes connects again and starts its message
// over, so the flood lasts however the recorder refuses it. Ready once every client's first
// upgrade is answered. Every wait of the child is limited, and the child ends by itself a few
// minutes on whatever happens to its parent.
class FloodClients {
 public:
  static constexpr std::size_t kFrameBytes = std::size_t{16} << 20;

  FloodClients(std::uint16_t port, const std::string& token, int count, std::size_t message_bytes)
      : tail_(R"("}})"), pad_(kFrameBytes, 'x') {
    // What the child needs, allocated before it is forked off this threaded process.
    upgrade_ = "GET /v1/ws?token=" + token +
               " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    for (std::size_t at = 0; at < message_bytes; at += kFrameBytes) {
      const std::size_t n = std::min(kFrameBytes, message_bytes - at);
      std::string h;
      h += static_cast<char>((at + n == message_bytes ? 0x80 : 0x00) | (at == 0 ? 0x1 : 0x0));
      h += static_cast<char>(0x80 | 127);
      for (int shift = 56; shift >= 0; shift -= 8) h += static_cast<char>((n >> shift) & 0xff);
      h += std::string(4, '\0');  // the masking key
      headers_.push_back(std::move(h));
    }
    std::vector<Client> clients(static_cast<std::size_t>(count));
    heads_.reserve(clients.size());  // the pieces point into them
    for (std::size_t i = 0; i < clients.size(); ++i) {
      heads_.push_back(fmt::format(R"({{"id":{},"command":{{"type":"getStatus","pad":")", 5000 + i));
      auto& whole = clients[i].whole;
      const auto piece = [&whole](const std::string& text, std::size_t n) {
        whole.push_back(iovec{const_cast<char*>(text.data()), n});
      };
      for (std::size_t f = 0, at = 0; f < headers_.size(); ++f, at += kFrameBytes) {
        std::size_t body = std::min(kFrameBytes, message_bytes - at);
        piece(headers_[f], headers_[f].size());
        if (f == 0) {
          piece(heads_[i], heads_[i].size());
          body -= heads_[i].size();
        }
        if (f + 1 == headers_.size()) body -= tail_.size();
        piece(pad_, body);
        if (f + 1 == headers_.size()) piece(tail_, tail_.size());
      }
      clients[i].rest = whole;
    }
    std::vector<pollfd> polls(clients.size());
    int ready[2];
    int quit[2];
    if (::pipe(ready) != 0 || ::pipe(quit) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ < 0) std::abort();
    if (pid_ == 0) {
      ::alarm(300);  // never outlives a run that went wrong
      ::close(ready[0]);
      ::close(quit[1]);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(port);
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      for (auto& c : clients)
        if (!open(c, to)) ::_exit(1);
      char c = 1;
      (void)!::write(ready[1], &c, 1);
      FloodCounts counts;
      for (;;) {
        pollfd stop{quit[0], POLLIN, 0};
        if (::poll(&stop, 1, 0) > 0) break;
        const auto now = std::chrono::steady_clock::now();
        for (auto& cl : clients) {
          // Closed by the recorder: connected again at once, or a little later when that fails.
          if (cl.fd < 0 && now >= cl.retry_at && !open(cl, to)) cl.retry_at = now + std::chrono::milliseconds(50);
        }
        for (std::size_t i = 0; i < clients.size(); ++i) polls[i] = pollfd{clients[i].fd, POLLOUT, 0};
        if (::poll(polls.data(), polls.size(), 100) <= 0) continue;
        for (std::size_t i = 0; i < clients.size(); ++i) {
          auto& cl = clients[i];
          if (cl.fd < 0) continue;
          if (polls[i].revents & (POLLERR | POLLHUP)) {
            drop(cl, counts);
            continue;
          }
          if (!(polls[i].revents & POLLOUT)) continue;
          msghdr m{};
          m.msg_iov = cl.rest.data() + cl.next;
          m.msg_iovlen = std::min<std::size_t>(cl.rest.size() - cl.next, 8);
          const ssize_t n = ::sendmsg(cl.fd, &m, MSG_NOSIGNAL | MSG_DONTWAIT);
          if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK) drop(cl, counts);
            continue;
          }
          counts.sent += static_cast<std::uint64_t>(n);
          for (auto left = static_cast<std::size_t>(n); left > 0;) {
            iovec& v = cl.rest[cl.next];
            const std::size_t took = std::min(left, v.iov_len);
            v.iov_base = static_cast<char*>(v.iov_base) + took;
            v.iov_len -= took;
            left -= took;
            if (v.iov_len == 0) ++cl.next;
          }
          if (cl.next == cl.rest.size()) {  // whole: the next message on the same connection
            ++counts.messages;
            restart(cl);
          }
        }
      }
      (void)!::write(ready[1], &counts, sizeof counts);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(quit[0]);
    quit_ = quit[1];
    ready_ = ready[0];
    char c = 0;
    if (::read(ready_, &c, 1) != 1) std::abort();
  }
  FloodClients(const FloodClients&) = delete;
  FloodClients& operator=(const FloodClients&) = delete;
  ~FloodClients() { (void)stop(); }

  // Ends the flood: what its clients did.
  FloodCounts stop() {
    if (pid_ <= 0) return counts_;
    ::close(quit_);
    if (::read(ready_, &counts_, sizeof counts_) != sizeof counts_) counts_ = {};
    ::close(ready_);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return counts_;
  }

 private:
  struct Client {
    int fd = -1;
    std::vector<iovec> whole;  // the message, in order
    std::vector<iovec> rest;   // what is left of it to send
    std::size_t next = 0;      // the first piece of `rest` not sent whole
    std::chrono::steady_clock::time_point retry_at{};
  };

  static void restart(Client& c) {
    c.rest = c.whole;
    c.next = 0;
  }

  void drop(Client& c, FloodCounts& counts) const {
    ::close(c.fd);
    c.fd = -1;
    ++counts.closed;
    restart(c);
  }

  // Connects `c`, sends the upgrade and reads the answer's head (the frames behind it are left
  // unread), each within a few seconds; the socket is then non-blocking. Child only.
  bool open(Client& c, const sockaddr_in& to) const {
    c.fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (c.fd < 0) return false;
    const timeval limit{5, 0};
    ::setsockopt(c.fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(c.fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    bool ok = ::connect(c.fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 &&
              ::send(c.fd, upgrade_.data(), upgrade_.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(upgrade_.size());
    char head[4096];
    std::size_t got = 0;
    while (ok) {
      const ssize_t n = ::recv(c.fd, head + got, sizeof head - got, 0);
      if (n <= 0) ok = false;
      else got += static_cast<std::size_t>(n);
      const std::string_view seen(head, got);
      if (ok && seen.find("\r\n\r\n") != std::string_view::npos) {
        ok = seen.starts_with("HTTP/1.1 101");
        break;
      }
      if (got == sizeof head) ok = false;
    }
    if (!ok) {
      ::close(c.fd);
      c.fd = -1;
      return false;
    }
    ::fcntl(c.fd, F_SETFL, ::fcntl(c.fd, F_GETFL) | O_NONBLOCK);
    return true;
  }

  std::string upgrade_;
  std::vector<std::string> headers_;  // of each frame
  std::vector<std::string> heads_;    // of each client's message
  std::string tail_;
  std::string pad_;
  pid_t pid_ = -1;
  int quit_ = -1;
  int ready_ = -1;
  FloodCounts counts_;
};

// The waits of one client over a span, in milliseconds, sorted: of its getStatus requests, one
// every 20 ms, and of opening a fresh connection to its first frame, one every half second.
struct Waits {
  std::vector<double> status;
  std::vector<double> opens;
  bool ran_out = false;  // a wait passed its limit: the figures stop there
};

constexpr auto kWaitLimit = std::chrono::seconds(20);

Waits waits_over(api_bench::websocket::stream<api_bench::tcp::socket>& ws, std::uint16_t port,
                 const std::string& token, std::chrono::milliseconds span) {
  using Clock = std::chrono::steady_clock;
  const auto ms_since = [](Clock::time_point from) {
    return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
  };
  ws.text(true);
  const timeval limit{kWaitLimit.count(), 0};
  ::setsockopt(ws.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(ws.next_layer().native_handle(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  Waits waits;
  api_bench::beast::flat_buffer buf;
  api_bench::asio::io_context io;
  const auto end = Clock::now() + span;
  try {
    for (std::uint32_t id = 1; Clock::now() < end; ++id) {
      if (id % 25 == 0) {
        const auto from = Clock::now();
        auto fresh = open_ws(io, port, token, kWaitLimit);
        waits.opens.push_back(ms_since(from));
        api_bench::beast::error_code ignored;
        fresh->next_layer().close(ignored);
      }
      const std::string req = fmt::format(R"({{"id":{},"command":{{"type":"getStatus"}}}})", id);
      const std::string answer = fmt::format(R"("type":"response","id":{},)", id);
      const auto sent = Clock::now();
      ws.write(api_bench::asio::buffer(req));
      for (;;) {
        buf.consume(buf.size());
        ws.read(buf);
        if (api_bench::beast::buffers_to_string(buf.data()).find(answer) != std::string::npos) break;
        if (Clock::now() - sent > kWaitLimit) throw std::runtime_error("no answer in time");
      }
      waits.status.push_back(ms_since(sent));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  } catch (const std::exception&) {
    waits.ran_out = true;
  }
  std::sort(waits.status.begin(), waits.status.end());
  std::sort(waits.opens.begin(), waits.opens.end());
  return waits;
}

// The recorder at its default while `state.range(0)` clients each send messages of
// `state.range(1)` MiB, beside the same server quiet before the flood, in the same run: the
// longest, the 99th and the median wait of a getStatus, and the longest wait of a fresh
// connection for its first frame, in each. Five seconds quiet, ten of flood.
void BM_RecorderStatusBesideFlood(benchmark::State& state) {
  constexpr auto kQuiet = std::chrono::seconds(5);
  constexpr auto kFlood = std::chrono::seconds(10);
  const auto at = [](const std::vector<double>& v, double q) {
    return v.empty() ? 0.0 : v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
  };
  const auto most = [](const std::vector<double>& v) { return v.empty() ? 0.0 : v.back(); };
  for (auto _ : state) {
    ::malloc_trim(0);
    api_bench::Server server(0);
    api_bench::asio::io_context io;
    auto ws = open_ws(io, server.port, server.token, kWaitLimit);
    const auto quiet = waits_over(*ws, server.port, server.token, kQuiet);
    FloodClients flood(server.port, server.token, static_cast<int>(state.range(0)),
                       static_cast<std::size_t>(state.range(1)) << 20);
    const auto flooded = waits_over(*ws, server.port, server.token, kFlood);
    const FloodCounts counts = flood.stop();
    const auto span_s = std::chrono::duration<double>(kFlood).count();
    state.counters["flood_MB_per_s"] = static_cast<double>(counts.sent) / 1e6 / span_s;
    state.counters["flood_messages_whole"] = static_cast<double>(counts.messages);
    state.counters["flood_closed"] = static_cast<double>(counts.closed);
    state.counters["status_wait_ms_max"] = most(flooded.status);
    state.counters["status_wait_ms_p99"] = at(flooded.status, 0.99);
    state.counters["status_wait_ms_p50"] = at(flooded.status, 0.5);
    state.counters["open_wait_ms_max"] = most(flooded.opens);
    state.counters["quiet_status_wait_ms_max"] = most(quiet.status);
    state.counters["quiet_status_wait_ms_p99"] = at(quiet.status, 0.99);
    state.counters["quiet_status_wait_ms_p50"] = at(quiet.status, 0.5);
    state.counters["quiet_open_wait_ms_max"] = most(quiet.opens);
    state.counters["answered_in_flood"] = static_cast<double>(flooded.status.size());
    state.counters["ran_out"] = (quiet.ran_out || flooded.ran_out) ? 1 : 0;
    if (quiet.ran_out || flooded.ran_out)
      state.SkipWithError(fmt::format("a wait passed {} s", kWaitLimit.count()).c_str());
    api_bench::beast::error_code ignored;
    ws->next_layer().close(ignored);
  }
}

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
  benchmark::RegisterBenchmark("recorder/threads:0/flood:500x63MiB", BM_RecorderStatusBesideFlood)
      ->Args({500, 63})
      ->UseRealTime()
      ->Iterations(1);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
