// The one reader of whole WebSocket messages, for every Beast stream of both programs. A message
// is gathered piece by piece: what it holds up to the reader's cap is kept and handed over with
// the message, so a connection holds nothing of it once it has been handled; past the cap the
// message is refused as it goes on, its rest taken from the socket in pieces, each shown to
// the caller and then dropped, never kept whole. Where many connections read at once (a server),
// a message may grow past a small size only while it holds one of the few places of its
// MessageRoom, and must end (or pass the cap) within that room's time of taking it, else its
// connection is closed: so the memory of messages under way is bounded however many clients send
// at once, and a client that sends part of a large message and stops holds its place only so
// long. The rest of a refused message is read only while it holds a place too, and must end
// within the room's time of passing the cap: a server's connections share few threads, so however
// many clients send past the cap at once, only a few of them are read for at a time, and what the
// other connections ask is answered between a few of their pieces, not between one of each.
// A reader that has no use for a refused message's bytes (a server, whose answer to one is to
// close the connection) stops at the cap instead: the rest is never read, so however many
// clients send past it, none of them costs more than its cap of reading.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/system/error_code.hpp>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "runtime/semaphore.h"
#include "runtime/waiter.h"

namespace ovist_runtime::ws {

// The places shared by the connections of one server for messages past `small_bytes`. Any
// thread; outlives the reads that use it.
class MessageRoom {
 public:
  MessageRoom(std::size_t small_bytes, std::size_t places, std::chrono::milliseconds within)
      : small_bytes_(small_bytes), within_(within), places_(places) {}
  std::size_t small_bytes() const { return small_bytes_; }
  std::chrono::milliseconds within() const { return within_; }
  sync::Semaphore& places() { return places_; }

 private:
  const std::size_t small_bytes_;
  const std::chrono::milliseconds within_;
  sync::Semaphore places_;
};

// Given as `past_cap`: a message past the cap, or a binary one, is not read any further.
struct StopAtCap {};
inline constexpr StopAtCap stop_at_cap{};

struct Message {
  // Set when the read failed (or the room's time ran out): the connection is done.
  boost::system::error_code ec;
  bool text = true;
  // Past the cap: `data` holds nothing, and the message's bytes went to the caller's `past_cap`.
  bool past_cap = false;
  std::uint64_t bytes = 0;
  std::string data;
};

namespace detail {

// The piece read at once, and the most a message's text grows by before it is read into.
inline constexpr std::size_t kPiece = 16 * 1024;
// The piece of a refused message's rest read at once: larger, since only the few messages that
// hold a place are read for at a time, and each of their turns should count.
inline constexpr std::size_t kRefusedPiece = 256 * 1024;

// Closes the stream's socket when a message has not ended by its room's time; disarmed when it
// goes, after which it never touches the stream.
template <class Ws>
class RoomDeadline {
 public:
  RoomDeadline(Ws& ws, std::chrono::milliseconds within)
      : live_(std::make_shared<bool>(true)), timer_(ws.get_executor()) {
    timer_.expires_after(within);
    timer_.async_wait([&ws, live = live_](const boost::system::error_code& ec) {
      if (ec || !*live) return;
      boost::beast::get_lowest_layer(ws).close();
    });
  }
  RoomDeadline(const RoomDeadline&) = delete;
  RoomDeadline& operator=(const RoomDeadline&) = delete;
  ~RoomDeadline() {
    *live_ = false;
    timer_.cancel();
  }

 private:
  std::shared_ptr<bool> live_;
  boost::asio::steady_timer timer_;
};

}  // namespace detail

// Reads the next message from `ws`. A message of at most `cap` bytes comes back whole in `data`;
// of a longer one, every byte is given to `past_cap(std::string_view)` in order, from its first,
// and none is kept (a binary message, which no reader here takes, is read the same way without
// being shown). With `stop_at_cap` as `past_cap`, the read ends as soon as a message is known to
// be longer than the cap (a frame that announces more is enough), or binary: what is left of it
// stays unread, and nothing else can be read from the stream after it.
// `room` may be null: a client's lone connection needs none.
template <class Ws, class PastCap>
Task<Message> read_message(Ws& ws, std::size_t cap, MessageRoom* room, PastCap&& past_cap) {
  constexpr bool kStops = std::is_same_v<std::remove_cvref_t<PastCap>, StopAtCap>;
  Message out;
  std::optional<sync::SemaphorePermit> place;
  std::optional<detail::RoomDeadline<Ws>> deadline;
  std::string piece;  // only once the message is past its cap and may be read for
  bool first = true;
  do {
    std::size_t n = 0;
    boost::system::error_code ec;
    if (!out.past_cap) {
      const std::size_t kept = out.data.size();
      if (room && !place && kept >= room->small_bytes()) {
        // Not inside emplace's arguments: GCC 12 may destroy a temporary around a co_await twice.
        auto permit = co_await room->places().acquire();
        place.emplace(std::move(permit));
        deadline.emplace(ws, room->within());
      }
      // Never more than one byte past the cap: that byte says the message is too long. Without a
      // place, never past the room's small size.
      std::size_t want = std::min(detail::kPiece, cap + 1 - kept);
      if (room && !place) want = std::min(want, room->small_bytes() - kept);
      if (out.data.capacity() < kept + want) {
        // Doubling, and straight to the most once that is nearer than another doubling: so the
        // string never doubles past it on its own.
        std::size_t next = std::max(kept + want, 2 * kept);
        if (next > (cap + 1) / 2) next = cap + 1;
        out.data.reserve(next);
      }
      out.data.resize(kept + want);
      std::tie(ec, n) = co_await ws.async_read_some(boost::asio::buffer(out.data.data() + kept, want),
                                                    boost::asio::as_tuple(boost::asio::use_awaitable));
      out.data.resize(kept + n);
    } else {
      if (room && !place) {
        // A binary message, refused from its first piece without having grown.
        auto permit = co_await room->places().acquire();
        place.emplace(std::move(permit));
        deadline.emplace(ws, room->within());
      }
      // Made only once the message may be read for, so that those waiting for a place hold none.
      if (piece.empty()) piece.resize(detail::kRefusedPiece);
      std::tie(ec, n) = co_await ws.async_read_some(boost::asio::buffer(piece.data(), piece.size()),
                                                    boost::asio::as_tuple(boost::asio::use_awaitable));
      if constexpr (!kStops) {
        if (!ec && out.text) past_cap(std::string_view(piece.data(), n));
      }
    }
    if (ec) {
      out.ec = ec;
      std::string().swap(out.data);
      co_return out;
    }
    if (first) {
      out.text = ws.got_text();
      first = false;
    }
    out.bytes += n;
    bool over = out.data.size() > cap;
    if constexpr (kStops) {
      // The frame under way may say so already: the hint is the rest of its payload, or 1 when
      // that may be none. So a message sent as one large frame is refused from its first piece.
      if (!over && !out.past_cap && !ws.is_message_done()) {
        const std::size_t rest = ws.read_size_hint(1);
        over = rest > 1 && out.data.size() + rest > cap;
      }
    }
    if (!out.past_cap && (over || !out.text)) {
      // From here on nothing of the message is kept; its place, if it has one, is kept for the
      // rest, which has the room's time from now.
      out.past_cap = true;
      if constexpr (!kStops) {
        if (out.text) past_cap(std::string_view(out.data));
      }
      // Swapped, not assigned: assigning an empty string keeps the capacity.
      std::string().swap(out.data);
      if constexpr (kStops) {
        if (!out.text) out.past_cap = false;
        co_return out;
      }
      if (place) {
        deadline.reset();
        deadline.emplace(ws, room->within());
      }
    }
  } while (!ws.is_message_done());
  if (!out.text) out.past_cap = false;
  co_return out;
}

}  // namespace ovist_runtime::ws
