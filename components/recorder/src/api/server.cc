// The listener and the HTTP session of each connection. An accepted connection costs little
// until its first byte: the listener holds its socket and one wait for it to become readable,
// and one timer of the listener closes those whose request head has not begun in time. Then its
// session starts, on a strand of its own; it reads requests one at a time and becomes the
// WebSocket session when /v1/ws upgrades. A request head must arrive whole and within its size
// in time (a longer one is answered 431, one that is no HTTP head 400, and its connection
// closed), and the body it announces within its size (a larger one is answered 413 and its
// connection closed) and its own time after it, a kept-alive connection may sit idle only so long, a reply whose
// bytes the socket stops taking ends its connection, the kernel holds only so much of one
// connection's replies, and the number of connections is capped (ServerLimits); a request being worked on and an upgraded WebSocket that reads are never timed
// out. A connection counts as busy only once its whole request has arrived. Only programs of the
// recorder's own user are served: a connection from another user's socket is closed as it is
// accepted, before it takes a place or a byte of it is read, whatever token it would bring.
// Pipelined requests wait in the socket: the next one is read once the reply before it is written.
// At shutdown the listener closes, idle connections close at once, and what is left after a
// grace period is closed.
#include "recorder/api/server.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <list>
#include <mutex>

#include "linger.h"
#include "reply_writes.h"
#include "router.h"
#include "runtime/connections.h"
#include "runtime/log.h"
#include "runtime/own_user_peers.h"
#include "runtime/shards.h"
#include "runtime/time.h"
#include "ws_session.h"

namespace ovist_recorder::api {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using ovist_runtime::Connection;
using ovist_runtime::ConnectionRelease;
using ovist_runtime::Connections;
using ovist_runtime::Task;
using ovist_runtime::WhenFull;
using SteadyClock = std::chrono::steady_clock;

constexpr std::string_view kTarget = "ovist_recorder::api";
// How long connections may run on after the shutdown flag before they are closed.
constexpr auto kShutdownGrace = std::chrono::seconds(3);
constexpr auto kLimitLogEvery = std::chrono::seconds(1);
// Connections closed to make room that may still be on their way out before the listener waits.
constexpr std::size_t kClosingSlack = 16;

// The connections of one listener and the note of those turned away at the limit, logged once a
// second at most. Any thread.
struct Listener {
  explicit Listener(config::ServerLimits l)
      : limits(l),
        conns(std::make_shared<Connections>(l.max_connections, WhenFull::evict_idle_or_stalled)),
        ws_room(config::kWsSmallMessageBytes, config::kWsLargeMessages, l.body_timeout) {}
  const config::ServerLimits limits;
  std::shared_ptr<Connections> conns;
  // The WebSocket messages under way past their small size, across every connection.
  ovist_runtime::ws::MessageRoom ws_room;

  void note_limit() {
    std::lock_guard lk(m_);
    const auto now = ovist_runtime::time::Clock::now();
    if (logged_ && now - *logged_ < kLimitLogEvery) return;
    const auto turned = conns->take_turned_away();
    if (turned.refused == 0 && turned.evicted == 0) return;
    logged_ = now;
    OVIST_LOG_DEBUG(kTarget, "connection limit reached", {"limit", limits.max_connections},
                    {"refused", turned.refused}, {"evicted", turned.evicted});
  }

 private:
  std::mutex m_;
  std::optional<ovist_runtime::time::Clock::time_point> logged_;  // m_
};

bool shutting_down(const ApiState& state) {
  auto v = state.shutdown.borrow();
  return v && *v;
}

// Writes one reply, which fails when `watchdog` finds it stalled; HEAD replies keep their
// content-length and lose their body.
Task<beast::error_code> write_reply(beast::tcp_stream& stream, ReplyWatchdog& watchdog, Reply reply, bool head) {
  ReplyWrites out(stream, watchdog);
  watchdog.started();
  beast::error_code ec;
  if (auto* text = std::get_if<TextResponse>(&reply)) {
    if (head && !text->body().empty()) {
      const auto n = text->body().size();
      text->body().clear();
      text->content_length(n);
    }
    std::tie(ec, std::ignore) = co_await http::async_write(out, *text, asio::as_tuple(asio::use_awaitable));
  } else {
    auto& file = std::get<FileResponse>(reply);
    std::tie(ec, std::ignore) = co_await http::async_write(out, file, asio::as_tuple(asio::use_awaitable));
  }
  watchdog.finished();
  co_return ec;
}

// Whether the parser refused what arrived as no HTTP request head (a bad request line, field or
// framing), as opposed to a head cut short, one too long or a connection gone.
bool malformed_head(const beast::error_code& ec) {
  if (ec.category() != beast::http::make_error_code(http::error::bad_method).category()) return false;
  const auto e = static_cast<http::error>(ec.value());
  return e >= http::error::bad_line_ending && e <= http::error::multiple_content_length;
}

// Answers a request that is refused (a head past its size or malformed, a body past its size) and
// ends the connection, once the answer is out and a little of what the client still sends has
// been dropped.
Task<void> refuse_head(beast::tcp_stream& stream, ReplyWatchdog& watchdog, http::status status, std::string reason) {
  Reply reply = plain_text(status, std::move(reason));
  set_keep_alive(reply, false);
  stream.expires_never();
  if (auto failed = co_await write_reply(stream, watchdog, std::move(reply), false)) co_return;
  co_await linger_before_close(stream);
}

std::string body_too_large() {
  return fmt::format("request body is larger than {} bytes", config::kRequestBodyLimit);
}

// Runs on the connection's strand; `conn` is already in the listener's registry as `id`, and its
// first head is due at `head_due`.
Task<void> http_session(ApiState state, tcp::socket socket, std::shared_ptr<Listener> listener,
                        std::shared_ptr<Connection> conn, std::uint64_t id, SteadyClock::time_point head_due) {
  const config::ServerLimits& limits = listener->limits;
  beast::tcp_stream stream(std::move(socket));
  conn->stream = &stream;
  const ConnectionRelease release{conn, listener->conns, id};
  if (conn->evicted()) co_return;  // made room for a newer one before it started
  ReplyWatchdog watchdog(stream, conn, limits.write_stall);

  stream.expires_at(head_due);
  bool first = true;
  beast::flat_buffer buffer(limits.head_bytes + config::kReadSlack);
  for (;;) {
    if (shutting_down(state)) break;
    conn->set_idle();
    if (!first) {
      // Between requests: the next one must begin within the idle time, and its head then
      // arrive within the head time of its first byte.
      if (buffer.size() == 0) {
        stream.expires_after(limits.keep_alive_idle);
        auto [ec, n] = co_await stream.async_read_some(buffer.prepare(4096), asio::as_tuple(asio::use_awaitable));
        if (ec) break;
        buffer.commit(n);
      }
      stream.expires_after(limits.head_timeout);
    }
    first = false;
    http::request_parser<http::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(limits.head_bytes));
    parser.body_limit(config::kRequestBodyLimit);
    {
      auto [ec, n] = co_await http::async_read_header(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
      if (ec == http::error::header_limit) {
        auto reason = fmt::format("request head is longer than {} bytes", limits.head_bytes);
        co_await refuse_head(stream, watchdog, http::status::request_header_fields_too_large, std::move(reason));
        break;
      }
      if (malformed_head(ec)) {
        auto reason = fmt::format("malformed request head: {}", ec.message());
        co_await refuse_head(stream, watchdog, http::status::bad_request, std::move(reason));
        break;
      }
      // A Content-Length past the body's size is refused with the head.
      if (ec == http::error::body_limit) {
        auto reason = body_too_large();
        co_await refuse_head(stream, watchdog, http::status::payload_too_large, std::move(reason));
        break;
      }
      if (ec) break;
    }
    if (!parser.is_done()) {
      // The body the head announced: due within its own time of the head's end. Until it is
      // whole the connection still waits for its request, and a newcomer may take its place.
      stream.expires_after(limits.body_timeout);
      auto [ec, n] = co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
      // Chunks that grow past the body's size.
      if (ec == http::error::body_limit) {
        auto reason = body_too_large();
        co_await refuse_head(stream, watchdog, http::status::payload_too_large, std::move(reason));
        break;
      }
      if (ec) break;
    }
    if (!conn->begin_request()) break;  // it made room for a newer connection
    stream.expires_never();
    Request request = parser.release();
    auto outcome = co_await route(state, request);
    if (auto* up = std::get_if<Upgrade>(&outcome)) {
      co_await ws::session(state, stream, std::move(request), std::move(up->allow_origin), limits, listener->ws_room);
      break;
    }
    Reply reply = std::move(std::get<Reply>(outcome));
    const bool keep_alive = request.keep_alive() && !shutting_down(state);
    set_keep_alive(reply, keep_alive);
    auto wrote = co_await write_reply(stream, watchdog, std::move(reply), request.method() == http::verb::head);
    if (wrote || !keep_alive) break;
  }
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
}

// Whether what has arrived on `socket` so far is the start of a request for /v1/ws (looked at,
// not read). Only decides where the connection's session runs.
bool opens_websocket(tcp::socket& socket) {
  constexpr std::string_view kStart = "GET /v1/ws";
  char head[kStart.size() + 1];
  const auto n = ::recv(socket.native_handle(), head, sizeof head, MSG_PEEK | MSG_DONTWAIT);
  if (n < static_cast<ssize_t>(sizeof head)) return false;
  const std::string_view seen(head, sizeof head);
  return seen.starts_with(kStart) && (seen.back() == '?' || seen.back() == ' ');
}

// The same connection on a socket of `shard`'s, so that its readiness is told to that shard's
// thread; closed when it cannot be moved.
tcp::socket rehome(tcp::socket socket, const asio::any_io_executor& shard) {
  tcp::socket moved(shard);
  beast::error_code ec;
  const auto local = socket.local_endpoint(ec);
  if (ec) return moved;
  const int fd = socket.release(ec);
  if (ec) return moved;
  moved.assign(local.protocol(), fd, ec);
  if (ec) ::close(fd);
  return moved;
}

// Accepted connections that have sent nothing yet, held on the listener's strand in the order
// they came, so by the time their first request head is due: each is its socket, one wait for it
// to become readable and its place in the registry, with one timer for all of them. The first
// byte starts the connection's session on a strand of its own: on the orchestrator's shard for a
// WebSocket, else on the shard the socket was accepted on. A connection whose head time passes
// first, or that makes room for a newer one, is closed unread. Listener strand only.
class Unstarted : public std::enable_shared_from_this<Unstarted> {
 public:
  Unstarted(asio::any_io_executor strand, ApiState state, std::shared_ptr<Listener> listener)
      : strand_(std::move(strand)), state_(std::move(state)), listener_(std::move(listener)), timer_(strand_) {}

  void hold(tcp::socket socket, std::shared_ptr<Connection> conn, std::uint64_t id) {
    const auto due = SteadyClock::now() + listener_->limits.head_timeout;
    held_.push_back(Held{std::move(socket), std::move(conn), id, due});
    const auto it = std::prev(held_.end());
    it->conn->socket = &it->socket;
    it->socket.async_wait(tcp::socket::wait_read,
                          asio::bind_executor(strand_, [self = shared_from_this(), it](beast::error_code ec) {
                            self->readable(it, ec);
                          }));
    if (!armed_) arm(due);
  }

  // The listener's end: the timer stops and what is still held is closed.
  void stop() {
    stopped_ = true;
    timer_.cancel();
    for (auto& h : held_) {
      beast::error_code ignored;
      h.socket.close(ignored);
    }
  }

 private:
  struct Held {
    tcp::socket socket;
    std::shared_ptr<Connection> conn;
    std::uint64_t id;
    SteadyClock::time_point due;
  };

  void readable(std::list<Held>::iterator it, beast::error_code ec) {
    Held h = std::move(*it);
    held_.erase(it);
    h.conn->socket = nullptr;
    bool go_on = !ec && !stopped_ && !h.conn->evicted();
    if (go_on && state_.commands_shard && opens_websocket(h.socket)) {
      // Its session runs beside the orchestrator, on a socket of that shard's own.
      h.socket = rehome(std::move(h.socket), state_.commands_shard);
      go_on = h.socket.is_open();
    }
    if (!go_on) {
      // Closed with its socket as `h` goes; it leaves the registry.
      const ConnectionRelease release{h.conn, listener_->conns, h.id};
      return;
    }
    const asio::any_io_executor session_strand = asio::make_strand(h.socket.get_executor());
    h.conn->session_strand = session_strand;
    asio::co_spawn(session_strand,
                   http_session(state_, std::move(h.socket), listener_, std::move(h.conn), h.id, h.due),
                   asio::detached);
  }

  void arm(SteadyClock::time_point at) {
    armed_ = true;
    timer_.expires_at(at);
    timer_.async_wait(asio::bind_executor(strand_, [self = shared_from_this()](beast::error_code) { self->sweep(); }));
  }

  // Closes those whose head time has passed (their waits end and take them out), and waits for
  // the next one's.
  void sweep() {
    armed_ = false;
    if (stopped_) return;
    const auto now = SteadyClock::now();
    auto it = held_.begin();
    for (; it != held_.end() && it->due <= now; ++it) {
      beast::error_code ignored;
      it->socket.close(ignored);
    }
    if (it != held_.end()) arm(it->due);
  }

  const asio::any_io_executor strand_;
  const ApiState state_;
  const std::shared_ptr<Listener> listener_;
  std::list<Held> held_;
  asio::steady_timer timer_;
  bool armed_ = false;
  bool stopped_ = false;
};

// Runs on the listener's strand: closing the acceptor ends its pending accept.
Task<void> watch_shutdown(ovist_runtime::watch::Receiver<bool> flag, std::shared_ptr<tcp::acceptor> acceptor,
                          std::shared_ptr<bool> stopping) {
  for (;;) {
    if (auto v = flag.borrow_and_update(); v && *v) break;
    const auto open = co_await flag.changed();
    if (!open) break;
  }
  *stopping = true;
  beast::error_code ignored;
  acceptor->close(ignored);
}

Task<void> run(ApiState state, tcp::acceptor listening, config::ServerLimits limits) {
  const auto strand = co_await asio::this_coro::executor;
  const auto io = ovist_runtime::detail::base_executor(strand);
  auto listener = std::make_shared<Listener>(limits);
  auto acceptor = std::make_shared<tcp::acceptor>(std::move(listening));
  auto stopping = std::make_shared<bool>(false);
  asio::co_spawn(strand, watch_shutdown(state.shutdown, acceptor, stopping), asio::detached);
  const auto unstarted = std::make_shared<Unstarted>(strand, state, listener);
  ovist_runtime::sockets::OwnUserPeers own_user(kTarget, "local API");

  while (!*stopping) {
    // Connections closing to make room still hold their descriptors: let them go first.
    while (listener->conns->size() >= limits.max_connections + kClosingSlack && !*stopping)
      co_await ovist_runtime::time::sleep(std::chrono::milliseconds(5));
    // Each connection on the next shard: its tasks run there, beside those of few others.
    auto [ec, socket] = co_await acceptor->async_accept(ovist_runtime::next_shard(io), asio::as_tuple(asio::use_awaitable));
    if (*stopping) break;
    if (ec) {
      if (ec == asio::error::operation_aborted || !acceptor->is_open()) break;
      // Out of descriptors or a connection reset before it was taken: try again shortly.
      co_await ovist_runtime::time::sleep(std::chrono::milliseconds(50));
      continue;
    }
    if (!own_user.admit(socket.native_handle())) continue;  // not this user's: closed unread
    auto conn = std::make_shared<Connection>();
    const auto id = listener->conns->add(strand, conn);
    if (!id || listener->conns->size() >= limits.max_connections) listener->note_limit();
    if (!id) continue;  // every connection is busy: this one is closed unread
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    socket.set_option(asio::socket_base::send_buffer_size(static_cast<int>(limits.send_buffer_bytes)), ignored);
    unstarted->hold(std::move(socket), std::move(conn), *id);
  }

  beast::error_code ignored;
  acceptor->close(ignored);
  co_await listener->conns->drain(kShutdownGrace);
  // The forced closes take effect on the connections' strands.
  const auto last = ovist_runtime::time::Clock::now() + std::chrono::milliseconds(500);
  while (listener->conns->size() > 0 && ovist_runtime::time::Clock::now() < last)
    co_await ovist_runtime::time::sleep(std::chrono::milliseconds(10));
  unstarted->stop();
}

}  // namespace

ovist_runtime::JoinHandle<void> serve(ApiState state, tcp::acceptor acceptor, config::ServerLimits limits) {
  const auto ex = acceptor.get_executor();
  return ovist_runtime::spawn(ex, run(std::move(state), std::move(acceptor), limits));
}

}  // namespace ovist_recorder::api
