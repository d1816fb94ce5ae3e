// The gateway connection over Beast's WebSocket client, with TLS through asio::ssl for wss. The
// connection's socket lives on the session task's strand: a reader coroutine there passes each
// frame into a channel (Beast answers pings while it reads), and the session writes between its
// waits, so one read and one write are under way at most. Each wait of the session is one select
// over its ten sources.
#include "recorder/cloud/connector/gateway.h"

#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/url/parse.hpp>
#include <fmt/format.h>

#include <variant>

#include "protocol/api/client_message.h"
#include "protocol/api/command_caps.h"
#include "protocol/api/frame.h"
#include "protocol/api/server_message.h"
#include "protocol/api/http_status.h"
#include "recorder/cloud/client/cloud_error.h"
#include "recorder/cloud/client/token_guard.h"
#include "recorder/cloud/connector/log_upload.h"
#include "recorder/cloud/connector/sync_job.h"
#include "recorder/cloud/link/link_status.h"
#include "runtime/log.h"
#include "runtime/mpsc.h"
#include "runtime/oneshot.h"
#include "runtime/select.h"
#include "runtime/ws_message.h"
#include "cloud/connector/log_target.h"

namespace ovist_recorder::cloud::connector {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;
namespace ssl = asio::ssl;
namespace papi = ovist_protocol::api;
namespace st = ovist_protocol::status;
using tcp = asio::ip::tcp;
using ovist_runtime::Task;

using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// How long a close frame waits for the cloud's answering close.
constexpr auto kCloseWait = std::chrono::seconds(2);
// Frames read ahead of the session.
constexpr std::size_t kFrameCapacity = 8;

// The resolver and the certificate check take host, while the upgrade request takes host_header
// and target. An IPv6 host loses its brackets in host and keeps them in host_header.
struct Endpoint {
  bool tls = false;
  std::string host;         // without brackets
  std::string port;
  std::string host_header;  // host and port as the URL wrote them
  std::string target;       // path and query
};

// A failure comes back as text, which becomes the attempt's error and is logged by run before it
// tries again.
std::expected<Endpoint, std::string> endpoint_of(std::string_view url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return std::unexpected(fmt::format("no gateway request from the link's URL: {}", parsed.error().message()));
  Endpoint out;
  const auto scheme = parsed->scheme();
  // The comparison is case-sensitive; gateway_url writes both schemes in lower case.
  if (scheme != "ws" && scheme != "wss") return std::unexpected(std::string("the gateway URL is not a WebSocket URL"));
  out.tls = scheme == "wss";
  out.host = parsed->host_address();
  if (out.host.empty()) return std::unexpected(std::string("no gateway request from the link's URL: it names no host"));
  // The resolver needs a port even when the URL has none: wss then gives 443 and ws gives 80,
  // while host_header stays without one.
  out.port = parsed->port().empty() ? std::string(out.tls ? "443" : "80") : std::string(parsed->port());
  out.host_header = parsed->encoded_host_and_port();
  // The encoded forms go onto the request line unchanged, since a decoded space or line break
  // would damage it. A request needs a target, so an empty path becomes "/".
  out.target = parsed->encoded_path().empty() ? std::string("/") : std::string(parsed->encoded_path());
  if (parsed->has_query()) out.target += "?" + std::string(parsed->encoded_query());
  return out;
}

bool is_ip_address(const std::string& host) {
  // The overload with an error code makes a host name an ordinary false here instead of an
  // exception.
  boost::system::error_code ec;
  (void)asio::ip::make_address(host, ec);
  return !ec;
}

// The text of a failed upgrade: the gateway's status when it answered one.
std::string upgrade_failure(const boost::system::error_code& ec, const websocket::response_type& reply) {
  // Only a declined upgrade has a meaningful status in reply, for example 401. After other errors
  // the reply may never have been filled, so the error's own text is used.
  if (ec == websocket::error::upgrade_declined)
    return fmt::format("the gateway refused the upgrade: {}", ovist_protocol::api::status_text(static_cast<std::uint16_t>(reply.result_int())));
  return ec.message();
}

// Runs the WebSocket handshake on a stream that is already connected (and encrypted, for wss). An
// empty result means success, a text is the failure. Both references must stay valid until it
// ends; open keeps them in its own frame.
template <class Ws>
Task<std::optional<std::string>> upgrade(Ws& ws, const Endpoint& at, std::string authorization) {
  // Beast calls the decorator while it builds the upgrade request, so it has to be set before the
  // handshake starts.
  ws.set_option(websocket::stream_base::decorator([auth = std::move(authorization)](websocket::request_type& req) {
    req.set(http::field::authorization, auth);
    req.erase(http::field::user_agent);
  }));
  websocket::response_type reply;
  // With as_tuple a failure arrives as an error code instead of an exception, which leaves reply
  // at hand to read the refusal's status.
  auto done = co_await ws.async_handshake(reply, at.host_header, at.target, asio::as_tuple(asio::use_awaitable));
  if (std::get<0>(done)) co_return upgrade_failure(std::get<0>(done), reply);
  co_return std::nullopt;
}

// An open connection; the TLS context outlives the stream.
struct Opened {
  // Null for a plain connection. Members are destroyed in reverse order, so its place before ws is
  // what lets the stream go first.
  std::shared_ptr<ssl::context> tls;
  std::variant<std::shared_ptr<PlainWs>, std::shared_ptr<TlsWs>> ws;
};

// Resolves, connects, does the TLS handshake for wss and then upgrades; the first failing step
// ends it with its text. No step sets a time limit here: connect_and_serve races the whole against
// one deadline.
Task<std::expected<Opened, std::string>> open(ovist_runtime::Executor ex, Endpoint at, std::string authorization) {
  tcp::resolver resolver(ex);
  auto resolved = co_await resolver.async_resolve(at.host, at.port, asio::as_tuple(asio::use_awaitable));
  if (std::get<0>(resolved)) co_return std::unexpected(std::get<0>(resolved).message());
  const auto endpoints = std::get<1>(resolved);
  Opened opened;
  if (!at.tls) {
    auto ws = std::make_shared<PlainWs>(ex);
    // Given the whole list of resolved endpoints, the connect tries them in turn until one
    // accepts, so one dead address does not fail the attempt.
    auto connected = co_await beast::get_lowest_layer(*ws).async_connect(endpoints, asio::as_tuple(asio::use_awaitable));
    if (std::get<0>(connected)) co_return std::unexpected(std::get<0>(connected).message());
    if (auto failed = co_await upgrade(*ws, at, std::move(authorization))) co_return std::unexpected(std::move(*failed));
    opened.ws = std::move(ws);
    co_return opened;
  }
  // The trusted roots are loaded anew for each attempt (OpenSSL's default paths, which follow
  // SSL_CERT_FILE and SSL_CERT_DIR).
  opened.tls = std::make_shared<ssl::context>(ssl::context::tls_client);
  boost::system::error_code ec;
  // A failure to load the roots ends the attempt before any connection is made.
  opened.tls->set_default_verify_paths(ec);
  if (ec) co_return std::unexpected(fmt::format("cannot load the trusted root certificates: {}", ec.message()));
  // An OpenSSL client does not check the server's certificate unless told to; with this, a chain
  // that leads to no trusted root fails the handshake.
  opened.tls->set_verify_mode(ssl::verify_peer);
  auto ws = std::make_shared<TlsWs>(ex, *opened.tls);
  // A valid chain alone would accept a certificate issued for some other host, so the name or IP
  // address in it is matched against the host too.
  ws->next_layer().set_verify_callback(ssl::host_name_verification(at.host));
  // The server name travels in the first handshake message, so it must be set before the
  // handshake. It may only be a DNS name, which is why an IP address is left out.
  if (!is_ip_address(at.host) && !SSL_set_tlsext_host_name(ws->next_layer().native_handle(), at.host.c_str()))
    co_return std::unexpected(std::string("cannot set the TLS server name"));
  auto connected = co_await beast::get_lowest_layer(*ws).async_connect(endpoints, asio::as_tuple(asio::use_awaitable));
  if (std::get<0>(connected)) co_return std::unexpected(std::get<0>(connected).message());
  // This must finish before the upgrade, because the upgrade request carries the bearer token and
  // has to go out encrypted.
  auto shaken = co_await ws->next_layer().async_handshake(ssl::stream_base::client, asio::as_tuple(asio::use_awaitable));
  if (std::get<0>(shaken)) co_return std::unexpected(std::get<0>(shaken).message());
  if (auto failed = co_await upgrade(*ws, at, std::move(authorization))) co_return std::unexpected(std::move(*failed));
  opened.ws = std::move(ws);
  co_return opened;
}

// What the reader hands the session: a text frame, one past the command cap (none of it kept),
// or the end of the connection with its text.
struct Ended {
  // Becomes the error of the session, which run logs as the reason for the lost connection.
  std::string text;
};
// The id is what could be read from the frame's bytes as they passed; it is empty when none was
// found, and then no command can be named in an answer.
struct Overlong {
  std::optional<std::uint32_t> id;
};
using Incoming = std::variant<std::string, Ended, Overlong>;

// Turns the read error that ended the connection into the text for the log. A close frame with
// code 1001 and reason "restart" gives: closed by the cloud: code 1001, reason "restart".
template <class Ws>
std::string end_text(const Ws& ws, const boost::system::error_code& ec) {
  // Beast reports this error once a close frame has come in, and only then does ws.reason() say
  // anything about the end.
  if (ec == websocket::error::closed) {
    const auto& reason = ws.reason();
    if (reason.code == websocket::close_code::none) return "closed by the cloud: None";
    return fmt::format("closed by the cloud: code {}, reason \"{}\"", static_cast<unsigned>(reason.code),
                       std::string_view(reason.reason.data(), reason.reason.size()));
  }
  // These are the ways a connection drops without a close frame, including a TLS stream cut off
  // without its closing message. They share one text, the same one the session uses when the frame
  // channel closes.
  if (ec == asio::error::eof || ec == beast::error::timeout || ec == ssl::error::stream_truncated ||
      ec == asio::error::connection_reset)
    return "connection closed";
  return ec.message();
}

// Reads until the connection ends; binary frames (and pongs) are dropped here.
template <class Ws>
Task<void> read_frames(std::shared_ptr<Ws> ws, ovist_runtime::mpsc::Sender<Incoming> out) {
  for (;;) {
    // Made anew for each frame, so the id of one oversized frame cannot be taken for that of the
    // next.
    papi::OverlongId overlong;
    // Named, not a temporary inside the co_await: GCC 12 may destroy such a temporary twice.
    auto feed = [&overlong](std::string_view bytes) { overlong.feed(bytes); };
    // The feed sees the bytes as they arrive, which is how an id can still be found in a frame
    // whose text is not kept.
    auto read = co_await ovist_runtime::ws::read_message(*ws, papi::kCommandBytes, nullptr, feed);
    if (read.ec) {
      // The end travels through the same channel as the frames, so the session handles the frames
      // read before it first.
      Incoming end{Ended{end_text(*ws, read.ec)}};
      (void)co_await out.send(std::move(end));
      co_return;
    }
    if (!read.text) continue;
    Incoming frame = read.past_cap ? Incoming(Overlong{overlong.id()}) : Incoming(std::move(read.data));
    auto sent = co_await out.send(std::move(frame));
    // The send fails once serve has closed the channel; nobody is left to read for.
    if (!sent) co_return;
  }
}

// Only the session's coroutine calls this, and it waits for each write to finish. Beast allows one
// write at a time on a stream, so other tasks must hand their messages to the session instead.
template <class Ws>
Task<std::optional<std::string>> send_reply(Ws& ws, const papi::ServerMessage& message) {
  // The buffer below only points at this string, so it has to live until the write has completed.
  const std::string text = message.serialize();
  ws.text(true);
  auto written = co_await ws.async_write(asio::buffer(text), asio::as_tuple(asio::use_awaitable));
  if (std::get<0>(written)) co_return std::get<0>(written).message();
  co_return std::nullopt;
}

// A close frame without a status; its failure is of no interest.
template <class Ws>
Task<void> close_quietly(Ws& ws) {
  // Beast applies the handshake timeout to the closing handshake as well, so a cloud that never
  // answers holds the session for 2 s at most. The idle limit and its pings are switched off for
  // these last moments.
  websocket::stream_base::timeout limits{};
  limits.handshake_timeout = kCloseWait;
  limits.idle_timeout = websocket::stream_base::none();
  limits.keep_alive_pings = false;
  ws.set_option(limits);
  auto closed = co_await ws.async_close(websocket::close_reason(websocket::close_code::none), asio::as_tuple(asio::use_awaitable));
  (void)closed;
}

// The shutdown's one unthrottled log upload, dropped where it stands after 3 s; its outcome is of
// no interest.
Task<void> last_log_upload(std::shared_ptr<CloudHandle> cloud) {
  // The false turns the throttle off, so the logs are sent even if the last upload was recent or
  // had the same text.
  auto upload = upload_logs(cloud, false);
  auto limit = cloud->clock()->sleep_for(kLastLogUploadLimit);
  auto first = co_await ovist_runtime::select(std::move(upload), std::move(limit));
  if (first.index() == 1) OVIST_LOG_WARN(kTarget, "the last log upload did not finish before shutdown");
}

// What one connection works with. The link is the one it was opened with, kept to tell a real
// change from a repeated value. The two receivers belong to run, which waits for the session and
// so outlives it.
struct Session {
  std::shared_ptr<CloudHandle> cloud;
  orchestrator::OrchestratorHandle orchestrator;
  CommandDoor door;
  LinkState link;
  ovist_runtime::watch::Receiver<std::optional<LinkState>>& link_watch;
  ovist_runtime::watch::Receiver<bool>& shutdown;
};

// The order must match the arguments of the select in serve_connection, because the index of the
// winner is cast to this type: frames.recv() is the third argument, index 2, and so is frame.
// Change both together.
enum class Source { shutdown, link, frame, reply, event, changes, feed, diagnostics, role, tick };

// An empty success means a wanted end (shutdown, changed link, closed events), after which run
// goes on without a delay. An error means a lost connection, which run logs and retries after a
// wait.
template <class Ws>
Task<SessionResult> serve_connection(Session& s, Ws& ws, ovist_runtime::mpsc::Receiver<Incoming>& frames) {
  const auto ex = co_await asio::this_coro::executor;
  auto& cloud = *s.cloud;
  // Announce.
  cloud.set_connected(true);
  // Runs the hook that run_tasks installed, which tells the uploads that the cloud can be reached.
  cloud.connected_hook();
  co_await publish_link(s.cloud);
  // Events from here on go to the cloud (the announcement above does not).
  auto events = cloud.events().subscribe();
  OVIST_LOG_INFO(kTarget, "connected to the cloud gateway", {"api", s.link.url});
  // Commands run as tasks of their own and answer through this channel, so the session stays the
  // only writer. It keeps a sender itself, so the channel does not close when no command is
  // running.
  auto reply_channel = ovist_runtime::mpsc::channel<papi::ServerMessage>(kReplyCapacity);
  auto replies_tx = std::move(reply_channel.first);
  auto replies = std::move(reply_channel.second);
  // A full pass at the start picks up what changed while there was no connection.
  spawn_sync_job(ex, s.cloud, s.orchestrator, SyncKind::all);
  // A fixed point in time, not a duration: the select is built anew each round, so a plain sleep
  // would start over with every frame or event and might never run out.
  auto next_tick = cloud.clock()->now() + kSyncPeriod;
  auto& change_log = cloud.library().changes();

  for (;;) {
    auto ready = co_await ovist_runtime::select(
        s.shutdown.changed(), s.link_watch.changed(), frames.recv(), replies.recv(), events.recv(),
        change_log.wake().notified(), cloud.sync_wake().notified(), cloud.diagnostics_wake().notified(),
        cloud.role_wake().notified(), cloud.clock()->sleep_until(next_tick));
    switch (static_cast<Source>(ready.index())) {
      // The logs go first, then the close frame; with limits of 3 s and 2 s, this takes about 5 s
      // at worst.
      case Source::shutdown:
        co_await last_log_upload(s.cloud);
        co_await close_quietly(ws);
        co_return SessionResult();
      case Source::link: {
        // Marks the value as seen, so the next changed() waits for a newer one. An equal link
        // leaves the connection open; a different or removed one ends it, and run then reads the
        // new state.
        const auto now = *s.link_watch.borrow_and_update();
        if (now && *now == s.link) break;
        co_await close_quietly(ws);
        co_return SessionResult();
      }
      case Source::frame: {
        auto& frame = std::get<static_cast<std::size_t>(Source::frame)>(ready);
        if (!frame) co_return std::unexpected(std::string("connection closed"));
        if (auto* ended = std::get_if<Ended>(&*frame)) co_return std::unexpected(std::move(ended->text));
        if (auto* overlong = std::get_if<Overlong>(&*frame)) {
          // The outcome is either a refusal to send back or no message at all; in the second case
          // the frame is only logged. The connection stays open both ways.
          auto outcome = papi::overlong_frame(overlong->id);
          if (auto* refused = std::get_if<papi::ServerMessage>(&outcome)) {
            if (auto failed = co_await send_reply(ws, *refused)) co_return std::unexpected(std::move(*failed));
          } else {
            OVIST_LOG_WARN(kTarget, "ignoring a malformed gateway frame", {"err", papi::kOverlongFrame.reason});
          }
          break;
        }
        const auto& text = std::get<std::string>(*frame);
        auto message = papi::ClientMessage::deserialize(text);
        // One unreadable frame does not end the connection.
        if (!message) {
          OVIST_LOG_WARN(kTarget, "ignoring a malformed gateway frame", {"err", message.error().display()});
          break;
        }
        // The caps and checks of the local WebSocket's commands hold for the cloud's too.
        if (auto refused = papi::refusal_of(text, *message)) {
          if (auto failed = co_await send_reply(ws, *refused)) co_return std::unexpected(std::move(*failed));
          break;
        }
        // Spawned, not awaited, so a slow command does not hold up the other sources. Replies can
        // therefore leave in another order than the commands came in; the message id ties them
        // together.
        ovist_runtime::spawn(ex, run_command(std::move(*message), s.door, replies_tx));
        break;
      }
      case Source::reply: {
        auto& reply = std::get<static_cast<std::size_t>(Source::reply)>(ready);
        if (!reply) break;
        if (auto failed = co_await send_reply(ws, *reply)) co_return std::unexpected(std::move(*failed));
        break;
      }
      case Source::event: {
        auto& event = std::get<static_cast<std::size_t>(Source::event)>(ready);
        if (!event) {
          // The receiver lost this many events because it was too slow. They are not sent later;
          // the session carries on with the next one.
          if (const auto* lag = std::get_if<ovist_runtime::broadcast::Lagged>(&event.error())) {
            OVIST_LOG_WARN(kTarget, "cloud link fell behind the daemon's events", {"skipped", lag->n});
            break;
          }
          co_return SessionResult();  // the daemon's events are closed
        }
        // Has to come before the event is moved into the message below. A settings change thus
        // does both: it starts its sync job and is pushed to the cloud.
        if (auto kind = settings_sync_for(*event)) spawn_sync_job(ex, s.cloud, s.orchestrator, *kind);
        const auto message = papi::ServerMessage::pushed(std::move(*event));
        if (auto failed = co_await send_reply(ws, message)) co_return std::unexpected(std::move(*failed));
        break;
      }
      case Source::changes:
        spawn_sync_job(ex, s.cloud, s.orchestrator, SyncKind::changes);
        break;
      case Source::feed:
        spawn_sync_job(ex, s.cloud, s.orchestrator, SyncKind::feed);
        break;
      case Source::diagnostics:
        spawn_sync_job(ex, s.cloud, s.orchestrator, SyncKind::diagnostics);
        break;
      case Source::role:
        spawn_sync_job(ex, s.cloud, s.orchestrator, SyncKind::role);
        break;
      case Source::tick:
        // Counted from now and not from the missed point, so a late tick is not followed by a
        // burst of others.
        next_tick = cloud.clock()->now() + kSyncPeriod;
        spawn_sync_job(ex, s.cloud, s.orchestrator, SyncKind::all);
        break;
    }
  }
}

// Serves an open connection, then stops its reader before the stream can go.
template <class Ws>
Task<SessionResult> serve(Session& s, std::shared_ptr<Ws> ws) {
  // The order below matters: the reader shares the stream and runs beside the session, so it is
  // started first, released from whatever it waits in, and waited for before the result is
  // returned.
  const auto ex = co_await asio::this_coro::executor;
  auto frame_channel = ovist_runtime::mpsc::channel<Incoming>(kFrameCapacity);
  auto frames = std::move(frame_channel.second);
  auto reader_done = ovist_runtime::oneshot::channel<std::monostate>();
  auto done_rx = std::move(reader_done.second);
  // The completion handler runs however the reader ends, by return or by exception, so the wait
  // for done_rx below gets its signal.
  asio::co_spawn(ex, read_frames(ws, std::move(frame_channel.first)),
                 [done = std::make_shared<ovist_runtime::oneshot::Sender<std::monostate>>(std::move(reader_done.first))](
                     std::exception_ptr) { (void)done->send(std::monostate{}); });
  auto result = co_await serve_connection(s, *ws, frames);
  // Releases a reader that is waiting to send into a full channel.
  frames.close();
  boost::system::error_code ignored;
  // Fails the read the reader may be waiting in. The socket may be closed already, so the error
  // does not matter.
  beast::get_lowest_layer(*ws).socket().close(ignored);
  (void)co_await done_rx.recv();
  co_return result;
}

// In the order of the select's arguments in connect_and_serve, whose index is cast to this type.
enum class Attempt { opened, timed_out, shutdown, link };

// The stop signal is set, or its writer is gone.
bool stopping(const ovist_runtime::watch::Receiver<bool>& shutdown) {
  // With the writer gone no stop signal could ever come, so that counts as a stop too.
  return *shutdown.borrow() || !shutdown.has_changed().has_value();
}

}  // namespace

std::string gateway_url(std::string_view base_url) {
  constexpr std::string_view kHttps = "https://";
  constexpr std::string_view kHttp = "http://";
  if (base_url.starts_with(kHttps)) return fmt::format("wss://{}/v1/gateway", base_url.substr(kHttps.size()));
  if (base_url.starts_with(kHttp)) return fmt::format("ws://{}/v1/gateway", base_url.substr(kHttp.size()));
  return fmt::format("ws://{}/v1/gateway", base_url);
}

// Takes one connection from the link to its end. Token and URL are checked before anything touches
// the network, so a refused link costs no connection and sends no token.
Task<SessionResult> connect_and_serve(std::shared_ptr<CloudHandle> cloud, orchestrator::OrchestratorHandle orchestrator,
                                      CommandDoor door, LinkState link, ovist_runtime::watch::Receiver<std::optional<LinkState>>& link_watch,
                                      ovist_runtime::watch::Receiver<bool>& shutdown) {
  const std::string url = gateway_url(link.url);
  if (auto refused = client::token_header_refusal(link.token)) co_return std::unexpected(std::move(*refused));
  std::string authorization = fmt::format("Bearer {}", link.token);
  if (auto refused = client::plain_text_refusal(url)) co_return std::unexpected(std::move(*refused));
  auto at = endpoint_of(url);
  if (!at) co_return std::unexpected(std::move(at.error()));

  const auto ex = co_await asio::this_coro::executor;
  // One deadline for resolving, connecting, TLS and upgrade together, not for each step.
  const auto deadline = cloud->clock()->now() + kConnectLimit;
  // A stop or a new link also wins against the attempt, so neither has to wait for a gateway that
  // does not answer.
  auto attempt = co_await ovist_runtime::select(open(ex, std::move(*at), std::move(authorization)),
                                                cloud->clock()->sleep_until(deadline), shutdown.changed(),
                                                link_watch.changed());
  switch (static_cast<Attempt>(attempt.index())) {
    case Attempt::timed_out:
      co_return std::unexpected(fmt::format("the cloud gateway did not answer within {} s", kConnectLimit.count()));
    // Reported as success, so run returns to the top of its loop at once and reads the stop signal
    // or the new link there.
    case Attempt::shutdown:
    case Attempt::link:
      co_return SessionResult();
    case Attempt::opened:
      break;
  }
  // A reference into attempt, which stays in this coroutine's frame until the session is over.
  auto& opened = std::get<0>(attempt);
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  Session session{cloud, std::move(orchestrator), std::move(door), std::move(link), link_watch, shutdown};
  // The visit picks the plain or the TLS version of serve. The lambda only returns the task; the
  // session it refers to lives in this frame while the task is awaited.
  co_return co_await std::visit([&session](auto& ws) { return serve(session, ws); }, opened->ws);
}

// Keeps one connection at a time for as long as there is a link, and returns only on a stop.
Task<void> run(std::shared_ptr<CloudHandle> cloud, orchestrator::OrchestratorHandle orchestrator,
               CommandDoor door, ovist_runtime::watch::Receiver<bool> shutdown) {
  auto link_watch = cloud->watch_link();
  auto backoff = std::chrono::seconds(1);
  constexpr auto kLongest = std::chrono::seconds(60);
  for (;;) {
    if (stopping(shutdown)) co_return;
    // Marks the link as seen before it is used, so a change during the attempt still wakes the
    // waits on link_watch.
    const auto link = *link_watch.borrow_and_update();
    if (!link) {
      // Without a link there is nothing to retry, so this waits for one with no time limit.
      auto woke = co_await ovist_runtime::select(link_watch.changed(), shutdown.changed());
      if (woke.index() == 1) co_return;
      continue;
    }
    auto ended = co_await connect_and_serve(cloud, orchestrator, door, *link, link_watch, shutdown);
    // The swap gives the old value, so the lost link is published only if the session had been
    // connected; an attempt that never opened changes nothing.
    if (cloud->swap_connected(false)) co_await publish_link(cloud);
    if (ended) {
      backoff = std::chrono::seconds(1);
      continue;
    }
    OVIST_LOG_WARN(kTarget, "cloud gateway connection lost", {"err", ended.error()},
                   {"retry_in", fmt::format("{}s", backoff.count())});
    // A changed link cuts the wait short, since the new one may work right away.
    auto woke = co_await ovist_runtime::select(cloud->clock()->sleep_for(backoff), link_watch.changed(),
                                               shutdown.changed());
    if (woke.index() == 2) co_return;
    // Failures in a row wait 1, 2, 4, 8, 16, 32 and then 60 s each time, as 64 is cut to the
    // limit.
    backoff = std::min(backoff * 2, kLongest);
  }
}

}  // namespace ovist_recorder::cloud::connector
