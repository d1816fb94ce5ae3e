// The connection driver of a direct peer: drains the stack after every input, sends what it
// produces through the peer's sockets, follows the "pieces" channel and holds the sender back
// while the channel is not open, a message waits or more than 1 MiB is buffered.
#include <boost/asio/buffer.hpp>

#include "protocol/json.h"
#include "protocol/settings/playback_channel.h"
#include "recorder/cloud/playback/direct/addresses.h"
#include "recorder/cloud/playback/direct/peer.h"
#include "runtime/log.h"
#include "runtime/select.h"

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

std::uint64_t buffered(DirectPeer& peer) {
  const auto channel = playback_channel(peer);
  return channel ? channel->buffered() : 0;
}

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

void receive_datagram(DirectPeer& peer, const SocketDatagram& datagram) {
  const auto kind = peer.connection->classify(datagram.bytes);
  if (!kind) return;
  const auto taken = peer.connection->handle_receive(StackReceive{
      .at = peer.clock->now(), .source = datagram.from, .destination = datagram.local, .kind = *kind,
      .bytes = datagram.bytes});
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

// Waits on a channel until it gives a message; a channel whose senders are all gone falls
// silent for good.
template <class T>
ovist_runtime::Task<T> next_of(ovist_runtime::mpsc::Receiver<T>& rx, bool& silent) {
  for (;;) {
    if (!silent) {
      if (auto v = co_await rx.recv()) co_return std::move(*v);
      silent = true;
    }
    const ovist_runtime::CancellationSource never;
    co_await never.token().cancelled();
  }
}

// Whether each input's senders are all gone: it falls silent for good.
struct Silent {
  bool datagrams = false, remote = false, gathered = false, writes = false;
};

constexpr int kReadyDatagrams = 32;  // taken between two drains of the stack
constexpr int kUnawaitedRun = 64;    // passes of the driver's loop between two selects

// Takes what the inputs hold already, without waiting: a select costs a task a source, and under
// load a datagram arrives every few microseconds. Whether anything was taken.
bool take_ready(DirectPeer& peer, DriverInputs& inputs, bool take_writes, Silent& silent) {
  bool any = false;
  const auto gone = [](TryRecvError e) { return e == TryRecvError::disconnected; };
  for (int i = 0; i < kReadyDatagrams && !silent.datagrams; ++i) {
    auto datagram = inputs.datagrams.try_recv();
    if (!datagram) {
      silent.datagrams = gone(datagram.error());
      break;
    }
    receive_datagram(peer, *datagram);
    any = true;
  }
  if (!silent.remote) {
    if (auto candidate = inputs.remote.try_recv()) {
      peer.connection->add_remote_candidate(*candidate);
      any = true;
    } else {
      silent.remote = gone(candidate.error());
    }
  }
  if (!silent.gathered) {
    if (auto event = inputs.gathered.try_recv()) {
      add_reflexive_candidate(peer, *event);
      any = true;
    } else {
      silent.gathered = gone(event.error());
    }
  }
  if (take_writes && !silent.writes) {
    if (auto taken = inputs.writes.try_recv()) {
      std::optional<ChannelWrite> write = std::move(*taken);
      if (write_message(peer, write) == Offered::not_accepted) peer.pending = std::move(write);
      any = true;
    } else {
      silent.writes = gone(taken.error());
    }
  }
  return any;
}

}  // namespace

std::expected<StackInstant, StackError> drive(DirectPeer& peer) {
  for (;;) {
    auto output = peer.connection->poll_output();
    if (!output) return std::unexpected(std::move(output.error()));
    if (auto* deadline = std::get_if<StackInstant>(&*output)) return *deadline;
    if (auto* event = std::get_if<StackEvent>(&*output)) {
      handle_event(peer, *event);
      continue;
    }
    const auto& datagram = std::get<StackTransmit>(*output);
    const PeerSocket* socket = socket_for(peer, datagram);
    if (!socket) continue;
    boost::system::error_code ec;
    socket->socket->send_to(boost::asio::buffer(datagram.bytes), to_endpoint(datagram.destination), 0, ec);
    if (ec)
      OVIST_LOG_TRACE(kTarget, "a playback datagram was not sent", {"destination", net::to_string(datagram.destination)},
                      {"err", ec.message()});
  }
}

ovist_runtime::Task<void> write_channel(DirectPeer peer, DriverInputs inputs) {
  const std::string playback_id = id_text(peer);
  const auto stop = inputs.stop.token();
  Silent silent;
  int unawaited = 0;
  for (;;) {
    const auto deadline = drive(peer);
    if (!deadline) {
      OVIST_LOG_WARN(kTarget, "the playback peer failed", {"playback_id", playback_id}, {"err", deadline.error().text});
      end_live(peer, ChannelState::closed);
    } else if (!peer.connection->is_alive()) {
      end_live(peer, ChannelState::closed);
    }
    publish(peer);
    if (!is_live(peer.state)) break;

    if (peer.pending && !over_hold_back(peer)) {
      const auto offered = write_message(peer, peer.pending);
      if (offered != Offered::not_accepted) continue;
    }
    const bool take_writes = peer.state == ChannelState::open && !peer.pending && !over_hold_back(peer);
    if (stop.is_cancelled()) {
      end_live(peer, ChannelState::closed);
      break;
    }
    // A run of inputs taken without waiting ends in a select now and then, which lets the
    // thread's other tasks run.
    if (++unawaited < kUnawaitedRun) {
      if (take_ready(peer, inputs, take_writes, silent)) continue;
      if (peer.clock->now() >= *deadline) {
        tick(peer, playback_id);
        continue;
      }
    }
    unawaited = 0;
    bool not_taking = !take_writes;
    bool& writes_idle = take_writes ? silent.writes : not_taking;

    auto input = co_await ovist_runtime::select(stop.cancelled(), next_of(inputs.datagrams, silent.datagrams),
                                                next_of(inputs.remote, silent.remote),
                                                next_of(inputs.gathered, silent.gathered),
                                                next_of(inputs.writes, writes_idle), peer.clock->sleep_until(*deadline));
    switch (input.index()) {
      case 0:
        end_live(peer, ChannelState::closed);
        break;
      case 1:
        receive_datagram(peer, std::get<1>(input));
        break;
      case 2:
        peer.connection->add_remote_candidate(std::get<2>(input));
        break;
      case 3:
        add_reflexive_candidate(peer, std::get<3>(input));
        break;
      case 4: {
        std::optional<ChannelWrite> write = std::move(std::get<4>(input));
        if (write_message(peer, write) == Offered::not_accepted) peer.pending = std::move(write);
        break;
      }
      case 5:
        tick(peer, playback_id);
        break;
    }
    if (input.index() == 0) break;
  }
  publish(peer);
  peer.connection->close();
  (void)drive(peer);
  inputs.stop.cancel();
}

}  // namespace ovist_recorder::cloud::playback::direct::peer
