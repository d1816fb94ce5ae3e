// The gateway: a bearer-checked WebSocket upgrade, then a session whose frames the test sends
// and reads through `GatewaySession`. One coroutine reads (unless reads are stalled), one carries
// out the test's commands; both on the connection's strand.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <fmt/format.h>

#include "stand_in_impl.h"

namespace ovist_recorder::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using asio::awaitable;

namespace stand_in {
namespace {

// The pause between two looks at a flag or the command queue. A queued command or a change to a
// polled flag can wait about this long to be noticed.
constexpr auto kPoll = std::chrono::milliseconds(5);

// Yields the strand for one kPoll instead of blocking its thread. The wait's result comes back as
// a tuple, so a cancelled timer ends the nap early rather than throwing.
awaitable<void> nap() {
  asio::steady_timer timer(co_await asio::this_coro::executor, kPoll);
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

// Answers the upgrade with an ordinary HTTP/1.1 reply and ends the connection. A failed write is
// dropped, since the socket is shut down next in either case.
template <class Stream>
awaitable<void> refuse(Stream& stream, const StandInResponse& reply) {
  http::response<http::string_body> res{static_cast<http::status>(reply.status), 11};
  res.set(http::field::content_type, reply.content_type);
  res.body() = reply.body;
  res.keep_alive(false);
  res.prepare_payload();
  auto written = co_await http::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
  (void)written;
  boost::system::error_code ignored;
  beast::get_lowest_layer(stream).socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
}

// Flags that the two coroutines of one session share. Either side sets `over` to make both loops
// end; `reader_done` says that read_loop will not touch the websocket again.
struct Shared {
  std::atomic<bool> over{false};
  std::atomic<bool> reader_done{false};
};

template <class Ws>
awaitable<void> read_loop(CloudStandIn::Impl* impl, Ws* ws, std::shared_ptr<GatewaySessionImpl> session,
                          std::shared_ptr<Shared> shared) {
  beast::flat_buffer buffer;
  while (!impl->stopping.load() && !shared->over.load()) {
    // While stalled no read is pending, so incoming bytes wait in the socket. Pings and close
    // frames wait too, because Beast handles control frames only inside a read. The flag is looked
    // at between reads: a read already under way still delivers its message.
    if (session->stalled()) {
      co_await nap();
      continue;
    }
    // async_read appends to the buffer, so without this the next message would arrive with the
    // previous one in front of it.
    buffer.consume(buffer.size());
    auto read = co_await ws->async_read(buffer, asio::as_tuple(asio::use_awaitable));
    if (const auto ec = std::get<0>(read)) {
      // `closed` means that a close frame arrived; other errors end the loop without a got_close.
      // A close frame that carried no code is reported as nullopt.
      if (ec == websocket::error::closed) {
        const auto code = ws->reason().code;
        session->got_close(code == websocket::close_code::none ? std::nullopt
                                                               : std::optional<std::uint16_t>(static_cast<std::uint16_t>(code)));
      }
      break;
    }
    if (ws->got_text()) session->got_text(beast::buffers_to_string(buffer.data()));
    else session->got_binary();
  }
  shared->over.store(true);
  // Set last, because serve_gateway may return and destroy the websocket as soon as it sees this.
  shared->reader_done.store(true);
}

template <class Stream>
awaitable<void> serve_gateway(CloudStandIn::Impl& impl, Stream& stream, beast::flat_buffer& buffer,
                              http::request<http::empty_body> request, SeenRequest seen) {
  (void)buffer;
  // Recorded before anything can stall or refuse it, so the test also sees upgrades that never
  // become a session.
  impl.record(seen);
  // A stalled upgrade is never answered: once the stall ends the connection just goes.
  bool stalled = false;
  for (;;) {
    bool stall;
    {
      // The lock lives in its own block so that it is released before the co_await; held across
      // the nap, it would block everyone else who needs impl.m.
      std::lock_guard lock(impl.m);
      stall = impl.stall_upgrade;
    }
    if (!stall || impl.stopping.load()) break;
    stalled = true;
    co_await nap();
  }
  if (stalled) co_return;
  std::optional<unsigned> refused_with;
  {
    std::lock_guard lock(impl.m);
    refused_with = impl.refuse_status;
  }
  if (impl.stopping.load()) co_return;
  // The scripted refusal comes before the bearer check, so a request with a bad token also gets
  // the scripted status rather than 401.
  if (refused_with) {
    co_await refuse(stream, StandInResponse::api_error(*refused_with, "unavailable", "the gateway refuses upgrades"));
    co_return;
  }
  if (!impl.bearer_device(seen)) {
    co_await refuse(stream, StandInResponse::api_error(401, "unauthorized", "the device token is not valid"));
    co_return;
  }

  websocket::stream<Stream&> ws(stream);
  websocket::stream_base::timeout limits{};
  limits.handshake_timeout = std::chrono::seconds(5);
  // Without an idle timeout or keep-alive pings, a quiet session stays open until the test, the
  // peer or the stop ends it, and the client sees no ping that the test did not send.
  limits.idle_timeout = websocket::stream_base::none();
  limits.keep_alive_pings = false;
  ws.set_option(limits);
  auto session = std::make_shared<GatewaySessionImpl>(seen);
  // Beast calls this from within a read, so a pong is noted only while read_loop is reading, not
  // while reads are stalled.
  ws.control_callback([session](websocket::frame_type kind, beast::string_view) {
    if (kind == websocket::frame_type::pong) session->got_pong();
  });
  auto accepted = co_await ws.async_accept(request, asio::as_tuple(asio::use_awaitable));
  if (std::get<0>(accepted)) co_return;
  {
    // Added only once the handshake has succeeded, so the indexes of wait_session count accepted
    // upgrades and not attempts.
    std::lock_guard lock(impl.m);
    impl.sessions.push_back(session);
  }
  impl.cv.notify_all();

  auto shared = std::make_shared<Shared>();
  const auto ex = co_await asio::this_coro::executor;
  // The reader gets bare pointers to impl and to the websocket in this coroutine's frame. This
  // function must therefore not return before reader_done is set.
  asio::co_spawn(ex, read_loop(&impl, &ws, session, shared), asio::detached);
  while (!impl.stopping.load() && !shared->over.load()) {
    auto command = session->next_command();
    if (!command) {
      co_await nap();
      continue;
    }
    using Kind = GatewayCommand::Kind;
    boost::system::error_code ec;
    switch (command->kind) {
      case Kind::text:
      case Kind::binary: {
        // Chooses the opcode of the write that follows: true sends a text message, false a binary
        // one.
        ws.text(command->kind == Kind::text);
        auto written = co_await ws.async_write(asio::buffer(command->payload), asio::as_tuple(asio::use_awaitable));
        ec = std::get<0>(written);
        break;
      }
      case Kind::ping: {
        auto pinged = co_await ws.async_ping({}, asio::as_tuple(asio::use_awaitable));
        ec = std::get<0>(pinged);
        break;
      }
      case Kind::close: {
        // Without a code the close frame is sent empty; with one, the command's payload becomes
        // the reason text.
        const websocket::close_reason reason =
            command->code ? websocket::close_reason(static_cast<websocket::close_code>(*command->code), command->payload)
                          : websocket::close_reason(websocket::close_code::none);
        auto closed = co_await ws.async_close(reason, asio::as_tuple(asio::use_awaitable));
        (void)closed;
        shared->over.store(true);
        break;
      }
      // No close frame is sent: the loop ends and the socket is closed below, so the peer sees the
      // connection break off.
      case Kind::drop:
        shared->over.store(true);
        break;
    }
    if (ec) shared->over.store(true);
  }
  boost::system::error_code ignored;
  // Closing the socket makes a read still pending in read_loop complete with an error; otherwise
  // the wait for reader_done might never end. It acts on the lowest layer, so a TLS connection
  // goes without a TLS shutdown.
  beast::get_lowest_layer(stream).socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  beast::get_lowest_layer(stream).socket().close(ignored);
  while (!shared->reader_done.load()) co_await nap();
  // Comes after the reader has finished, so the session gets no further message, pong or close
  // once it has ended.
  session->end();
}

}  // namespace

awaitable<void> serve_gateway_plain(CloudStandIn::Impl& impl, beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                    http::request<http::empty_body> request, SeenRequest seen) {
  co_await serve_gateway(impl, stream, buffer, std::move(request), std::move(seen));
}

awaitable<void> serve_gateway_tls(CloudStandIn::Impl& impl, ssl::stream<beast::tcp_stream>& stream,
                                  beast::flat_buffer& buffer, http::request<http::empty_body> request,
                                  SeenRequest seen) {
  co_await serve_gateway(impl, stream, buffer, std::move(request), std::move(seen));
}

}  // namespace stand_in

void CloudStandIn::Impl::add_gateway_route() {
  builtin("GET", "/v1/gateway",
          [](const SeenRequest&) { return StandInResponse::api_error(426, "badRequest", "the gateway speaks WebSocket"); });
}

// Applies to upgrades decided from now on; sessions already open go on. nullopt lifts the refusal.
void CloudStandIn::refuse_upgrades(std::optional<unsigned> status) {
  std::lock_guard lock(impl_->m);
  impl_->refuse_status = status;
}

void CloudStandIn::stall_upgrades(bool on) {
  std::lock_guard lock(impl_->m);
  impl_->stall_upgrade = on;
}

// A session stays in the list when it ends, as far as serve_gateway is concerned, so this is not
// the number of open connections.
std::size_t CloudStandIn::gateway_sessions() const {
  std::lock_guard lock(impl_->m);
  return impl_->sessions.size();
}

// `n` counts from zero: 0 waits for the first session, 2 until three have been accepted. It
// returns at once if that many exist already, and nullptr when the timeout passes first.
std::shared_ptr<GatewaySession> CloudStandIn::wait_session(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->m);
  if (!impl_->cv.wait_for(lock, timeout, [&] { return impl_->sessions.size() > n; })) return nullptr;
  return impl_->sessions[n];
}

}  // namespace ovist_recorder::testing
