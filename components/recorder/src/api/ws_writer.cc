// The WebSocket writer: five sources polled from a random start, one frame written at a time.
#include "ws_writer.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <random>
#include <vector>

#include "runtime/log.h"
#include "runtime/select.h"
#include "ws_backlog.h"

namespace ovist_recorder::api::ws {

Frame to_text(const papi::ServerMessage& message) { return Frame{message.serialize(), std::nullopt}; }

// The text stays empty; it is the set `close` that makes the writer send a close and end after it.
Frame close_frame(std::uint16_t code, std::string_view reason) {
  return Frame{{},
               websocket::close_reason(static_cast<websocket::close_code>(code),
                                       beast::string_view(reason.data(), reason.size()))};
}

Frame refusal_close(std::uint16_t code, std::string_view reason) {
  Frame frame = close_frame(code, reason);
  frame.answer_unread = true;
  return frame;
}

// One wait serves many writes. With a timeout of 10 s, a write begun at 0 s sets the timer for 10
// s; if it ends at 1 s and another begins at 8 s, the handler finds 2 s gone at 10 s and waits on
// until 18 s. When no write is under way the timer lapses, and the next `started` arms it again.
// The handler shares ownership of the state, but the stream is only a reference, so `done` has to
// be looked at before the stream is touched.
void WriteWatchdog::arm(const std::shared_ptr<State>& st, Clock::time_point at) {
  st->armed = true;
  st->timer.expires_at(at);
  st->timer.async_wait([st](const beast::error_code& ec) {
    st->armed = false;
    if (ec || st->done || !st->since) return;
    if (Clock::now() - *st->since >= st->timeout) {
      // Closing the socket makes the pending write complete with an error, so `write` returns
      // false and `run` ends.
      beast::get_lowest_layer(st->ws).close();
      return;
    }
    arm(st, *st->since + st->timeout);
  });
}

namespace {

// A server's close frame: final, unmasked, the code and then the reason (at most 123 bytes, as a
// close_reason holds).
std::string unmasked_close(const websocket::close_reason& close) {
  std::string raw;
  // 0x88 is the final-fragment bit with opcode 8, a close. The length is at most 2 + 123 = 125, so
  // it fits the one-byte form, and the mask bit above it stays clear. The code goes high byte
  // first: 1013 is sent as 0x03 0xF5.
  raw += '\x88';
  raw += static_cast<char>(2 + close.reason.size());
  raw += static_cast<char>((close.code >> 8) & 0xFF);
  raw += static_cast<char>(close.code & 0xFF);
  raw.append(close.reason.data(), close.reason.size());
  return raw;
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

// The flag is read before the first wait, so one that is already true ends this at once, and a
// change that leaves it false only goes round again. A vanished owner counts as a shutdown.
Task<void> shutdown_set(ovist_runtime::watch::Receiver<bool>& flag) {
  for (;;) {
    if (auto v = flag.borrow_and_update(); v && *v) co_return;
    const auto open = co_await flag.changed();
    if (!open) co_return;  // its owner has gone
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
  Writer(Stream& ws, ovist_runtime::mpsc::Receiver<Frame> out, std::shared_ptr<Backlog> backlog,
         events::EventSubscription events, ovist_runtime::mpsc::Receiver<LevelItem> levels,
         ovist_runtime::watch::Receiver<bool> shutdown, std::chrono::milliseconds write_stall)
      : ws_(ws), watchdog_(ws, write_stall), out_(std::move(out)), backlog_(std::move(backlog)), events_(std::move(events)),
        levels_(std::move(levels)), shutdown_(std::move(shutdown)) {}

  // Each pass turns one ready source into at most one frame and waits until that frame is written
  // before it looks at the sources again. Items of the level queue only change what is forwarded
  // and write nothing.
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
          // A closed queue would be ready on every pass, so it is taken out of polling and
          // waiting. The subscription being forwarded goes on.
          levels_open_ = false;
        } else {
          // Two optionals are nested here: the outer one empty means the queue closed, the inner
          // one empty means stop forwarding. A new subscription replaces the old one, which is
          // dropped.
          current_ = std::move(*q->item);
        }
        continue;
      }
      if (auto* u = std::get_if<LevelUpdate>(&ready)) {
        if (!u->tracks) {
          // Without the reset the ended broadcast would be reported again on each poll.
          current_.reset();
          continue;
        }
        frame = to_text(papi::ServerMessage::pushed(pstatus::DaemonEvent(pstatus::DaemonEvent::AudioLevels{std::move(*u->tracks)})));
      } else if (auto* o = std::get_if<OutgoingItem>(&ready)) {
        if (!o->frame) co_return;
        frame = std::move(*o->frame);
        // The frame leaves the count before its write begins, so the backlog covers what waits
        // behind the write and not the write itself. A reply parked in `held_` has not come this
        // far and is still counted.
        backlog_->taken(frame->text.size());
      } else if (auto* e = std::get_if<EventItem>(&ready)) {
        if (e->event) {
          frame = to_text(papi::ServerMessage::pushed(std::move(*e->event)));
        } else if (auto* lag = std::get_if<events::Lagged>(&e->event.error())) {
          OVIST_LOG_WARN(kWsLogTarget, "websocket client lagged; closing", {"missed", lag->n});
          // A client that missed events is closed rather than sent a stream with a gap in it.
          frame = close_frame(1013, events::kFellBehindText);
        } else {
          frame = close_frame(1001, kShuttingDownReason);
        }
      } else {
        frame = close_frame(1001, kShuttingDownReason);
      }
      const bool written = co_await write(*frame);
      // A close frame is the last thing written, even when its write succeeded.
      if (!written || frame->close) co_return;
    }
  }

 private:
  // The first ready source, polled from a random start; waits on all when none is ready. An
  // outgoing frame (a reply) waits behind the events already published when it is taken: the
  // orchestrator publishes a command's events before it answers.
  Task<Ready> next() {
    // While a reply is held, only the events are polled; the other sources wait until it has gone.
    // If the event stream reports a lag or its end instead of an event, the close for that goes
    // first and the held reply is never written.
    if (held_) {
      if (auto e = poll(3)) co_return std::move(*e);
      Ready held = std::move(*held_);
      held_.reset();
      co_return held;
    }
    // A fixed order would let a source that is always ready starve those after it. A start of 3
    // polls 3, 4, 0, 1, 2.
    const std::size_t start = std::uniform_int_distribution<std::size_t>(0, 4)(rng_);
    for (std::size_t k = 0; k < 5; ++k)
      if (auto r = poll((start + k) % 5)) co_return after_outgoing(std::move(*r));
    // Reached only when the poll found nothing. The waits are passed to `select` in the same order
    // as the source numbers in `poll`, and the switch on the index below relies on that order.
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
        // An event may have been published while the reply was on its way, so the order is checked
        // here as well.
        co_return after_outgoing(OutgoingItem{std::move(std::get<2>(got))});
      case 3:
        co_return EventItem{std::move(std::get<3>(got))};
      default:
        co_return ShutdownItem{};
    }
  }

  // An outgoing frame is held while a published event is ready; that event goes first.
  Ready after_outgoing(Ready ready) {
    // The closing of the outgoing queue is an `OutgoingItem` too, so events that are already ready
    // are written before the writer ends.
    if (!std::holds_alternative<OutgoingItem>(ready)) return ready;
    auto event = poll(3);
    if (!event) return ready;
    held_ = std::move(ready);
    return std::move(*event);
  }

  // Never waits: none means the source has nothing now. The end of a source is returned as an
  // item, so that `run` can act on it.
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
          // A lag only says that older levels were skipped; the next try yields a newer update, or
          // shows that there is none.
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

  // A switched-off source must not complete, or it would win every `select`; so it waits until the
  // others cancel it.
  Task<std::optional<LevelItem>> wait_levels_queue() {
    if (!levels_open_) {
      co_await ovist_runtime::never();
      co_return std::nullopt;
    }
    co_return co_await levels_.recv();
  }

  Task<std::optional<std::vector<pstatus::TrackLevel>>> wait_level() {
    if (!current_) {
      co_await ovist_runtime::never();
      co_return std::nullopt;
    }
    co_return co_await next_level(*current_);
  }

  // Writes and flushes one frame; false when the write failed or made no progress in time.
  Task<bool> write(const Frame& frame) {
    // Started and finished bracket all three ways of writing. Without `finished`, the idle time
    // after a frame would count as a stalled write.
    watchdog_.started();
    beast::error_code ec;
    if (frame.close && frame.answer_unread) {
      // The frame a close would send, below the WebSocket layer, whose close would go on to read
      // the client's message for its answer. Nothing is written after it.
      const std::string raw = unmasked_close(*frame.close);
      std::tie(ec, std::ignore) = co_await asio::async_write(beast::get_lowest_layer(ws_), asio::buffer(raw),
                                                             asio::as_tuple(asio::use_awaitable));
    } else if (frame.close) {
      // Beast's close sends the frame and then reads until the client's own close arrives, so the
      // watchdog bounds that wait too.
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
  std::shared_ptr<Backlog> backlog_;
  events::EventSubscription events_;
  // Holds an `OutgoingItem` that `after_outgoing` put back behind an event.
  std::optional<Ready> held_;
  ovist_runtime::mpsc::Receiver<LevelItem> levels_;
  ovist_runtime::watch::Receiver<bool> shutdown_;
  std::optional<LevelSubscription> current_;
  bool levels_open_ = true;
  std::minstd_rand rng_{std::random_device{}()};
};

}  // namespace

Task<void> writer(Stream& ws, ovist_runtime::mpsc::Receiver<Frame> out, std::shared_ptr<Backlog> backlog,
                  events::EventSubscription events, ovist_runtime::mpsc::Receiver<LevelItem> levels,
                  ovist_runtime::watch::Receiver<bool> shutdown, std::chrono::milliseconds write_stall) {
  Writer w(ws, std::move(out), std::move(backlog), std::move(events), std::move(levels), std::move(shutdown),
           write_stall);
  co_await w.run();
}

}  // namespace ovist_recorder::api::ws
