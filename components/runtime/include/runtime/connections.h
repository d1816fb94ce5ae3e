// The live connections of a listener: counted against an optional limit, and closed each on its
// own strand when the listener stops. A listener that must keep answering new clients while its
// limit is held by silent or unread ones (the local API) lets a new connection take the place of
// the oldest one still waiting for a request, else of the one whose reply has been stalled the
// longest; the others turn the new one away. A connection whose socket it watches is not taken
// for silent while bytes wait on it unread.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "runtime/task.h"
#include "runtime/time.h"

namespace ovist_runtime {

// One live connection as its listener sees it. `stream` (none until its session starts) and
// `alive` are touched on the connection's strand only; the state may be read and changed from
// any thread. A connection starts out waiting for a request.
//
// A listener may hold an accepted connection on the strand it was added with until its first
// byte, and only then start its session on a strand of its own: meanwhile `socket` is the
// accepted socket, and once the session is started `socket` is none and `session_strand` is
// where it runs. Both are touched on the strand the connection was added with.
class Connection {
 public:
  boost::beast::tcp_stream* stream = nullptr;
  bool alive = true;
  boost::asio::ip::tcp::socket* socket = nullptr;
  boost::asio::any_io_executor session_strand;

  // Answered: waiting for the next request again (unless it was chosen to make room). Strand only.
  void set_idle() {
    int expected = kBusy;
    if (state_.compare_exchange_strong(expected, kIdle)) waiting_since_.store(time::Clock::now().time_since_epoch().count());
  }
  // Its request is to be answered (the local API: the head and the body it announced have
  // arrived): from here nothing takes its place. False when it was already chosen to make room,
  // and is being closed. Strand only.
  bool begin_request() {
    int expected = kIdle;
    return state_.compare_exchange_strong(expected, kBusy) || expected == kBusy;
  }
  bool idle() const { return state_.load() == kIdle; }
  // Chosen to make room: its session ends without serving anything more.
  bool evicted() const { return state_.load() == kEvicted; }
  // Any thread: takes the connection out of service when it is waiting for a request, has waited
  // at least `min_silence` (since it was made, or since its last reply) and, if its socket is
  // watched, no byte has arrived on it unread.
  bool evict(time::Clock::duration min_silence = {}) {
    if (!silent(min_silence)) return false;
    int expected = kIdle;
    return state_.compare_exchange_strong(expected, kEvicted);
  }
  // Whether it could be taken out of service now (`evict`'s test, without taking it).
  bool silent(time::Clock::duration min_silence = {}) {
    if (!idle()) return false;
    if (min_silence > time::Clock::duration::zero() && time::Clock::now() - waiting_since() < min_silence) return false;
    return !has_unread();
  }
  // Since when it has waited for a request: its accept, or the end of its last reply.
  time::Clock::time_point waiting_since() const {
    return time::Clock::time_point(time::Clock::duration(waiting_since_.load()));
  }
  // The time its socket was accepted, when that was before the connection was made. Before `add`.
  void accepted_at(time::Clock::time_point t) { waiting_since_.store(t.time_since_epoch().count()); }

  // Judges the connection by what its socket has received rather than by what its session has
  // read (a request that has arrived but waits for its session to be scheduled is no silent one):
  // the socket's descriptor is duplicated, so the look stays on this socket whoever closes the
  // session's. A session that watches takes no byte of a request off its socket before it has
  // marked itself busy (`begin_request`). Before `add`; the copy is closed by `unwatch` or with
  // the connection.
  void watch(int fd) {
    std::lock_guard lk(watch_m_);
    if (watched_ < 0) watched_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  }
  void unwatch() {
    std::lock_guard lk(watch_m_);
    if (watched_ >= 0) ::close(watched_);
    watched_ = -1;
  }
  ~Connection() { unwatch(); }

  // A reply is being written and the socket has just taken a byte of it (or it begins): the stall,
  // if one comes, counts from now. Strand only.
  void write_progressed() { write_since_.store(time::Clock::now().time_since_epoch().count()); }
  // The reply is written, or its write has failed. Strand only.
  void write_ended() { write_since_.store(0); }
  // Since when the reply being written has had no byte taken by the socket; none when no reply is
  // being written. Any thread.
  std::optional<time::Clock::time_point> write_stalled_since() const {
    const auto since = write_since_.load();
    if (since == 0) return std::nullopt;
    return time::Clock::time_point(time::Clock::duration(since));
  }
  // Any thread: takes the connection out of service when a reply to it is being written.
  bool evict_writing() {
    if (!write_stalled_since()) return false;
    int expected = kBusy;
    return state_.compare_exchange_strong(expected, kEvicted);
  }

 private:
  // Whether the watched socket holds a byte not read yet (an end of stream is none).
  bool has_unread() {
    std::lock_guard lk(watch_m_);
    if (watched_ < 0) return false;
    char byte;
    return ::recv(watched_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
  }

  static constexpr int kIdle = 0, kBusy = 1, kEvicted = 2;
  std::atomic<int> state_{kIdle};
  std::atomic<time::Clock::rep> waiting_since_{time::Clock::now().time_since_epoch().count()};
  std::mutex watch_m_;
  int watched_ = -1;  // watch_m_
  std::atomic<time::Clock::rep> write_since_{0};
};

// What the registry does with a connection that would go over the limit.
enum class WhenFull {
  refuse,  // the new connection is turned away
  // The oldest connection waiting for a request makes room; without one, the connection whose
  // reply has gone longest without the socket taking a byte of it; else the new one is turned away.
  evict_idle_or_stalled,
};

// Any thread.
class Connections {
 public:
  // With `min_silence`, a connection waiting for a request makes room only once it has waited that
  // long: a client's bytes follow its connect, or its read of a reply, by a moment that a busy
  // machine can stretch, and a connection in that moment is not a silent one.
  explicit Connections(std::size_t limit = std::numeric_limits<std::size_t>::max(), WhenFull full = WhenFull::refuse,
                       time::Clock::duration min_silence = {})
      : limit_(limit), full_(full), min_silence_(min_silence) {}

  // The connection's id; none when the limit is reached and nothing made room.
  std::optional<std::uint64_t> add(boost::asio::any_io_executor strand, std::shared_ptr<Connection> c) {
    std::lock_guard lk(m_);
    if (live_.size() - closing_ >= limit_ && !make_room()) {
      ++refused_;
      return std::nullopt;
    }
    live_.emplace(++next_, Entry{std::move(strand), std::move(c)});
    return next_;
  }
  void remove(std::uint64_t id) {
    std::lock_guard lk(m_);
    auto it = live_.find(id);
    if (it == live_.end()) return;
    if (it->second.closing) --closing_;
    live_.erase(it);
  }
  // Connections still open, those closing to make room included.
  std::size_t size() const {
    std::lock_guard lk(m_);
    return live_.size();
  }
  // Connections turned away and connections closed to make room, since the last call.
  struct TurnedAway {
    std::uint64_t refused = 0;
    std::uint64_t evicted = 0;
  };
  TurnedAway take_turned_away() {
    std::lock_guard lk(m_);
    TurnedAway t{refused_, evicted_};
    refused_ = evicted_ = 0;
    return t;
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
    for (auto& [id, e] : live_) close_on(e, idle_only);
  }

 private:
  struct Entry {
    boost::asio::any_io_executor strand;
    std::shared_ptr<Connection> conn;
    bool closing = false;  // evicted; its session has not ended yet
  };
  // m_ held. Closes the oldest connection waiting for a request (with a least silence, the one
  // that has waited longest), else the one stalled longest in the write of a reply; it stops
  // counting against the limit at once and leaves the registry when its session ends.
  bool make_room() {
    if (full_ != WhenFull::evict_idle_or_stalled) return false;
    std::vector<std::pair<time::Clock::time_point, Entry*>> silent;
    for (auto& [id, e] : live_) {
      if (!e.closing && e.conn->silent(min_silence_)) silent.emplace_back(e.conn->waiting_since(), &e);
    }
    // Without one, in the order they were added (the map's), oldest first.
    if (min_silence_ > time::Clock::duration::zero())
      std::stable_sort(silent.begin(), silent.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // One whose request has begun since it was looked at is passed over.
    for (auto& [since, e] : silent) {
      if (!e->conn->evict(min_silence_)) continue;
      mark_closing(*e);
      return true;
    }
    std::vector<std::pair<time::Clock::time_point, Entry*>> writing;
    for (auto& [id, e] : live_) {
      if (e.closing) continue;
      if (const auto since = e.conn->write_stalled_since()) writing.emplace_back(*since, &e);
    }
    std::sort(writing.begin(), writing.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // One whose write has ended since it was looked at is passed over.
    for (auto& [since, e] : writing) {
      if (!e->conn->evict_writing()) continue;
      mark_closing(*e);
      return true;
    }
    return false;
  }
  void mark_closing(Entry& e) {
    e.closing = true;
    ++closing_;
    close_on(e, false);
    ++evicted_;
  }

  // Closes the connection on the strand it was added with: the socket still waiting for its first
  // byte, or else the session's stream, on the session's strand when it has one of its own.
  static void close_on(const Entry& e, bool idle_only) {
    boost::asio::post(e.strand, [c = e.conn, idle_only] {
      if (idle_only && !c->idle()) return;
      if (c->socket) {
        boost::system::error_code ignored;
        c->socket->close(ignored);
        return;
      }
      auto close_stream = [c, idle_only] {
        if (c->alive && c->stream && (!idle_only || c->idle())) c->stream->close();
      };
      if (c->session_strand)
        boost::asio::post(c->session_strand, std::move(close_stream));
      else
        close_stream();
    });
  }

  const std::size_t limit_;
  const WhenFull full_;
  const time::Clock::duration min_silence_;
  mutable std::mutex m_;
  std::map<std::uint64_t, Entry> live_;
  std::uint64_t next_ = 0;
  std::size_t closing_ = 0;
  std::uint64_t refused_ = 0;
  std::uint64_t evicted_ = 0;
};

// Held by a connection's session: when the session ends, its connection is marked ended and
// leaves the registry.
struct ConnectionRelease {
  std::shared_ptr<Connection> conn;
  std::shared_ptr<Connections> conns;
  std::uint64_t id;
  ~ConnectionRelease() {
    conn->alive = false;
    conn->unwatch();
    conns->remove(id);
  }
};

}  // namespace ovist_runtime
