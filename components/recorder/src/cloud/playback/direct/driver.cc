// The connection driver of a direct peer: drains the stack after every input, sends what it
// produces through the peer's sockets, follows the "pieces" channel and holds the sender back
// while the channel is not open, a message waits or more than 1 MiB is buffered. It waits on its
// inputs through helper tasks that live as long as it does: under load it waits thousands of
// times a second, and a wait that started and cancelled a task a source cost more than the
// stack's own work. The sockets' read loops are such helpers too: a datagram goes into the stack
// where its read completes and, while the driver waits, the read loop takes the driver's passes
// itself once the socket has nothing more waiting. Datagrams arrive every few microseconds while
// pieces flow, and waking the driver for each cost a trip through the scheduler.
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>

#include "protocol/json.h"
#include "protocol/settings/playback_channel.h"
#include "recorder/cloud/playback/direct/addresses.h"
#include "recorder/cloud/playback/direct/peer.h"
#include "runtime/log.h"
#include "runtime/notify.h"

#include "helper_task.h"

namespace ovist_recorder::cloud::playback::direct::peer {
namespace {

using ovist_protocol::settings::PlaybackChannelMessage;
using ovist_runtime::mpsc::TryRecvError;

std::string id_text(const DirectPeer& peer) { return peer.playback_id.to_string(); }

void end_live(DirectPeer& peer, ChannelState to) {
  if (is_live(peer.state)) peer.state = to;
}

// The playback channel's handle, when its id is known and the stack finds it.
std::optional<StackChannel> playback_channel(DirectPeer& peer) {
  if (!peer.channel) return std::nullopt;
  return peer.connection->channel(*peer.channel);
}

// Once the channel or the connection has ended, what the channel left unacknowledged then: a
// channel that closed with bytes outstanding never reads as written out.
std::uint64_t buffered(DirectPeer& peer) { return peer.channel ? peer.connection->unacknowledged(*peer.channel) : 0; }

bool over_hold_back(DirectPeer& peer) {
  const auto channel = playback_channel(peer);
  return channel && channel->buffered() > kHoldBackAbove;
}

void publish(DirectPeer& peer) {
  peer.status.send(ChannelStatus{.buffered = buffered(peer), .written = peer.written, .state = peer.state});
}

void handle_event(DirectPeer& peer, StackEvent& event) {
  std::visit(
      [&]<class E>(E& e) {
        if constexpr (std::is_same_v<E, stack_event::IceStateChanged>) {
          OVIST_LOG_DEBUG(kTarget, "playback ICE state", {"playback_id", id_text(peer)}, {"state", e.state});
        } else if constexpr (std::is_same_v<E, stack_event::ChannelOpen>) {
          if (e.label != kPiecesLabel) return;
          OVIST_LOG_INFO(kTarget, "the direct playback channel is open", {"playback_id", id_text(peer)});
          peer.channel = e.id;
          if (peer.state == ChannelState::connecting) peer.state = ChannelState::open;
        } else if constexpr (std::is_same_v<E, stack_event::ChannelData>) {
          if (!peer.channel || e.id != *peer.channel || e.binary) return;
          const std::string_view text(reinterpret_cast<const char*>(e.bytes.data()), e.bytes.size());
          const auto message = ovist_protocol::json::from_json<PlaybackChannelMessage>(text);
          if (!message || !message->template is<PlaybackChannelMessage::Stop>()) return;
          OVIST_LOG_INFO(kTarget, "the viewer stopped the playback", {"playback_id", id_text(peer)});
          end_live(peer, ChannelState::stopped);
        } else if constexpr (std::is_same_v<E, stack_event::ChannelClose>) {
          if (peer.channel && e.id == *peer.channel) end_live(peer, ChannelState::closed);
        }
      },
      event);
}

// The socket a datagram leaves by: the one bound to its source, else the first of the
// destination's family.
const PeerSocket* socket_for(const DirectPeer& peer, const StackTransmit& datagram) {
  for (const auto& s : peer.sockets)
    if (s.local == datagram.source) return &s;
  for (const auto& s : peer.sockets)
    if (s.local.index() == datagram.destination.index()) return &s;
  return nullptr;
}

enum class Offered { accepted, not_accepted, failed };

// Offers one message; a message not accepted comes back in `write`.
Offered write_message(DirectPeer& peer, std::optional<ChannelWrite>& write) {
  auto channel = playback_channel(peer);
  if (!channel) return Offered::not_accepted;
  const auto outcome = channel->write(write->binary, write->bytes);
  if (!outcome) {
    write.reset();
    OVIST_LOG_WARN(kTarget, "writing to the playback channel failed", {"playback_id", id_text(peer)},
                   {"err", outcome.error().text});
    end_live(peer, ChannelState::closed);
    return Offered::failed;
  }
  if (*outcome == WriteOutcome::not_accepted) return Offered::not_accepted;
  ++peer.written;
  write.reset();
  return Offered::accepted;
}

void receive_datagram(DirectPeer& peer, const net::SocketAddress& local, const net::SocketAddress& from,
                      std::span<const std::uint8_t> bytes) {
  const auto kind = peer.connection->classify(bytes);
  if (!kind) return;
  const auto taken = peer.connection->handle_receive(
      StackReceive{.at = peer.clock->now(), .source = from, .destination = local, .kind = *kind, .bytes = bytes});
  if (!taken)
    OVIST_LOG_DEBUG(kTarget, "a playback datagram was refused", {"playback_id", id_text(peer)}, {"err", taken.error().text});
}

void tick(DirectPeer& peer, const std::string& playback_id) {
  if (const auto ticked = peer.connection->handle_timeout(peer.clock->now()); !ticked)
    OVIST_LOG_DEBUG(kTarget, "the playback peer's timer failed", {"playback_id", playback_id}, {"err", ticked.error().text});
}

void add_reflexive_candidate(DirectPeer& peer, const GatherEvent& event) {
  if (std::holds_alternative<gather_event::Done>(event)) {
    (void)peer.candidates.send(std::string());
    return;
  }
  const auto& reflexive = std::get<gather_event::Reflexive>(event);
  auto candidate = peer.stack->server_reflexive_candidate(reflexive.address, reflexive.base, "udp");
  if (!candidate) {
    OVIST_LOG_DEBUG(kTarget, "skipping a server-reflexive candidate", {"addr", net::to_string(reflexive.address)},
                    {"err", candidate.error().text});
    return;
  }
  if (const auto added = peer.connection->add_local_candidate(*candidate))
    (void)peer.candidates.send(peer.stack->candidate_text(*added));
}

namespace asio = boost::asio;
using ovist_runtime::Task;

// One input channel of the driver: its helper takes a message into `held` once the driver has
// taken the one before (and, for the writes, only while the driver takes writes).
template <class T>
struct Inbox {
  explicit Inbox(ovist_runtime::mpsc::Receiver<T> r) : rx(std::move(r)) {}
  ovist_runtime::mpsc::Receiver<T> rx;
  std::optional<T> held;
  ovist_runtime::sync::Notify gate;  // notified by the driver as it empties `held`
  bool silent = false;  // every sender is gone: nothing comes any more
};

// The driver's inputs and its helpers: one a channel, one a socket's read loop, one for the stop
// signal and one that sleeps until the stack's deadline. Everything here lives on the driver's
// strand. The helpers notify `bell` with news; the driver waits on it when nothing is ready.
// Those waits end without a cancellation, so no wake-up throws.
struct Waiting {
  Waiting(const ovist_runtime::Executor& ex, DriverInputs in, std::shared_ptr<Clock> c, std::string id)
      : strand(ex), pending(std::move(in.pending)), remote(std::move(in.remote)),
        gathered(std::move(in.gathered)), writes(std::move(in.writes)), stop(std::move(in.stop)),
        clock(std::move(c)), playback_id(std::move(id)) {}

  ovist_runtime::Executor strand;
  std::shared_ptr<stun::StunPending> pending;
  Inbox<StackCandidate> remote;
  Inbox<GatherEvent> gathered;
  Inbox<ChannelWrite> writes;
  bool take_writes = false;
  ovist_runtime::CancellationSource stop;
  std::shared_ptr<Clock> clock;
  ovist_runtime::sync::Notify bell;  // the driver's: something arrived, the stop signal, or the deadline passed
  bool parked = false;  // the driver waits on `bell`: a read loop may take its passes
  int unawaited = 0;    // passes since the driver last waited
  const std::string playback_id;

  StackInstant deadline = StackInstant::max();
  bool due = false;  // the deadline has passed; the driver ticks or moves it before the sleeper goes on
  ovist_runtime::sync::Notify sleep_gate;
  Helper* sleeper = nullptr;
  std::optional<StackInstant> sleeping_to;  // the current sleeper's target while it sleeps

  std::deque<Helper> helpers;  // a cancellation signal cannot move; a finished one is reused
  bool done = false;

  Helper& new_helper() {
    for (auto& h : helpers)
      if (h.started && h.finished) {
        h.started = h.finished = false;
        return h;
      }
    return helpers.emplace_back();
  }
  void end() {
    if (done) return;
    done = true;
    for (auto& h : helpers) h.cancel();  // one not started sees `done` and ends
  }
};

void start(const std::shared_ptr<Waiting>& w, Helper& h, Task<void> body) { start_helper(w->strand, h, std::move(body), w); }

template <class T>
Task<void> pump(std::shared_ptr<Waiting> w, Inbox<T>& in) {
  while (!w->done && !in.silent) {
    while (in.held || (std::is_same_v<T, ChannelWrite> && !w->take_writes)) co_await in.gate.notified();
    auto v = co_await in.rx.recv();
    if (!v) {
      in.silent = true;
      w->bell.notify_one();
      break;
    }
    in.held.emplace(std::move(*v));
    w->bell.notify_one();
  }
}

Task<void> watch_stop(std::shared_ptr<Waiting> w) {
  if (w->done) co_return;
  const auto token = w->stop.token();  // named: GCC 12 can destroy a temporary of an awaiting expression twice
  co_await token.cancelled();
  w->bell.notify_one();
}

// Sleeps until the deadline and rings once it has passed. A deadline that moved later only makes
// the next sleep longer; one that moves before the sleep's target replaces this sleeper.
Task<void> sleep(std::shared_ptr<Waiting> w, const Helper* me) {
  while (!w->done && w->sleeper == me) {
    if (w->due) {
      co_await w->sleep_gate.notified();
      continue;
    }
    const StackInstant target = w->deadline;
    w->sleeping_to = target;
    co_await w->clock->sleep_until(target);
    if (w->sleeper != me) break;
    w->sleeping_to.reset();
    if (w->clock->now() >= w->deadline) {
      w->due = true;
      w->bell.notify_one();
    }
  }
}

void start_sleeper(const std::shared_ptr<Waiting>& w) {
  w->sleeping_to.reset();
  Helper& h = w->new_helper();
  w->sleeper = &h;
  start(w, h, sleep(w, &h));
}

// The stack's new deadline: the first starts the sleeper; a due mark it has outrun lets the
// sleeper go on; one before the sleeper's target replaces the sleeper.
void follow_deadline(const std::shared_ptr<Waiting>& w, StackInstant deadline) {
  w->deadline = deadline;
  if (!w->sleeper) {
    start_sleeper(w);
  } else if (w->due) {
    if (w->clock->now() < deadline) {
      w->due = false;
      w->sleep_gate.notify_one();
    }
  } else if (w->sleeping_to && deadline < *w->sleeping_to) {
    Helper& old = *w->sleeper;
    start_sleeper(w);
    old.cancel();
  }
}

void set_take_writes(Waiting& w, bool take) {
  if (take && !w.take_writes) w.writes.gate.notify_one();
  w.take_writes = take;
}

constexpr int kUnawaitedRun = 64;  // passes of the driver's loop between two yields

// The messages the helpers hold: older than any still in their channels.
bool take_held(DirectPeer& peer, Waiting& w) {
  bool any = false;
  if (w.remote.held) {
    peer.connection->add_remote_candidate(*w.remote.held);
    w.remote.held.reset();
    w.remote.gate.notify_one();
    any = true;
  }
  if (w.gathered.held) {
    add_reflexive_candidate(peer, *w.gathered.held);
    w.gathered.held.reset();
    w.gathered.gate.notify_one();
    any = true;
  }
  if (w.take_writes && w.writes.held) {
    std::optional<ChannelWrite> write = std::move(w.writes.held);
    w.writes.held.reset();
    if (write_message(peer, write) == Offered::not_accepted) peer.pending = std::move(write);
    w.writes.gate.notify_one();
    any = true;
  }
  return any;
}

// Takes what the channels hold already, without waiting. The writes come through their helper
// alone, which takes one only while the driver takes writes.
bool take_ready(DirectPeer& peer, Waiting& w) {
  bool any = false;
  const auto gone = [](TryRecvError e) { return e == TryRecvError::disconnected; };
  if (!w.remote.silent) {
    if (auto candidate = w.remote.rx.try_recv()) {
      peer.connection->add_remote_candidate(*candidate);
      any = true;
    } else {
      w.remote.silent = gone(candidate.error());
    }
  }
  if (!w.gathered.silent) {
    if (auto event = w.gathered.rx.try_recv()) {
      add_reflexive_candidate(peer, *event);
      any = true;
    } else {
      w.gathered.silent = gone(event.error());
    }
  }
  return any;
}

// Datagrams of one drain that leave together: by one socket, for one destination, all of one
// size but the last, which may be shorter. Sent with UDP segmentation offload in one call where
// the system has it (a full message is some fifty datagrams of one size), else one by one.
class Batch {
 public:
  void add(const PeerSocket* socket, StackTransmit datagram) {
    if (!joins(socket, datagram)) flush();
    socket_ = socket;
    bytes_ += datagram.bytes.size();
    datagrams_.push_back(std::move(datagram));
  }
  void flush() {
    if (datagrams_.empty()) return;
    if (datagrams_.size() == 1 || !segmented())
      for (const auto& d : datagrams_) send_one(d);
    datagrams_.clear();
    bytes_ = 0;
  }

 private:
  static constexpr std::size_t kMaxSegments = 64;
  static constexpr std::size_t kMaxBytes = 65000;
  static inline std::atomic<bool> offload_refused{false};

  bool joins(const PeerSocket* socket, const StackTransmit& d) const {
    if (datagrams_.empty()) return true;
    const auto& first = datagrams_.front();
    const auto& last = datagrams_.back();
    return socket == socket_ && d.destination == first.destination && last.bytes.size() == first.bytes.size() &&
           d.bytes.size() <= first.bytes.size() && !d.bytes.empty() && datagrams_.size() < kMaxSegments &&
           bytes_ + d.bytes.size() <= kMaxBytes;
  }
  void send_one(const StackTransmit& d) const {
    boost::system::error_code ec;
    socket_->socket->send_to(boost::asio::buffer(d.bytes), to_endpoint(d.destination), 0, ec);
    if (ec)
      OVIST_LOG_TRACE(kTarget, "a playback datagram was not sent", {"destination", net::to_string(d.destination)},
                      {"err", ec.message()});
  }
  // Whether the batch went in one call; one the system refuses goes one by one, and so does
  // every later batch once the system has no segmentation.
  bool segmented() {
    if (offload_refused.load(std::memory_order_relaxed)) return false;
    std::array<iovec, kMaxSegments> iov{};
    for (std::size_t i = 0; i < datagrams_.size(); ++i)
      iov[i] = {const_cast<std::uint8_t*>(datagrams_[i].bytes.data()), datagrams_[i].bytes.size()};
    auto to = to_endpoint(datagrams_.front().destination);
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(std::uint16_t))> control{};
    msghdr msg{};
    msg.msg_name = to.data();
    msg.msg_namelen = static_cast<socklen_t>(to.size());
    msg.msg_iov = iov.data();
    msg.msg_iovlen = datagrams_.size();
    msg.msg_control = control.data();
    msg.msg_controllen = control.size();
    cmsghdr* cm = CMSG_FIRSTHDR(&msg);
    cm->cmsg_level = SOL_UDP;
    cm->cmsg_type = UDP_SEGMENT;
    cm->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
    const auto segment = static_cast<std::uint16_t>(datagrams_.front().bytes.size());
    std::memcpy(CMSG_DATA(cm), &segment, sizeof segment);
    if (::sendmsg(socket_->socket->native_handle(), &msg, 0) >= 0) return true;
    if (errno == EIO || errno == EINVAL || errno == ENOPROTOOPT || errno == EOPNOTSUPP) {
      offload_refused.store(true, std::memory_order_relaxed);
      return false;
    }
    OVIST_LOG_TRACE(kTarget, "a playback datagram was not sent",
                    {"destination", net::to_string(datagrams_.front().destination)}, {"err", std::strerror(errno)});
    return true;  // lost like any datagram: the stack sends again
  }

  const PeerSocket* socket_ = nullptr;
  std::size_t bytes_ = 0;
  std::vector<StackTransmit> datagrams_;
};

}  // namespace

std::expected<StackInstant, StackError> drive(DirectPeer& peer) {
  thread_local Batch batch;
  struct Flush {
    ~Flush() { batch.flush(); }
  } flush_at_end;
  for (;;) {
    auto output = peer.connection->poll_output();
    if (!output) return std::unexpected(std::move(output.error()));
    if (auto* deadline = std::get_if<StackInstant>(&*output)) return *deadline;
    if (auto* event = std::get_if<StackEvent>(&*output)) {
      handle_event(peer, *event);
      continue;
    }
    auto& datagram = std::get<StackTransmit>(*output);
    const PeerSocket* socket = socket_for(peer, datagram);
    if (!socket) continue;
    batch.add(socket, std::move(datagram));
  }
}

namespace {

enum class Next { wait, yield, end };

// The driver's passes, each a drain and what follows it, up to where the driver has to wait for
// news, yields after a long run without waiting, or ends as the peer is no longer live.
Next passes(DirectPeer& peer, const std::shared_ptr<Waiting>& w) {
  for (;;) {
    const auto deadline = drive(peer);
    if (!deadline) {
      OVIST_LOG_WARN(kTarget, "the playback peer failed", {"playback_id", w->playback_id}, {"err", deadline.error().text});
      end_live(peer, ChannelState::closed);
    } else if (!peer.connection->is_alive()) {
      end_live(peer, ChannelState::closed);
    }
    publish(peer);
    if (!is_live(peer.state)) return Next::end;

    if (peer.pending && !over_hold_back(peer)) {
      const auto offered = write_message(peer, peer.pending);
      if (offered != Offered::not_accepted) continue;
    }
    set_take_writes(*w, peer.state == ChannelState::open && !peer.pending && !over_hold_back(peer));
    if (w->stop.is_cancelled()) {
      end_live(peer, ChannelState::closed);
      return Next::end;
    }
    follow_deadline(w, *deadline);
    if (take_held(peer, *w)) continue;
    // A run of passes without waiting ends in a yield now and then, which lets the thread's other
    // tasks (the helpers among them) run.
    if (++w->unawaited >= kUnawaitedRun) {
      w->unawaited = 0;
      return Next::yield;
    }
    if (take_ready(peer, *w)) continue;
    if (peer.clock->now() >= *deadline) {
      tick(peer, w->playback_id);
      continue;
    }
    w->unawaited = 0;
    return Next::wait;
  }
}

// Buffered bytes above which acknowledgements are due every few tens of microseconds: the read
// loops then take them in batches (the viewer acknowledges every packet, and a wake-up for each
// cost more than the stack's work on it), each batch's replies leaving in one segmented send.
constexpr std::size_t kGatherAbove = 65536;

// The read loops' sink. A datagram goes into the stack at once: the loops run on the driver's
// strand, so the driver is not amid a pass. Once a socket has caught up, the loop takes the
// passes that follow itself while the driver waits, and wakes the driver only for what the
// driver does itself (a yield, the end); a yielding driver drains as it goes on. While pieces
// flow, the loops gather datagrams for a moment between reads.
class Feed final : public DatagramSink {
 public:
  Feed(std::shared_ptr<Waiting> w, DirectPeer& peer) : w_(std::move(w)), peer_(peer) {}
  bool take(const net::SocketAddress& local, const net::SocketAddress& from, std::span<const std::uint8_t> bytes) override {
    if (w_->done) return false;  // the driver has ended, and its peer with it
    receive_datagram(peer_, local, from, bytes);
    return true;
  }
  bool caught_up() override {
    if (w_->done) return false;
    if (w_->parked && passes(peer_, w_) != Next::wait) w_->bell.notify_one();
    return is_live(peer_.state) && buffered(peer_) >= kGatherAbove;
  }

 private:
  std::shared_ptr<Waiting> w_;
  DirectPeer& peer_;
};

}  // namespace

ovist_runtime::Task<void> write_channel(DirectPeer peer, DriverInputs inputs) {
  const auto executor = co_await asio::this_coro::executor;
  const auto w = std::make_shared<Waiting>(executor, std::move(inputs), peer.clock, id_text(peer));
  // However the driver ends, its helpers end with it.
  struct EndHelpers {
    std::shared_ptr<Waiting> w;
    ~EndHelpers() { w->end(); }
  } end_helpers{w};
  const auto feed = std::make_shared<Feed>(w, peer);
  for (const auto& socket : peer.sockets)
    start(w, w->new_helper(), read_socket(socket, w->pending, feed, w->stop.token(), w->clock));
  start(w, w->new_helper(), pump(w, w->remote));
  start(w, w->new_helper(), pump(w, w->gathered));
  start(w, w->new_helper(), pump(w, w->writes));
  start(w, w->new_helper(), watch_stop(w));

  for (;;) {
    const Next next = passes(peer, w);
    if (next == Next::end) break;
    if (next == Next::yield) {
      co_await asio::post(executor, asio::use_awaitable);
    } else {
      w->parked = true;
      co_await w->bell.notified();
      w->parked = false;
    }
    // What woke the driver goes into the stack before its next drain.
    (void)take_held(peer, *w);
  }
  publish(peer);
  peer.connection->close();
  (void)drive(peer);
  w->stop.cancel();
}

}  // namespace ovist_recorder::cloud::playback::direct::peer
