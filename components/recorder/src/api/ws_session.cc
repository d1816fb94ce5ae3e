// One WebSocket connection: the first frames, the read loop, the command
// reader and one reply task a command handed to the orchestrator.
#include "ws_session.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>

#include <vector>

#include "protocol/api/command_caps.h"
#include "protocol/api/frame.h"
#include "protocol/json.h"
#include "recorder/commands/routes.h"
#include "recorder/door/door.h"
#include "recorder/inbox/ask.h"
#include "linger.h"
#include "router.h"
#include "runtime/mpsc.h"
#include "runtime/semaphore.h"
#include "runtime/ws_message.h"
#include "ws_backlog.h"
#include "ws_writer.h"

namespace ovist_recorder::api::ws {
namespace {

constexpr std::size_t kOutgoingCapacity = 256;
constexpr std::size_t kCommandCapacity = 64;
constexpr std::size_t kLevelCapacity = 4;
// Commands of one client answered at once. Past it the reader takes no more, and the client
// that sends without reading is held back by its own connection, not by the recorder's memory.
constexpr std::size_t kCommandsInFlight = 64;
// How long a close frame waits for the client's answering close.
constexpr auto kCloseTimeout = std::chrono::seconds(2);

// Queues frames for the writer, each counted in the client's backlog. Copyable; each copy is a
// sender of the outgoing queue.
class Outgoing {
 public:
  Outgoing(ovist_runtime::mpsc::Sender<Frame> tx, std::shared_ptr<Backlog> backlog)
      : tx_(std::move(tx)), backlog_(std::move(backlog)) {}
  // Waits for room; false when the writer has ended or the client was dropped for not reading.
  Task<bool> send(Frame frame) const {
    const std::size_t bytes = frame.text.size();
    if (!backlog_->add(bytes, backlog_)) co_return false;
    auto sent = co_await tx_.send(std::move(frame));
    if (sent) co_return true;
    backlog_->taken(bytes);
    co_return false;
  }

 private:
  ovist_runtime::mpsc::Sender<Frame> tx_;
  std::shared_ptr<Backlog> backlog_;
};

// The first status request answered with another body: the session ends without a frame.
papi::CommandError unexpected_status(const papi::ResponseBody& got) {
  const std::string body = ovist_protocol::json::debug_form(got);
  return papi::CommandError::internal(fmt::format("unexpected status response {}", body));
}

// Queues a response for `id`: the body, or the command's error as the client sees it.
Task<bool> send_response(const Outgoing& out, std::uint32_t id, orchestrator::DispatchReply result) {
  papi::ServerMessage message = result ? papi::ServerMessage::ok(id, std::move(*result))
                                       : papi::ServerMessage::err(id, result.error().to_api_error());
  Frame frame = to_text(message);
  co_return co_await out.send(std::move(frame));
}

// A place among a client's commands in flight; the permit goes back before the semaphore.
struct InFlight {
  std::shared_ptr<ovist_runtime::sync::Semaphore> places;
  ovist_runtime::sync::SemaphorePermit permit;
};

// `place` is held until the answer is queued.
Task<void> reply_task([[maybe_unused]] InFlight place, std::optional<orchestrator::PendingReply> pending,
                      std::uint32_t id, Outgoing out) {
  auto answer = co_await orchestrator::await_reply(std::move(pending));
  (void)co_await send_response(out, id, std::move(answer));
}

Task<void> reader(ApiState state, Outgoing out, ovist_runtime::mpsc::Receiver<papi::ClientMessage> incoming,
                  ovist_runtime::mpsc::Sender<LevelItem> levels) {
  const auto ex = co_await asio::this_coro::executor;
  bool subscribed = false;
  std::vector<ovist_runtime::JoinHandle<void>> replies;
  auto places = std::make_shared<ovist_runtime::sync::Semaphore>(kCommandsInFlight);
  while (auto message = co_await incoming.recv()) {
    std::erase_if(replies, [](const auto& h) { return h.is_finished(); });
    // The session answers the audio-level subscriptions itself.
    if (commands::route_of(message->command).answerer == commands::Answerer::local_only) {
      const bool subscribe = message->command.is<papi::commands::SubscribeAudioLevels>();
      const bool unsubscribe = !subscribe;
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
      const bool sent = co_await send_response(out, message->id, std::move(empty));
      if (!sent) break;
      continue;
    }
    // Not a braced initializer around the co_await: GCC 12 may destroy such a temporary twice.
    auto permit = co_await places->acquire();
    InFlight place;
    place.places = places;
    place.permit = std::move(permit);
    auto pending = co_await door::send(*state.commands, door::Caller::local, std::move(message->command));
    replies.push_back(ovist_runtime::spawn(ex, reply_task(std::move(place), std::move(pending), message->id, out)));
  }
  for (auto& r : replies) r.abort();
}

// Writes one of the first frames directly; false when it failed or took longer than `stall`.
Task<bool> write_direct(Stream& ws, const papi::ServerMessage& message, std::chrono::milliseconds stall) {
  const std::string text = message.serialize();
  WriteWatchdog watchdog(ws, stall);
  watchdog.started();
  ws.text(true);
  auto [ec, n] = co_await ws.async_write(asio::buffer(text), asio::as_tuple(asio::use_awaitable));
  co_return !ec;
}

}  // namespace

Task<void> session(ApiState state, beast::tcp_stream& stream, Request request, std::optional<std::string> allow_origin,
                   const config::ServerLimits& limits, ovist_runtime::ws::MessageRoom& room) {
  Stream ws(stream);
  ws.read_message_max(config::kWsMessageLimit);
  ws.write_buffer_bytes(config::kWsWriteBufferBytes);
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
  auto backlog = std::make_shared<Backlog>(ws, limits.ws_queued_bytes);
  struct EndBacklog {
    Backlog& b;
    ~EndBacklog() { b.ended(); }
  } end_backlog{*backlog};
  auto [cmd_tx, cmd_rx] = ovist_runtime::mpsc::channel<papi::ClientMessage>(kCommandCapacity);

  auto status = co_await orchestrator::ask(state.orchestrator, papi::commands::GetStatus{}, unexpected_status);
  if (!status) co_return;
  const auto first = papi::ServerMessage::pushed(pstatus::DaemonEvent(pstatus::DaemonEvent::Status{status->status}));
  const bool first_written = co_await write_direct(ws, first, limits.write_stall);
  if (!first_written) co_return;
  if (auto uploads = state.uploads.borrow(); uploads && !uploads->state.is<pstatus::UploadState::Idle>()) {
    const auto second =
        papi::ServerMessage::pushed(pstatus::DaemonEvent(pstatus::DaemonEvent::UploadsChanged{*uploads}));
    const bool second_written = co_await write_direct(ws, second, limits.write_stall);
    if (!second_written) co_return;
  }

  auto [level_tx, level_rx] = ovist_runtime::mpsc::channel<LevelItem>(kLevelCapacity);
  auto [writer_done_tx, writer_done_rx] = ovist_runtime::oneshot::channel<std::monostate>();
  // On the connection's strand: the writer and this read loop share the stream.
  asio::co_spawn(strand,
                 writer(ws, std::move(out_rx), backlog, std::move(events), std::move(level_rx), state.shutdown,
                        limits.write_stall),
                 [done = std::make_shared<ovist_runtime::oneshot::Sender<std::monostate>>(std::move(writer_done_tx))](
                     std::exception_ptr) { (void)done->send(std::monostate{}); });
  std::optional<Outgoing> out(std::in_place, std::move(out_tx), backlog);
  auto reader_task =
      ovist_runtime::spawn(strand, reader(state, *out, std::move(cmd_rx), std::move(level_tx)));

  std::optional<ovist_runtime::mpsc::Sender<papi::ClientMessage>> commands(std::move(cmd_tx));
  // Set once a refusal's close is queued: the session then ends without reading on.
  bool refused = false;
  for (;;) {
    auto read = co_await ovist_runtime::ws::read_message(ws, papi::kCommandBytes, &room, ovist_runtime::ws::stop_at_cap);
    if (read.ec) break;
    if (!read.text || read.past_cap) {
      // A binary message, or one past the command cap, closes the connection as soon as it is
      // seen to be one: nothing more of it is read, so however many clients send such messages
      // at once, none of them costs the connections that share its thread more than its cap.
      const papi::FrameClose& why = read.text ? papi::kOverlongFrame : papi::kBinaryFrame;
      Frame close = refusal_close(why.code, why.reason);
      refused = co_await out->send(std::move(close));
      break;
    }
    auto outcome = papi::read_text_frame(read.data);
    std::string().swap(read.data);  // not held while the queues make this wait
    bool go_on = true;
    if (auto* message = std::get_if<papi::ClientMessage>(&outcome)) {
      go_on = (co_await commands->send(std::move(*message))).has_value();
    } else if (auto* reply = std::get_if<papi::ServerMessage>(&outcome)) {
      Frame frame = to_text(*reply);
      go_on = co_await out->send(std::move(frame));
    } else {
      const auto& close = std::get<papi::FrameClose>(outcome);
      Frame frame = close_frame(close.code, close.reason);
      go_on = co_await out->send(std::move(frame));
    }
    if (!go_on) break;
  }

  commands.reset();
  (void)co_await reader_task.join();
  out.reset();
  (void)co_await writer_done_rx.recv();
  if (refused) co_await linger_before_close(stream);
}

}  // namespace ovist_recorder::api::ws
