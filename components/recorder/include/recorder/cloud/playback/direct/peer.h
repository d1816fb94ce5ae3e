// The direct peer of one playback: its bound sockets, what reaches its connection driver over
// channels (received datagrams, the viewer's and the gathered candidates, the sender's
// messages), and the driver task that alone owns the stack's connection. The driver drains the
// stack after every input, follows the "pieces" channel and publishes its status after every
// pass. The module is also the log target.
#pragma once

#include <boost/asio/ip/udp.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "protocol/id.h"
#include "recorder/cloud/playback/direct/channel.h"
#include "recorder/cloud/playback/direct/clock.h"
#include "recorder/cloud/playback/direct/platform/host_resolver.h"
#include "recorder/cloud/playback/direct/platform/webrtc_stack.h"
#include "recorder/cloud/playback/direct/stun.h"
#include "recorder/net/socket_address.h"
#include "runtime/cancellation.h"
#include "runtime/mpsc.h"
#include "runtime/task.h"
#include "runtime/watch.h"

namespace ovist_recorder::cloud::playback::direct::peer {

inline constexpr std::string_view kTarget = "ovist_recorder::cloud::playback::direct::peer";
// The label of the playback channel.
inline constexpr std::string_view kPiecesLabel = "pieces";
// Above this many buffered bytes the driver takes no new message and retries no pending one.
inline constexpr std::size_t kHoldBackAbove = 1048576;
inline constexpr std::size_t kDatagramQueue = 256;

// One bound UDP socket of the peer; the socket is shared with its read loop and the gathering.
struct PeerSocket {
  net::SocketAddress local;  // as bound, with the port the system chose
  std::shared_ptr<boost::asio::ip::udp::socket> socket;
};

struct SocketDatagram {
  std::vector<std::uint8_t> bytes;
  net::SocketAddress local;  // the socket it arrived on
  net::SocketAddress from;
};

namespace gather_event {
struct Reflexive {
  net::SocketAddress address;  // the mapped address
  net::SocketAddress base;     // the local address of the socket that asked
};
struct Done {};
}  // namespace gather_event
using GatherEvent = std::variant<gather_event::Reflexive, gather_event::Done>;

// The playback channel's state, status and messages, shared with the sender's side.
using direct::ChannelState;
using direct::ChannelStatus;
using direct::ChannelWrite;
using direct::is_live;

// The driver's state; the setup builds it, then the driver owns it alone.
struct DirectPeer {
  std::unique_ptr<StackConnection> connection;
  std::shared_ptr<WebRtcStack> stack;  // the candidate operations
  std::shared_ptr<Clock> clock;
  ovist_protocol::PlaybackId playback_id;
  std::vector<PeerSocket> sockets;  // in bind order, which decides ties
  std::optional<ChannelId> channel;
  std::optional<ChannelWrite> pending;
  ovist_runtime::watch::Sender<ChannelStatus> status;
  ovist_runtime::mpsc::UnboundedSender<std::string> candidates;  // local candidate texts for the viewer
  std::uint64_t written = 0;
  ChannelState state = ChannelState::connecting;
};

// The driver's inputs, with the peer's stop signal, which it raises as it ends.
struct DriverInputs {
  ovist_runtime::mpsc::Receiver<SocketDatagram> datagrams;
  ovist_runtime::mpsc::Receiver<StackCandidate> remote;
  ovist_runtime::mpsc::Receiver<GatherEvent> gathered;
  ovist_runtime::mpsc::Receiver<ChannelWrite> writes;
  ovist_runtime::CancellationSource stop;
};

// Drains the stack: handles its events and sends its datagrams until it gives its next deadline
// (or fails). The setup drains once the same way before it starts the driver.
std::expected<StackInstant, StackError> drive(DirectPeer& peer);

// The driver task; started on its own and never awaited.
ovist_runtime::Task<void> write_channel(DirectPeer peer, DriverInputs inputs);

// The read loop of one socket: replies to pending STUN transactions go to their requests, every
// other datagram to the driver. Ends on the stop signal or once the driver is gone.
ovist_runtime::Task<void> read_socket(PeerSocket socket, std::shared_ptr<stun::StunPending> pending,
                                      ovist_runtime::mpsc::Sender<SocketDatagram> out,
                                      ovist_runtime::CancellationToken stop, std::shared_ptr<Clock> clock);

// The gathering of one peer: every socket asks every STUN server of its family at once, then
// the mapped addresses go to the driver in socket and server order, then done. The stop signal
// abandons it without done.
ovist_runtime::Task<void> gather_reflexive(std::vector<std::string> stun_urls, std::vector<PeerSocket> sockets,
                                           std::shared_ptr<stun::StunPending> pending,
                                           ovist_runtime::mpsc::UnboundedSender<GatherEvent> out,
                                           ovist_runtime::CancellationToken stop, std::shared_ptr<HostResolver> resolver,
                                           std::shared_ptr<Clock> clock);

}  // namespace ovist_recorder::cloud::playback::direct::peer
