// One WebSocket connection: first frames, the read loop, the command reader, reply tasks and
// the writer that merges responses, daemon events, audio levels and the shutdown.
#include "ws_session.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <random>
#include <vector>

#include "protocol/api/frame.h"
#include "router.h"
#include "runtime/log.h"
#include "runtime/mpsc.h"
#include "runtime/select.h"

namespace ovist_recorder::api::ws {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace papi = ovist_protocol::api;
namespace pstatus = ovist_protocol::status;
using ovist_runtime::Task;
using Stream = websocket::stream<beast::tcp_stream&>;

constexpr std::string_view kTarget = "ovist_recorder::api::ws";
constexpr std::size_t kOutgoingCapacity = 256;
constexpr std::size_t kCommandCapacity = 64;
constexpr std::size_t kLevelCapacity = 4;
constexpr std::size_t kMessageLimit = 64u << 20;
constexpr std::size_t kBufferBytes = 128u << 10;
// A frame write that makes no progress for this long drops the connection.
constexpr auto kWriteTimeout = std::chrono::seconds(10);
// How long a close frame waits for the client's answering close.
constexpr auto kCloseTimeout = std::chrono::seconds(2);
constexpr std::string_view kShuttingDownReason = "daemon shutting down";

// Drops the connection when a write has made no progress for kWriteTimeout. One timer for the
// connection, armed only while writes go on, so a busy connection does not set a timer a frame.
// Lives on the connection's strand.
class WriteWatchdog {
 public:
  using Clock = std::chrono::steady_clock;
  explicit WriteWatchdog(Stream& ws) : st_(std::make_shared<State>(ws)) {}
  WriteWatchdog(const WriteWatchdog&) = delete;
  WriteWatchdog& operator=(const WriteWatchdog&) = delete;
  ~WriteWatchdog() { stop(); }

  void started() {
    st_->since = Clock::now();
    if (!st_->armed) arm(st_, *st_->since + kWriteTimeout);
  }
  void finished() { st_->since.reset(); }
  // After this the timer never touches the stream.
  void stop() {
    st_->done = true;
    st_->timer.cancel();
  }

 private:
  struct State {
    explicit State(Stream& w) : ws(w), timer(w.get_executor()) {}
    Stream& ws;
    asio::steady_timer timer;
    std::optional<Clock::time_point> since;  // the write under way began then
    bool armed = false;
    bool done = false;
  };
  static void arm(const std::shared_ptr<State>& st, Clock::time_point at) {
    st->armed = true;
    st->timer.expires_at(at);
    st->timer.async_wait([st](const beast::error_code& ec) {
      st->armed = false;
      if (ec || st->done || !st->since) return;
      if (Clock::now() - *st->since >= kWriteTimeout) {
        beast::get_lowest_layer(st->ws).close();
        return;
      }
      arm(st, *st->since + kWriteTimeout);
    });
  }
  std::shared_ptr<State> st_;
};

// A ready WebSocket message: text holding one ServerMessage, or a close frame.
struct Frame {
  std::string text;
  std::optional<websocket::close_reason> close;
};

Frame to_text(const papi::ServerMessage& message) { return Frame{message.serialize(), std::nullopt}; }
Frame close_frame(std::uint16_t code, std::string_view reason) {
  return Frame{{}, websocket::close_reason(static_cast<websocket::close_code>(code), beast::string_view(reason.data(), reason.size()))};
}

using Outgoing = ovist_runtime::mpsc::Sender<Frame>;
using LevelItem = std::optional<LevelSubscription>;

bool header_has_token(const Request& req, http::field f, std::string_view token) {
  for (auto it = req.find(f); it != req.end() && it->name() == f; ++it) {
    std::string_view v(it->value().data(), it->value().size());
    while (!v.empty()) {
      const auto comma = v.find(',');
      auto piece = v.substr(0, comma);
      while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t')) piece.remove_prefix(1);
      while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\t')) piece.remove_suffix(1);
      if (beast::iequals(beast::string_view(piece.data(), piece.size()),
                         beast::string_view(token.data(), token.size())))
        return true;
      if (comma == std::string_view::npos) break;
      v.remove_prefix(comma + 1);
    }
  }
  return false;
}

bool header_is(const Request& req, http::field f, std::string_view value, bool ignore_case) {
  auto it = req.find(f);
  if (it == req.end()) return false;
  const beast::string_view v = it->value();
  const beast::string_view want(value.data(), value.size());
  return ignore_case ? beast::iequals(v, want) : v == want;
}

// Queues a response for `id`: the body, or the command's error as the client sees it.
Task<bool> send_response(const Outgoing& out, std::uint32_t id, orchestrator::DispatchReply result) {
  papi::ServerMessage message = result ? papi::ServerMessage::ok(id, std::move(*result))
                                       : papi::ServerMessage::err(id, result.error().to_api_error());
  Frame frame = to_text(message);
  auto sent = co_await out.send(std::move(frame));
  co_return sent.has_value();
}

Task<void> reply_task(std::optional<orchestrator::PendingReply> pending, std::uint32_t id, Outgoing out) {
  auto answer = co_await orchestrator::await_reply(std::move(pending));
  (void)co_await send_response(out, id, std::move(answer));
}

Task<void> reader(ApiState state, Outgoing out, ovist_runtime::mpsc::Receiver<papi::ClientMessage> commands,
                  ovist_runtime::mpsc::Sender<LevelItem> levels) {
  const auto ex = co_await asio::this_coro::executor;
  bool subscribed = false;
  std::vector<ovist_runtime::JoinHandle<void>> replies;
  while (auto message = co_await commands.recv()) {
    std::erase_if(replies, [](const auto& h) { return h.is_finished(); });
    const bool subscribe = message->command.is<papi::commands::SubscribeAudioLevels>();
    const bool unsubscribe = message->command.is<papi::commands::UnsubscribeAudioLevels>();
    if (subscribe || unsubscribe) {
      if (subscribe && !subscribed && state.audio_desk) {
        LevelItem item(state.audio_desk->subscribe_levels());
        auto queued = co_await levels.send(std::move(item));
        subscribed = queued.has_value();  // a refused item releases its subscription
      } else if (unsubscribe && subscribed) {
        subscribed = false;
        LevelItem none;
        (void)co_await levels.send(std::move(none));
      }
      orchestrator::DispatchReply empty(papi::ResponseBody(papi::bodies::Empty{}));
      if (!co_await send_response(out, message->id, std::move(empty))) break;
      continue;
    }
    auto pending = co_await orchestrator::send(state.orchestrator, std::move(message->command));
    replies.push_back(ovist_runtime::spawn(ex, reply_task(std::move(pending), message->id, out)));
  }
  for (auto& r : replies) r.abort();
}

// The next level update of a subscription; missed updates are skipped. An error: the level
// broadcast is gone.
Task<std::optional<std::vector<pstatus::TrackLevel>>> next_level(LevelSubscription& sub) {
  for (;;) {
    auto got = co_await sub.levels.recv();
    if (got) co_return std::move(*got);
    if (std::holds_alternative<ovist_runtime::broadcast::Closed>(got.error())) co_return std::nullopt;
  }
}

// Waits forever, until cancelled.
Task<void> never() {
  asio::steady_timer t(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
  co_await t.async_wait(asio::use_awaitable);
}

Task<void> shutdown_set(ovist_runtime::watch::Receiver<bool>& flag) {
  for (;;) {
    if (auto v = flag.borrow_and_update(); v && *v) co_return;
    if (!co_await flag.changed()) co_return;  // its owner has gone
  }
}

// What one wait of the writer yielded.
struct LevelQueueItem {
  std::optional<LevelItem> item;  // none: the queue is closed
};
struct LevelUpdate {
  std::optional<std::vector<pstatus::TrackLevel>> tracks;  // none: the level broadcast is gone
};
struct OutgoingItem {
  std::optional<Frame> frame;  // none: the queue is closed and empty
};
struct EventItem {
  std::expected<pstatus::DaemonEvent, events::NextError> event;
};
struct ShutdownItem {};
using Ready = std::variant<LevelQueueItem, LevelUpdate, OutgoingItem, EventItem, ShutdownItem>;

class Writer {
 public:
  Writer(Stream& ws, ovist_runtime::mpsc::Receiver<Frame> out, events::EventSubscription events,
         ovist_runtime::mpsc::Receiver<LevelItem> levels, ovist_runtime::watch::Receiver<bool> shutdown)
      : ws_(ws), watchdog_(ws), out_(std::move(out)), events_(std::move(events)), levels_(std::move(levels)),
        shutdown_(std::move(shutdown)) {}

  Task<void> run() {
    struct StopWatchdog {
      WriteWatchdog& w;
      ~StopWatchdog() { w.stop(); }
    } stop_watchdog{watchdog_};
    for (;;) {
      Ready ready = co_await next();
      std::optional<Frame> frame;
      if (auto* q = std::get_if<LevelQueueItem>(&ready)) {
        if (!q->item) {
          levels_open_ = false;
        } else {
          current_ = std::move(*q->item);
        }
        continue;
      }
      if (auto* u = std::get_if<LevelUpdate>(&ready)) {
        if (!u->tracks) {
          current_.reset();
          continue;
        }
        frame = to_text(papi::ServerMessage::pushed(pstatus::DaemonEvent(pstatus::DaemonEvent::AudioLevels{std::move(*u->tracks)})));
      } else if (auto* o = std::get_if<OutgoingItem>(&ready)) {
        if (!o->frame) co_return;
        frame = std::move(*o->frame);
      } else if (auto* e = std::get_if<EventItem>(&ready)) {
        if (e->event) {
          frame = to_text(papi::ServerMessage::pushed(std::move(*e->event)));
        } else if (auto* lag = std::get_if<events::Lagged>(&e->event.error())) {
          OVIST_LOG_WARN(kTarget, "websocket client lagged; closing", {"missed", lag->n});
          frame = close_frame(1013, events::kFellBehindText);
        } else {
          frame = close_frame(1001, kShuttingDownReason);
        }
      } else {
        frame = close_frame(1001, kShuttingDownReason);
      }
      if (!co_await write(*frame) || frame->close) co_return;
    }
  }

 private:
  // The first ready source, polled from a random start; waits on all when none is ready.
  Task<Ready> next() {
    const std::size_t start = std::uniform_int_distribution<std::size_t>(0, 4)(rng_);
    for (std::size_t k = 0; k < 5; ++k)
      if (auto r = poll((start + k) % 5)) co_return std::move(*r);
    auto levels_queue = wait_levels_queue();
    auto level = wait_level();
    auto outgoing = out_.recv();
    auto event = events_.next();
    auto shutdown = shutdown_set(shutdown_);
    auto got = co_await ovist_runtime::select(std::move(levels_queue), std::move(level), std::move(outgoing),
                                              std::move(event), std::move(shutdown));
    switch (got.index()) {
      case 0:
        co_return LevelQueueItem{std::move(std::get<0>(got))};
      case 1:
        co_return LevelUpdate{std::move(std::get<1>(got))};
      case 2:
        co_return OutgoingItem{std::move(std::get<2>(got))};
      case 3:
        co_return EventItem{std::move(std::get<3>(got))};
      default:
        co_return ShutdownItem{};
    }
  }

  std::optional<Ready> poll(std::size_t source) {
    switch (source) {
      case 0: {
        if (!levels_open_) return std::nullopt;
        auto r = levels_.try_recv();
        if (r) return LevelQueueItem{std::move(*r)};
        if (r.error() == ovist_runtime::mpsc::TryRecvError::disconnected) return LevelQueueItem{std::nullopt};
        return std::nullopt;
      }
      case 1: {
        if (!current_) return std::nullopt;
        for (;;) {
          auto r = current_->levels.try_recv();
          if (r) return LevelUpdate{std::move(*r)};
          if (std::holds_alternative<ovist_runtime::broadcast::Lagged>(r.error())) continue;
          if (std::holds_alternative<ovist_runtime::broadcast::Closed>(r.error())) return LevelUpdate{std::nullopt};
          return std::nullopt;
        }
      }
      case 2: {
        auto r = out_.try_recv();
        if (r) return OutgoingItem{std::move(*r)};
        if (r.error() == ovist_runtime::mpsc::TryRecvError::disconnected) return OutgoingItem{std::nullopt};
        return std::nullopt;
      }
      case 3: {
        auto r = events_.try_next();
        if (r) return EventItem{std::move(*r)};
        if (std::holds_alternative<events::Lagged>(r.error()))
          return EventItem{std::unexpected(events::NextError(std::get<events::Lagged>(r.error())))};
        if (std::holds_alternative<events::Closed>(r.error()))
          return EventItem{std::unexpected(events::NextError(events::Closed{}))};
        return std::nullopt;
      }
      default: {
        auto v = shutdown_.borrow();
        if ((v && *v) || !shutdown_.has_changed()) return ShutdownItem{};
        return std::nullopt;
      }
    }
  }

  Task<std::optional<LevelItem>> wait_levels_queue() {
    if (!levels_open_) {
      co_await never();
      co_return std::nullopt;
    }
    co_return co_await levels_.recv();
  }

  Task<std::optional<std::vector<pstatus::TrackLevel>>> wait_level() {
    if (!current_) {
      co_await never();
      co_return std::nullopt;
    }
    co_return co_await next_level(*current_);
  }

  // Writes and flushes one frame; false when the write failed or made no progress in time.
  Task<bool> write(const Frame& frame) {
    watchdog_.started();
    beast::error_code ec;
    if (frame.close) {
      std::tie(ec) = co_await ws_.async_close(*frame.close, asio::as_tuple(asio::use_awaitable));
    } else {
      ws_.text(true);
      std::tie(ec, std::ignore) =
          co_await ws_.async_write(asio::buffer(frame.text), asio::as_tuple(asio::use_awaitable));
    }
    watchdog_.finished();
    co_return !ec;
  }

  Stream& ws_;
  WriteWatchdog watchdog_;
  ovist_runtime::mpsc::Receiver<Frame> out_;
  events::EventSubscription events_;
  ovist_runtime::mpsc::Receiver<LevelItem> levels_;
  ovist_runtime::watch::Receiver<bool> shutdown_;
  std::optional<LevelSubscription> current_;
  bool levels_open_ = true;
  std::minstd_rand rng_{std::random_device{}()};
};

// Writes one of the first frames directly; false when it failed.
Task<bool> write_direct(Stream& ws, const papi::ServerMessage& message) {
  const std::string text = message.serialize();
  WriteWatchdog watchdog(ws);
  watchdog.started();
  ws.text(true);
  auto [ec, n] = co_await ws.async_write(asio::buffer(text), asio::as_tuple(asio::use_awaitable));
  co_return !ec;
}

}  // namespace

std::optional<Reply> upgrade_refusal(const Request& req) {
  if (req.method() != http::verb::get) return Reply(plain_text(http::status::method_not_allowed, "Request method must be `GET`"));
  if (!header_has_token(req, http::field::connection, "upgrade"))
    return Reply(plain_text(http::status::bad_request, "Connection header did not include 'upgrade'"));
  if (!header_is(req, http::field::upgrade, "websocket", true))
    return Reply(plain_text(http::status::bad_request, "`Upgrade` header did not include 'websocket'"));
  if (req.find(http::field::sec_websocket_key) == req.end())
    return Reply(plain_text(http::status::bad_request, "`Sec-WebSocket-Key` header missing"));
  if (!header_is(req, http::field::sec_websocket_version, "13", false))
    return Reply(plain_text(http::status::bad_request, "`Sec-WebSocket-Version` header did not include '13'"));
  if (req.version() != 11)
    return Reply(plain_text(http::status::upgrade_required,
                            "WebSocket request couldn't be upgraded since no upgrade state was present"));
  if (auto it = req.find(http::field::origin); it != req.end()) {
    std::string_view value(it->value().data(), it->value().size());
    if (!is_header_text(value)) value = {};
    if (!origin_allowed(value))
      return Reply(json_error(http::status::forbidden, papi::ErrorCode::unauthorized, "origin not allowed"));
  }
  return std::nullopt;
}

Task<void> session(ApiState state, beast::tcp_stream& stream, Request request, std::optional<std::string> allow_origin) {
  Stream ws(stream);
  ws.read_message_max(kMessageLimit);
  ws.write_buffer_bytes(kBufferBytes);
  websocket::stream_base::timeout timeouts{};
  timeouts.handshake_timeout = kCloseTimeout;
  timeouts.idle_timeout = websocket::stream_base::none();
  timeouts.keep_alive_pings = false;
  ws.set_option(timeouts);
  ws.set_option(websocket::stream_base::decorator([origin = std::move(allow_origin)](websocket::response_type& res) {
    if (origin) res.set(http::field::access_control_allow_origin, *origin);
    res.set(http::field::vary, "origin, access-control-request-method, access-control-request-headers");
  }));
  {
    auto [ec] = co_await ws.async_accept(request, asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
  }
  const auto strand = co_await asio::this_coro::executor;

  auto events = state.events.subscribe();
  auto [out_tx, out_rx] = ovist_runtime::mpsc::channel<Frame>(kOutgoingCapacity);
  auto [cmd_tx, cmd_rx] = ovist_runtime::mpsc::channel<papi::ClientMessage>(kCommandCapacity);

  papi::Command get_status(papi::commands::GetStatus{});
  auto status = co_await orchestrator::request(state.orchestrator, std::move(get_status));
  if (!status) co_return;
  const auto* body = status->get<papi::bodies::Status>();
  if (body == nullptr) co_return;
  const auto first = papi::ServerMessage::pushed(pstatus::DaemonEvent(pstatus::DaemonEvent::Status{body->status}));
  if (!co_await write_direct(ws, first)) co_return;
  if (auto uploads = state.uploads.borrow(); uploads && !uploads->state.is<pstatus::UploadState::Idle>()) {
    const auto second =
        papi::ServerMessage::pushed(pstatus::DaemonEvent(pstatus::DaemonEvent::UploadsChanged{*uploads}));
    if (!co_await write_direct(ws, second)) co_return;
  }

  auto [level_tx, level_rx] = ovist_runtime::mpsc::channel<LevelItem>(kLevelCapacity);
  auto [writer_done_tx, writer_done_rx] = ovist_runtime::oneshot::channel<std::monostate>();
  auto writer = std::make_shared<Writer>(ws, std::move(out_rx), std::move(events), std::move(level_rx), state.shutdown);
  asio::co_spawn(strand, writer->run(),
                 [writer, done = std::make_shared<ovist_runtime::oneshot::Sender<std::monostate>>(std::move(writer_done_tx))](
                     std::exception_ptr) mutable { (void)done->send(std::monostate{}); });
  auto reader_task = ovist_runtime::spawn(strand, reader(state, out_tx, std::move(cmd_rx), std::move(level_tx)));

  std::optional<Outgoing> out(std::move(out_tx));
  std::optional<ovist_runtime::mpsc::Sender<papi::ClientMessage>> commands(std::move(cmd_tx));
  beast::flat_buffer buffer;
  for (;;) {
    buffer.consume(buffer.size());
    auto [ec, n] = co_await ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
    if (ec) break;
    if (!ws.got_text()) {
      Frame close = close_frame(papi::kBinaryFrame.code, papi::kBinaryFrame.reason);
      (void)co_await out->send(std::move(close));
      break;
    }
    const std::string text = beast::buffers_to_string(buffer.data());
    auto outcome = papi::read_text_frame(text);
    bool go_on = true;
    if (auto* message = std::get_if<papi::ClientMessage>(&outcome)) {
      go_on = (co_await commands->send(std::move(*message))).has_value();
    } else if (auto* reply = std::get_if<papi::ServerMessage>(&outcome)) {
      Frame frame = to_text(*reply);
      go_on = (co_await out->send(std::move(frame))).has_value();
    } else {
      const auto& close = std::get<papi::FrameClose>(outcome);
      Frame frame = close_frame(close.code, close.reason);
      go_on = (co_await out->send(std::move(frame))).has_value();
    }
    if (!go_on) break;
  }

  commands.reset();
  (void)co_await reader_task.join();
  out.reset();
  (void)co_await writer_done_rx.recv();
}

}  // namespace ovist_recorder::api::ws
