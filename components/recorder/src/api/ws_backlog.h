// The bytes waiting for one WebSocket client: every reply frame from the moment it is made until
// the writer takes it to write. A client that does not read lets replies pile up behind its
// stalled write; past the limit it is dropped (the connection closed, as the write watchdog does)
// rather than growing the recorder. Shared by the session's tasks; any thread.
#pragma once

#include <boost/asio/post.hpp>
#include <boost/beast/core/stream_traits.hpp>

#include <cstddef>
#include <memory>
#include <mutex>

#include "runtime/log.h"
#include "ws_writer.h"

namespace ovist_recorder::api::ws {

class Backlog {
 public:
  // `ws` belongs to the session, which calls ended() on the connection's strand before it goes.
  Backlog(Stream& ws, std::size_t limit) : ws_(&ws), strand_(ws.get_executor()), limit_(limit) {}

  // Counts a frame of `bytes` that is about to be queued. False when the client has been
  // dropped, now or before; the frame is not to be queued then. A lone frame is always taken.
  bool add(std::size_t bytes, const std::shared_ptr<Backlog>& self) {
    std::size_t over = 0;
    {
      std::lock_guard lk(m_);
      if (dropped_) return false;
      if (frames_ == 0 || bytes_ + bytes <= limit_) {
        bytes_ += bytes;
        ++frames_;
        return true;
      }
      dropped_ = true;
      over = bytes_ + bytes;
    }
    OVIST_LOG_WARN(kWsLogTarget, "websocket client lagged; closing", {"queued", over});
    boost::asio::post(strand_, [self] { self->close(); });
    return false;
  }
  // The writer took a frame of `bytes` to write it.
  void taken(std::size_t bytes) {
    std::lock_guard lk(m_);
    bytes_ -= bytes;
    --frames_;
  }
  // The session is over: a drop still on its way leaves the stream alone. Connection's strand.
  void ended() { ws_ = nullptr; }

 private:
  // Connection's strand.
  void close() {
    if (ws_) boost::beast::get_lowest_layer(*ws_).close();
  }

  Stream* ws_;  // connection's strand
  const boost::asio::any_io_executor strand_;
  const std::size_t limit_;
  std::mutex m_;
  std::size_t bytes_ = 0;   // m_
  std::size_t frames_ = 0;  // m_
  bool dropped_ = false;    // m_
};

}  // namespace ovist_recorder::api::ws
