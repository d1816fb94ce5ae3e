// The writer of a WebSocket session: the only task that writes to the connection once the
// session runs. It merges the frames the session queues, every daemon event, the audio levels
// while the client subscribes, and the shutdown; it closes a client that falls behind the event
// stream. Runs on the connection's strand, like the session.
#pragma once

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "protocol/api/server_message.h"
#include "recorder/api/state.h"
#include "recorder/events/event_stream.h"
#include "runtime/mpsc.h"
#include "runtime/task.h"
#include "runtime/watch.h"

namespace ovist_recorder::api::ws {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace papi = ovist_protocol::api;
namespace pstatus = ovist_protocol::status;
using ovist_runtime::Task;
using Stream = websocket::stream<beast::tcp_stream&>;

inline constexpr std::string_view kWsLogTarget = "ovist_recorder::api::ws";
inline constexpr std::string_view kShuttingDownReason = "daemon shutting down";

// A ready WebSocket message: text holding one ServerMessage, or a close frame.
struct Frame {
  std::string text;
  std::optional<websocket::close_reason> close;
  // A close that refuses what the client sent: written as it is, and nothing the client sends
  // after it is read, its answering close included, which may stand behind the rest of a message
  // that is not read.
  bool answer_unread = false;
};

Frame to_text(const papi::ServerMessage& message);
Frame close_frame(std::uint16_t code, std::string_view reason);
// The close of a refused message, whose answer is not waited for.
Frame refusal_close(std::uint16_t code, std::string_view reason);

// A level subscription to start forwarding with, or none to stop.
using LevelItem = std::optional<LevelSubscription>;

// Drops the connection when a write has not finished within `timeout` of its start. One timer
// for the connection, armed only while writes go on, so a busy connection does not set a timer a
// frame. Lives on the connection's strand.
class WriteWatchdog {
 public:
  using Clock = std::chrono::steady_clock;
  WriteWatchdog(Stream& ws, Clock::duration timeout)
      : st_(std::make_shared<State>(ws, timeout)) {}
  WriteWatchdog(const WriteWatchdog&) = delete;
  WriteWatchdog& operator=(const WriteWatchdog&) = delete;
  ~WriteWatchdog() { stop(); }

  void started() {
    st_->since = Clock::now();
    if (!st_->armed) arm(st_, *st_->since + st_->timeout);
  }
  void finished() { st_->since.reset(); }
  // After this the timer never touches the stream.
  void stop() {
    st_->done = true;
    st_->timer.cancel();
  }

 private:
  struct State {
    State(Stream& w, Clock::duration t) : ws(w), timer(w.get_executor()), timeout(t) {}
    Stream& ws;
    asio::steady_timer timer;
    Clock::duration timeout;
    std::optional<Clock::time_point> since;  // the write under way began then
    bool armed = false;
    bool done = false;
  };
  static void arm(const std::shared_ptr<State>& st, Clock::time_point at);
  std::shared_ptr<State> st_;
};

class Backlog;

// The writer task; ends when a close frame has been written, a write failed or took longer than
// `write_stall`, or the outgoing queue is closed and empty. Each frame it takes from `out` leaves
// `backlog`.
Task<void> writer(Stream& ws, ovist_runtime::mpsc::Receiver<Frame> out, std::shared_ptr<Backlog> backlog,
                  events::EventSubscription events, ovist_runtime::mpsc::Receiver<LevelItem> levels,
                  ovist_runtime::watch::Receiver<bool> shutdown, std::chrono::milliseconds write_stall);

}  // namespace ovist_recorder::api::ws
