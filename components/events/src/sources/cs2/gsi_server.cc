// The HTTP side of the game-state endpoint: a listener on 127.0.0.1 and one session per
// connection, each on a strand of its own. A connection's first request must arrive whole within
// 5 s of its getting a place (at its accept unless it waits for one), and each later one within
// 5 s of its first byte; a kept connection that sends nothing for 30 s is closed; at most 8 are
// served at once. So that local clients that keep posting, or that connect and send nothing,
// cannot hold the game's own posts out, a newcomer at the limit takes the place of the oldest
// connection that has received no byte of a request for a quarter of a second (a new one, or a
// kept one between requests), judged by its socket, so that a post that has arrived is never taken
// for silent while its session waits to read it, nor one whose client has connected and not yet
// been given the time to write; when none is, it waits, in the order newcomers came and for the
// time a request may take, until one is, or a place frees up: the next connection to finish a
// reply gives its place up to it. The game posts as the user who runs it:
// a connection from a socket of another user is closed as it is accepted, unread.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "events/sources/cs2/gsi_endpoint.h"
#include "runtime/connections.h"
#include "runtime/own_user_peers.h"
#include "runtime/shards.h"
#include "runtime/time.h"

namespace ovist_events::sources {
namespace cs2::gsi {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using ovist_runtime::Connection;
using ovist_runtime::ConnectionRelease;
using ovist_runtime::Connections;
using ovist_runtime::Task;
using namespace std::chrono_literals;

constexpr auto kBindRetry = 100ms;
constexpr auto kBindFor = 3s;
// How long requests in flight may run on after the cancellation.
constexpr auto kStopGrace = 1500ms;
// A refused request's unread body is drained for at most this long, so the client sees the reply
// rather than a reset connection.
constexpr auto kDrainFor = 2s;
constexpr std::size_t kDrainMax = 3 * kBodyLimit;
// What a connection's read buffer may hold beyond the longest head: the body passes through it
// into the request in pieces, and what a client pipelines waits in its socket.
constexpr std::size_t kReadSlack = 4096;

std::string address_text(std::uint16_t port) { return fmt::format("127.0.0.1:{}", port); }

std::error_code std_error(const boost::system::error_code& ec) {
  return std::error_code(ec.value(), std::system_category());
}

// How often the first newcomer waiting for a place looks again when nothing wakes it (a connection
// may have become silent enough to make room); those behind it are woken when they come first.
constexpr auto kPlaceRetry = 5ms;
constexpr auto kBehindRetry = 50ms;
// How long a connection waiting for a request must have received nothing to make room.
constexpr auto kMinSilence = 250ms;
// Newcomers that may wait for a place at once; more are closed unread.
constexpr std::size_t kMaxWaiting = 4 * kMaxConnections;

// Newcomers that found every place held by a busy connection, in the order they came; at most
// kMaxWaiting (more are closed unread). Each one that waits is owed one place: the next
// connection to finish a reply that finds more newcomers waiting than places promised to them
// gives its place up. The first newcomer is woken whenever a place frees up, and whenever the one
// before it leaves, so the queue moves on as fast as places free. Any thread.
class Waiting {
 public:
  std::optional<std::uint64_t> join(std::function<void()> wake) {
    std::lock_guard lk(m_);
    if (queue_.size() >= kMaxWaiting) return std::nullopt;
    queue_.push_back({++next_, std::move(wake)});
    return next_;
  }
  bool first(std::uint64_t ticket) const {
    std::lock_guard lk(m_);
    return !queue_.empty() && queue_.front().ticket == ticket;
  }
  // The newcomer got its place (`placed`) or gave up.
  void leave(std::uint64_t ticket, bool placed) {
    {
      std::lock_guard lk(m_);
      std::erase_if(queue_, [&](const Waiter& w) { return w.ticket == ticket; });
      if (placed && promised_ > 0) --promised_;
      promised_ = std::min(promised_, queue_.size());
    }
    wake_first();
  }
  bool any() const {
    std::lock_guard lk(m_);
    return !queue_.empty();
  }
  // Whether a connection that has just answered should give its place to a newcomer: true when
  // one waits without a place promised, which this one then is.
  bool claim() {
    std::lock_guard lk(m_);
    if (queue_.size() <= promised_) return false;
    ++promised_;
    return true;
  }
  // A place has been given up or has freed up, or the first newcomer has left: the (new) first
  // looks at once.
  void wake_first() {
    std::function<void()> wake;
    {
      std::lock_guard lk(m_);
      if (!queue_.empty()) wake = queue_.front().wake;
    }
    if (wake) wake();
  }

 private:
  struct Waiter {
    std::uint64_t ticket;
    std::function<void()> wake;
  };
  mutable std::mutex m_;
  std::deque<Waiter> queue_;  // m_
  std::uint64_t next_ = 0;    // m_
  std::size_t promised_ = 0;  // m_: places given up for those waiting, not yet taken
};

struct Shared {
  std::shared_ptr<GsiState> state;
  GsiTimeouts timeouts;
  std::shared_ptr<Connections> conns =
      std::make_shared<Connections>(kMaxConnections, ovist_runtime::WhenFull::evict_idle_or_stalled, kMinSilence);
  Waiting waiting;
  std::atomic<bool> stopping{false};
};

// The connection's place among those served: at once when one is free or a kept connection
// waits for its next request (whose place it takes), else the first to free up after the
// newcomers that came before, within the time a first request may take. None when it gets none;
// its socket then closes unread.
Task<std::optional<std::uint64_t>> take_place(Shared& shared, const asio::any_io_executor& strand,
                                               std::shared_ptr<Connection> conn, ovist_runtime::time::Clock::time_point accepted) {
  if (!shared.waiting.any())
    if (auto id = shared.conns->add(strand, conn)) co_return id;
  auto timer = std::make_shared<asio::steady_timer>(strand);
  // A wake that comes while the newcomer is looking, not waiting, is not lost: it looks again.
  auto woken = std::make_shared<std::atomic<bool>>(false);
  const auto ticket = shared.waiting.join([timer, woken, strand] {
    woken->store(true);
    asio::post(strand, [timer] { timer->cancel(); });
  });
  if (!ticket) co_return std::nullopt;
  std::optional<std::uint64_t> id;
  const auto until = accepted + shared.timeouts.whole;
  while (!shared.stopping.load() && ovist_runtime::time::Clock::now() < until) {
    woken->store(false);
    const bool first = shared.waiting.first(*ticket);
    if (first && (id = shared.conns->add(strand, conn))) break;
    if (woken->load()) continue;
    timer->expires_after(first ? kPlaceRetry : kBehindRetry);
    (void)co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
  }
  shared.waiting.leave(*ticket, id.has_value());
  co_return id;
}

Task<beast::error_code> write_reply(beast::tcp_stream& stream, const GsiReply& reply, unsigned version,
                                    bool keep_alive, std::chrono::milliseconds deadline) {
  http::response<http::string_body> res{static_cast<http::status>(reply.status), version};
  if (!reply.body.empty()) res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.body() = reply.body;
  res.keep_alive(keep_alive);
  res.prepare_payload();
  stream.expires_after(deadline);
  auto [ec, n] = co_await http::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
  co_return ec;
}

// Waits until the socket has a byte to read, or its end, without taking it (so that the registry
// sees it arrive), until `until`: then a timeout, as the stream's own reads give.
Task<beast::error_code> wait_readable(beast::tcp_stream& stream, ovist_runtime::time::Clock::time_point until) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  auto waiting = std::make_shared<bool>(true);
  auto timed_out = std::make_shared<bool>(false);
  timer.expires_at(until);
  timer.async_wait([&stream, waiting, timed_out](const boost::system::error_code& ec) {
    if (ec || !*waiting) return;
    *timed_out = true;
    beast::error_code ignored;
    stream.socket().cancel(ignored);
  });
  auto [ec] = co_await stream.socket().async_wait(tcp::socket::wait_read, asio::as_tuple(asio::use_awaitable));
  *waiting = false;
  timer.cancel();
  co_return *timed_out ? beast::error::timeout : ec;
}

// After a reply that leaves the body unread: stop sending, then take what the client still sends.
Task<void> drain(beast::tcp_stream& stream) {
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  stream.expires_after(kDrainFor);
  std::array<char, 16384> sink;
  std::size_t taken = 0;
  while (taken < kDrainMax) {
    auto [ec, n] = co_await stream.async_read_some(asio::buffer(sink), asio::as_tuple(asio::use_awaitable));
    if (ec) break;
    taken += n;
  }
}

Task<void> session(std::shared_ptr<Shared> shared, tcp::socket socket, ovist_runtime::time::Clock::time_point accepted) {
  beast::tcp_stream stream(std::move(socket));
  auto conn = std::make_shared<Connection>();
  conn->accepted_at(accepted);
  conn->stream = &stream;
  // Until a byte of its request has arrived it may make room for a newcomer: connections that
  // send nothing cannot hold every place.
  conn->watch(stream.socket().native_handle());
  const auto id = co_await take_place(*shared, co_await asio::this_coro::executor, conn, accepted);
  if (!id) co_return;  // no place: the socket closes here
  std::optional<ConnectionRelease> release;
  release.emplace(conn, shared->conns, *id);
  bool gave_up = false;

  beast::flat_buffer buffer(kHeaderLimit + kReadSlack);
  // One deadline for the whole of the first request from the time the connection got its
  // place, so a client that trickles its head a byte at a time, or waits before it starts,
  // holds its place no longer than that.
  std::optional<ovist_runtime::time::Clock::time_point> first_by = ovist_runtime::time::Clock::now() + shared->timeouts.whole;
  for (bool answered = false;; answered = true) {
    if (shared->stopping.load()) break;
    // A kept connection waiting for its next request, whose place a newcomer may take.
    if (answered) conn->set_idle();
    if (buffer.size() == 0) {
      const auto idle_by = ovist_runtime::time::Clock::now() + shared->timeouts.idle;
      // Not read until it is marked: until then the registry sees its bytes on the socket.
      const auto ec = co_await wait_readable(stream, first_by ? std::min(*first_by, idle_by) : idle_by);
      if (ec || conn->evicted()) break;
    }
    // Its request has begun: from here nothing takes its place, unless it was chosen to make room
    // first.
    if (!conn->begin_request()) break;

    stream.expires_at(first_by.value_or(ovist_runtime::time::Clock::now() + shared->timeouts.whole));
    first_by.reset();
    http::request_parser<http::string_body> parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(boost::none);  // the declared length is judged after the content type
    auto [hec, hn] = co_await http::async_read_header(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
    if (hec) break;
    const auto& head = parser.get();
    const unsigned version = head.version();
    std::optional<std::string_view> content_type;
    if (auto it = head.find(http::field::content_type); it != head.end()) content_type = it->value();
    std::optional<std::uint64_t> length;
    if (auto l = parser.content_length()) length = *l;
    if (auto refusal = refuse_before_body(head.method_string(), head.target(), content_type, length)) {
      const bool unread = length.value_or(0) > 0 || parser.chunked();
      auto ec = co_await write_reply(stream, *refusal, version, false, shared->timeouts.whole);
      if (!ec && unread) co_await drain(stream);
      break;
    }
    if (auto it = head.find(http::field::expect); it != head.end() && beast::iequals(it->value(), "100-continue")) {
      http::response<http::empty_body> go_on{http::status::continue_, version};
      auto [cec, cn] = co_await http::async_write(stream, go_on, asio::as_tuple(asio::use_awaitable));
      if (cec) break;
    }
    parser.body_limit(kBodyLimit);
    auto [bec, bn] = co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
    if (bec == http::error::body_limit) {
      auto ec = co_await write_reply(stream, body_too_long(), version, false, shared->timeouts.whole);
      if (!ec) co_await drain(stream);
      break;
    }
    if (bec) break;
    auto request = parser.release();
    const GsiReply reply = answer_post(*shared->state, request.body());
    // A newcomer waits for a place: this one has had its turn, and its reply says it ends, so
    // the client sends its next request on a new connection rather than into one closing.
    const bool keep_alive = request.keep_alive() && !shared->stopping.load();
    gave_up = keep_alive && shared->waiting.claim();
    auto wec = co_await write_reply(stream, reply, version, keep_alive && !gave_up, shared->timeouts.whole);
    if (wec || !keep_alive || gave_up) break;
  }
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  // Its place is free once it has left the registry: then the first newcomer (the one it was given
  // up for, if it was) looks.
  release.reset();
  shared->waiting.wake_first();
}

Task<void> watch_cancel(ovist_runtime::CancellationToken cancel, std::shared_ptr<Shared> shared,
                        std::shared_ptr<tcp::acceptor> acceptor) {
  co_await cancel.cancelled();
  shared->stopping.store(true);
  beast::error_code ignored;
  acceptor->close(ignored);
  shared->conns->close(true);
}

// Accept errors that pass: out of descriptors or memory, a connection gone before it was taken.
bool passing(const boost::system::error_code& ec) {
  return ec == asio::error::connection_aborted || ec == asio::error::no_descriptors ||
         ec == asio::error::no_buffer_space || ec == asio::error::no_memory || ec == asio::error::connection_reset ||
         ec.value() == ENFILE || ec.value() == EPROTO;
}

}  // namespace

Task<SourceResult> serve_gsi(std::string token, std::map<std::string, std::string> map_names, std::uint16_t port,
                             engine::ObservationSender out, ovist_runtime::CancellationToken cancel,
                             GsiTimeouts timeouts) {
  const auto strand = co_await asio::this_coro::executor;
  const auto io = ovist_runtime::detail::base_executor(strand);
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  const std::string address = address_text(port);

  // A new engine can start while the one it replaces still holds the port: retry for a while.
  auto acceptor = std::make_shared<tcp::acceptor>(strand);
  const auto give_up = ovist_runtime::time::Clock::now() + kBindFor;
  for (;;) {
    boost::system::error_code ec;
    acceptor->open(endpoint.protocol(), ec);
    if (!ec) acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor->bind(endpoint, ec);
    if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) break;
    boost::system::error_code ignored;
    acceptor->close(ignored);
    if (ec == asio::error::address_in_use && ovist_runtime::time::Clock::now() < give_up && !cancel.is_cancelled()) {
      co_await ovist_runtime::time::sleep(kBindRetry);
      continue;
    }
    co_return std::unexpected(events::Error{events::Error::Listen{address, std_error(ec)}});
  }

  auto shared = std::make_shared<Shared>();
  shared->state = std::make_shared<GsiState>(std::move(token), std::move(map_names), std::move(out));
  shared->timeouts = timeouts;
  asio::co_spawn(strand, watch_cancel(cancel, shared, acceptor), asio::detached);

  ovist_runtime::sockets::OwnUserPeers own_user("ovist_events::sources::cs2", "game-state endpoint");
  SourceResult result;
  while (!shared->stopping.load()) {
    const asio::any_io_executor conn_strand = asio::make_strand(ovist_runtime::next_shard(io));
    auto [ec, socket] = co_await acceptor->async_accept(conn_strand, asio::as_tuple(asio::use_awaitable));
    const auto accepted = ovist_runtime::time::Clock::now();
    if (shared->stopping.load()) break;
    if (ec) {
      if (passing(ec)) {
        co_await ovist_runtime::time::sleep(50ms);
        continue;
      }
      result = std::unexpected(events::Error{events::Error::Io{fmt::format("serving GSI on {}", address), std_error(ec)}});
      break;
    }
    if (!own_user.admit(socket.native_handle())) continue;  // not this user's: closed unread
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    asio::co_spawn(conn_strand, session(shared, std::move(socket), accepted), asio::detached);
  }

  boost::system::error_code ignored;
  acceptor->close(ignored);
  shared->stopping.store(true);
  co_await shared->conns->drain(kStopGrace);
  co_return result;
}

}  // namespace cs2::gsi

ovist_runtime::Task<SourceResult> Cs2GsiSource::run(engine::ObservationSender out, ovist_runtime::CancellationToken cancel) {
  return cs2::gsi::serve_gsi(token_, map_names_, port_, std::move(out), std::move(cancel));
}

}  // namespace ovist_events::sources
