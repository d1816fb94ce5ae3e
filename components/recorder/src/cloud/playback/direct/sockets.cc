// The socket read loops of a direct peer and the gathering of its server-reflexive addresses.
#include <sys/socket.h>

#include <cerrno>
#include <optional>

#include <boost/asio/buffer.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "recorder/cloud/playback/direct/addresses.h"
#include "recorder/cloud/playback/direct/peer.h"
#include "runtime/log.h"
#include "runtime/select.h"

#include "helper_task.h"

namespace ovist_recorder::cloud::playback::direct::peer {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr std::size_t kReceiveBuffer = 2048;
constexpr auto kErrorPause = 50ms;
constexpr int kReadyRun = 64;  // datagrams taken without waiting between two waits
// How long datagrams gather while the sink expects more: at a viewer's pace of some ten thousand
// acknowledgements a second, about ten; far less than the bytes in flight take to drain.
constexpr auto kGather = 1ms;

struct Received {
  std::size_t size = 0;
  asio::ip::udp::endpoint from;
  boost::system::error_code ec;
};

// What a read loop waits on: its socket, watched for one wait at a time, and the pause in which
// datagrams gather.
struct LoopWaits {
  explicit LoopWaits(const ovist_runtime::Executor& executor) : watch(executor), gather(executor) {}
  LoopWaits(const LoopWaits&) = delete;
  LoopWaits& operator=(const LoopWaits&) = delete;
  ~LoopWaits() {
    if (watch.is_open()) (void)watch.release();  // the socket's own descriptor: not closed here
  }
  asio::posix::stream_descriptor watch;
  asio::steady_timer gather;
};

// Waits until the socket has a datagram (or an error), watching it for this wait alone.
ovist_runtime::Task<boost::system::error_code> readable(asio::posix::stream_descriptor& watch, const UdpSocket& socket) {
  boost::system::error_code ec;
  watch.assign(socket.native_handle(), ec);
  if (ec) co_return ec;
  co_await watch.async_wait(asio::posix::stream_descriptor::wait_read, asio::redirect_error(asio::use_awaitable, ec));
  (void)watch.release();
  co_return ec;
}

// Cancels the read loop's waits once the stop signal is raised, so that a wait ends without a
// task of its own to race it (datagrams come every few microseconds while pieces flow). A helper
// on the read loop's strand.
ovist_runtime::Task<void> cancel_on_stop(std::shared_ptr<LoopWaits> waits, ovist_runtime::CancellationToken stop) {
  co_await stop.cancelled();
  boost::system::error_code ignored;
  if (waits->watch.is_open()) waits->watch.cancel(ignored);
  waits->gather.cancel();
}

ovist_runtime::Task<void> pause(asio::steady_timer& timer) {
  timer.expires_after(kGather);
  boost::system::error_code ignored;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

// A datagram already waiting on the socket, taken without a wait (a wait costs a trip through
// the reactor, and datagrams come every few microseconds while pieces flow); none when none waits.
std::optional<Received> receive_ready(const UdpSocket& socket, std::span<std::uint8_t> buffer) {
  Received r;
  auto size = static_cast<socklen_t>(r.from.capacity());
  const ssize_t n = ::recvfrom(socket.native_handle(), buffer.data(), buffer.size(), MSG_DONTWAIT, r.from.data(), &size);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return std::nullopt;
    r.ec = boost::system::error_code(errno, asio::error::get_system_category());
    return r;
  }
  r.from.resize(size);
  r.size = static_cast<std::size_t>(n);
  return r;
}

ovist_runtime::Task<void> gather(std::vector<std::string> urls, const std::vector<PeerSocket>& sockets,
                                 std::shared_ptr<stun::StunPending> pending,
                                 const ovist_runtime::mpsc::UnboundedSender<GatherEvent>& out,
                                 std::shared_ptr<HostResolver> resolver, std::shared_ptr<Clock> clock) {
  const auto servers = co_await stun::resolve(std::move(urls), std::move(resolver), clock);
  const auto executor = co_await asio::this_coro::executor;
  struct Asked {
    net::SocketAddress base;
    ovist_runtime::JoinHandle<std::optional<net::SocketAddress>> request;
  };
  std::vector<Asked> asked;
  for (const auto& socket : sockets)
    for (const auto& server : servers)
      if (server.index() == socket.local.index())
        asked.push_back({socket.local, ovist_runtime::spawn(executor, stun::request(socket.socket, pending, server, clock))});
  // Abandoned with the gathering, a request stops too.
  struct AbortAll {
    std::vector<Asked>& asked;
    ~AbortAll() {
      for (auto& a : asked) a.request.abort();
    }
  } abort_all{asked};
  std::vector<std::optional<net::SocketAddress>> mapped;
  for (auto& a : asked) {
    auto got = co_await a.request.join();
    mapped.push_back(got ? *got : std::nullopt);
  }
  for (std::size_t i = 0; i < asked.size(); ++i)
    if (mapped[i]) (void)out.send(gather_event::Reflexive{*mapped[i], asked[i].base});
  (void)out.send(gather_event::Done{});
}

}  // namespace

ovist_runtime::Task<void> read_socket(PeerSocket socket, std::shared_ptr<stun::StunPending> pending,
                                      std::shared_ptr<DatagramSink> sink, ovist_runtime::CancellationToken stop,
                                      std::shared_ptr<Clock> clock) {
  std::vector<std::uint8_t> buffer(kReceiveBuffer, 0);
  // In statements of their own: GCC 12 can destroy a temporary of a full expression that awaits
  // twice.
  const auto executor = co_await asio::this_coro::executor;
  const auto waits = std::make_shared<LoopWaits>(executor);
  const auto watch = std::make_shared<Helper>();
  start_helper(executor, *watch, cancel_on_stop(waits, stop), watch);
  struct EndWatch {
    std::shared_ptr<Helper> watch;
    ~EndWatch() { watch->cancel(); }
  } end_watch{watch};
  int ready_run = 0;  // datagrams taken since the last wait
  for (;;) {
    if (stop.is_cancelled()) co_return;
    // After a datagram the socket is asked again without a wait, so that what arrived together
    // reaches the sink before it drains; a long run ends in a wait now and then, which lets the
    // thread's other tasks run. A sink that expects more soon gets them after a pause, together.
    std::optional<Received> ready;
    const bool asked = ready_run > 0 && ready_run < kReadyRun;
    if (asked) ready = receive_ready(*socket.socket, buffer);
    if (!ready) {
      const bool more_due = ready_run > 0 && sink->caught_up();
      const bool gather = more_due && asked;  // not after a long run: the socket has more already
      ready_run = 0;
      if (gather) {
        co_await pause(waits->gather);
        if (stop.is_cancelled()) co_return;
        ready = receive_ready(*socket.socket, buffer);
      }
      if (!ready) {
        Received waited;
        waited.ec = co_await readable(waits->watch, *socket.socket);
        ready = waited.ec ? std::optional(waited) : receive_ready(*socket.socket, buffer);
        if (!ready) continue;  // woken with nothing to read: wait again
      }
    }
    const Received& r = *ready;
    if (r.ec == asio::error::operation_aborted) continue;  // the stop signal, seen above
    if (r.ec == asio::error::connection_refused || r.ec == asio::error::connection_reset) continue;
    if (r.ec) {
      OVIST_LOG_DEBUG(kTarget, "reading a playback socket failed", {"local", net::to_string(socket.local)},
                      {"err", r.ec.message()});
      auto paused = co_await ovist_runtime::select(stop.cancelled(), clock->sleep_until(clock->now() + kErrorPause));
      if (paused.index() == 0) co_return;
      continue;
    }
    ++ready_run;
    const std::span<const std::uint8_t> datagram(buffer.data(), r.size);
    if (stun::accept_reply(*pending, datagram)) continue;
    if (!sink->take(socket.local, from_endpoint(r.from), datagram)) co_return;
  }
}

ovist_runtime::Task<void> gather_reflexive(std::vector<std::string> stun_urls, std::vector<PeerSocket> sockets,
                                           std::shared_ptr<stun::StunPending> pending,
                                           ovist_runtime::mpsc::UnboundedSender<GatherEvent> out,
                                           ovist_runtime::CancellationToken stop, std::shared_ptr<HostResolver> resolver,
                                           std::shared_ptr<Clock> clock) {
  (void)co_await ovist_runtime::select(
      stop.cancelled(), gather(std::move(stun_urls), sockets, std::move(pending), out, std::move(resolver), std::move(clock)));
}

}  // namespace ovist_recorder::cloud::playback::direct::peer
