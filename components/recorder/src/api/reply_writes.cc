// The reply watchdog: a reply's progress is a byte the socket takes, or, while a write waits for
// room, the send queue shrinking as the client reads what the socket already holds.
#include "reply_writes.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>

namespace ovist_recorder::api {
namespace {

using Clock = ovist_runtime::time::Clock;

// Bytes the socket holds that the client has not acknowledged; -1 when it cannot be told.
long send_queue(boost::beast::tcp_stream& stream) {
  int queued = 0;
  if (::ioctl(stream.socket().native_handle(), SIOCOUTQ, &queued) != 0) return -1;
  return queued;
}

}  // namespace

void ReplyWatchdog::started() {
  st_->conn->write_progressed();
  st_->queued = -1;
  if (!st_->armed) arm(st_, Clock::now() + st_->stall);
}

void ReplyWatchdog::writing() { st_->queued = send_queue(st_->stream); }

void ReplyWatchdog::stop() {
  st_->done = true;
  st_->timer.cancel();
}

void ReplyWatchdog::arm(const std::shared_ptr<State>& st, Clock::time_point at) {
  st->armed = true;
  st->timer.expires_at(at);
  st->timer.async_wait([st](const boost::beast::error_code& ec) {
    st->armed = false;
    if (ec || st->done) return;
    check(st);
  });
}

void ReplyWatchdog::check(const std::shared_ptr<State>& st) {
  const auto since = st->conn->write_stalled_since();
  if (!since) return;  // between replies; the next one arms it again
  const auto now = Clock::now();
  if (now - *since < st->stall) {
    arm(st, *since + st->stall);
    return;
  }
  const long queued = send_queue(st->stream);
  if (queued >= 0 && st->queued >= 0 && queued < st->queued) {
    st->queued = queued;
    st->conn->write_progressed();
    arm(st, now + st->stall);
    return;
  }
  st->stream.close();
}

}  // namespace ovist_recorder::api
