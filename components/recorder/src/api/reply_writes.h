// The write side of an HTTP connection for its replies, and the watchdog that ends a reply the
// client stops taking: one that makes no progress for the stall time (the socket takes no byte
// of it and its send queue does not shrink) closes the connection. Every byte taken is noted on
// the connection, where its listener finds the reply stalled longest when it must make room.
#pragma once

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <utility>

#include "runtime/connections.h"

namespace ovist_recorder::api {

// One a connection, on its strand, armed only while a reply is written (one timer a stall time at
// most, not one a write). After stop(), or once it is destroyed, it never touches the stream.
class ReplyWatchdog {
 public:
  ReplyWatchdog(boost::beast::tcp_stream& stream, std::shared_ptr<ovist_runtime::Connection> conn,
                std::chrono::milliseconds stall)
      : st_(std::make_shared<State>(stream, std::move(conn), stall)) {}
  ReplyWatchdog(const ReplyWatchdog&) = delete;
  ReplyWatchdog& operator=(const ReplyWatchdog&) = delete;
  ~ReplyWatchdog() { stop(); }

  // A reply begins.
  void started();
  // A write of it is handed to the socket: what the socket still holds unsent or unacknowledged
  // is taken as the mark its shrinking is measured from.
  void writing();
  // The socket took `n` bytes of it.
  void took(std::size_t n) {
    if (n > 0) st_->conn->write_progressed();
  }
  // The reply is written, or its write failed.
  void finished() { st_->conn->write_ended(); }
  void stop();

 private:
  struct State {
    State(boost::beast::tcp_stream& s, std::shared_ptr<ovist_runtime::Connection> c, std::chrono::milliseconds t)
        : stream(s), conn(std::move(c)), timer(s.get_executor()), stall(t) {}
    boost::beast::tcp_stream& stream;
    std::shared_ptr<ovist_runtime::Connection> conn;
    boost::asio::steady_timer timer;
    std::chrono::milliseconds stall;
    long queued = -1;  // the socket's send queue when it was last looked at; -1: unknown
    bool armed = false;
    bool done = false;
  };
  static void arm(const std::shared_ptr<State>& st, ovist_runtime::time::Clock::time_point at);
  static void check(const std::shared_ptr<State>& st);
  std::shared_ptr<State> st_;
};

// An AsyncWriteStream over the connection's stream that tells the watchdog of each write.
class ReplyWrites {
 public:
  using executor_type = boost::beast::tcp_stream::executor_type;

  // Both outlive every write started through this.
  ReplyWrites(boost::beast::tcp_stream& stream, ReplyWatchdog& watchdog) : stream_(stream), watchdog_(watchdog) {}

  executor_type get_executor() noexcept { return stream_.get_executor(); }

  template <class ConstBufferSequence, class WriteToken>
  auto async_write_some(const ConstBufferSequence& buffers, WriteToken&& token) {
    return boost::asio::async_initiate<WriteToken, void(boost::beast::error_code, std::size_t)>(
        [this](auto handler, const ConstBufferSequence& pieces) {
          watchdog_.writing();
          // The completion runs where the caller's would have: the connection's strand.
          const auto ex = boost::asio::get_associated_executor(handler, stream_.get_executor());
          stream_.async_write_some(
              pieces, boost::asio::bind_executor(ex, [w = &watchdog_, h = std::move(handler)](
                                                         boost::beast::error_code ec, std::size_t n) mutable {
                w->took(n);
                std::move(h)(ec, n);
              }));
        },
        token, buffers);
  }

 private:
  boost::beast::tcp_stream& stream_;
  ReplyWatchdog& watchdog_;
};

}  // namespace ovist_recorder::api
