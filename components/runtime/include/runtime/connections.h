// The live connections of a listener: counted against an optional limit, and closed each on its
// own strand when the listener stops.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "runtime/task.h"
#include "runtime/time.h"

namespace ovist_runtime {

// One live connection as its listener sees it. Touched on the connection's strand only.
struct Connection {
  boost::beast::tcp_stream* stream = nullptr;
  bool alive = true;
  bool idle = true;  // waiting for a request
};

// Any thread.
class Connections {
 public:
  explicit Connections(std::size_t limit = std::numeric_limits<std::size_t>::max()) : limit_(limit) {}

  // The connection's id; none when the limit is reached.
  std::optional<std::uint64_t> add(boost::asio::any_io_executor strand, std::shared_ptr<Connection> c) {
    std::lock_guard lk(m_);
    if (live_.size() >= limit_) return std::nullopt;
    live_.emplace(++next_, Entry{std::move(strand), std::move(c)});
    return next_;
  }
  void remove(std::uint64_t id) {
    std::lock_guard lk(m_);
    live_.erase(id);
  }
  std::size_t size() const {
    std::lock_guard lk(m_);
    return live_.size();
  }
  // The listener's end: closes the idle connections, lets the busy ones finish for up to `grace`,
  // then closes what is left.
  Task<void> drain(std::chrono::milliseconds grace) {
    close(true);
    const auto deadline = time::Clock::now() + grace;
    while (size() > 0 && time::Clock::now() < deadline) co_await time::sleep(std::chrono::milliseconds(10));
    close(false);
  }
  // Closes the connections (only the idle ones when `idle_only`), each on its strand.
  void close(bool idle_only) {
    std::lock_guard lk(m_);
    for (auto& [id, e] : live_) {
      boost::asio::post(e.strand, [c = e.conn, idle_only] {
        if (c->alive && (!idle_only || c->idle)) c->stream->close();
      });
    }
  }

 private:
  struct Entry {
    boost::asio::any_io_executor strand;
    std::shared_ptr<Connection> conn;
  };
  const std::size_t limit_;
  mutable std::mutex m_;
  std::map<std::uint64_t, Entry> live_;
  std::uint64_t next_ = 0;
};

// Held by a connection's session: when the session ends, its connection is marked ended and
// leaves the registry.
struct ConnectionRelease {
  std::shared_ptr<Connection> conn;
  std::shared_ptr<Connections> conns;
  std::uint64_t id;
  ~ConnectionRelease() {
    conn->alive = false;
    conns->remove(id);
  }
};

}  // namespace ovist_runtime
