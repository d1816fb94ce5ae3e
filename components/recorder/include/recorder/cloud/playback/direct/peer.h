// The direct peer of one playback: its bound sockets, what reaches its connection driver over
// channels (the viewer's and the gathered candidates, the sender's messages), and the driver
// task that alone owns the stack's connection and reads the sockets. The driver drains the stack
// after every input, follows the "pieces" channel and publishes its status after every pass.
// The module is also the log target.
#pragma once

#include <boost/asio/ip/udp.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "protocol/id.h"
#include "recorder/cloud/client/cloud_client.h"
#include "recorder/cloud/playback/direct/channel.h"
#include "recorder/cloud/playback/direct/clock.h"
#include "recorder/cloud/playback/direct/handle.h"
#include "recorder/cloud/playback/direct/platform/host_resolver.h"
#include "recorder/cloud/playback/direct/platform/interfaces.h"
#include "recorder/cloud/playback/direct/platform/mdns.h"
#include "recorder/cloud/playback/direct/platform/webrtc_stack.h"
#include "recorder/cloud/playback/direct/stun.h"
#include "recorder/cloud/playback/direct/udp_socket.h"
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
// What all channels of a connection together may hold buffered: the hold-back plus one message,
// with room to spare.
inline constexpr std::size_t kBufferedLimit = 2162688;

// One bound UDP socket of the peer; the socket is shared with its read loop and the gathering.
struct PeerSocket {
  net::SocketAddress local;  // as bound, with the port the system chose
  std::shared_ptr<UdpSocket> socket;
};

// Where a read loop hands its datagrams, on the loop's strand.
class DatagramSink {
 public:
  virtual ~DatagramSink() = default;
  // One datagram that arrived on the socket bound to `local`; `bytes` live for the call only.
  // False once nothing takes datagrams any more, which ends the loop.
  virtual bool take(const net::SocketAddress& local, const net::SocketAddress& from, std::span<const std::uint8_t> bytes) = 0;
  // The datagrams that waited on the socket together have been taken. True while more are due
  // shortly (pieces flow and their acknowledgements come back): the loop then lets a few gather
  // before it reads again, else it waits on the socket.
  virtual bool caught_up() = 0;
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

// The driver's inputs, with the peer's stop signal, which it raises as it ends. The driver reads
// the peer's sockets itself; replies to the pending STUN transactions go to their requests.
struct DriverInputs {
  std::shared_ptr<stun::StunPending> pending;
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
// other datagram to `sink`. Ends on the stop signal or once the sink takes no more. The driver
// runs one per socket on its own strand.
ovist_runtime::Task<void> read_socket(PeerSocket socket, std::shared_ptr<stun::StunPending> pending,
                                      std::shared_ptr<DatagramSink> sink, ovist_runtime::CancellationToken stop,
                                      std::shared_ptr<Clock> clock);

// The gathering of one peer: every socket asks every STUN server of its family at once, then
// the mapped addresses go to the driver in socket and server order, then done. The stop signal
// abandons it without done.
ovist_runtime::Task<void> gather_reflexive(std::vector<std::string> stun_urls, std::vector<PeerSocket> sockets,
                                           std::shared_ptr<stun::StunPending> pending,
                                           ovist_runtime::mpsc::UnboundedSender<GatherEvent> out,
                                           ovist_runtime::CancellationToken stop, std::shared_ptr<HostResolver> resolver,
                                           std::shared_ptr<Clock> clock);

// The candidate task: posts every local candidate text, the empty one that ends the gathering
// included, to the playback's signalling endpoint, one request at a time and in order; a failed
// post is logged and not tried again. Ends once the driver is gone and every queued text is posted.
ovist_runtime::Task<void> send_candidates(client::CloudClient client, ovist_protocol::PlaybackId playback_id,
                                          ovist_runtime::mpsc::Receiver<std::string> candidates);

// The system facilities a direct peer works with; tests put twins in their place.
struct PeerPlatform {
  std::shared_ptr<WebRtcStack> stack;
  std::shared_ptr<InterfaceList> interfaces;
  std::shared_ptr<HostResolver> resolver;  // STUN server names
  std::shared_ptr<MdnsService> mdns;       // the viewer's `.local` names
  std::shared_ptr<Clock> clock;
};

// The usable local addresses of `listed` (up; neither unspecified nor link-local; IPv4 loopback
// kept, IPv6 loopback not), IPv4 before IPv6, each by its bytes, every address once.
std::vector<net::SocketAddress> usable_addresses(const std::vector<InterfaceAddress>& listed);

// The direct peer of one playback: takes the viewer's `offer`, binds a socket per usable local
// address, answers with their host candidates and starts the peer's tasks on the caller's
// executor. Fails, with nothing left running or bound, when the offer is not SDP, no address
// can be bound, or the stack refuses.
ovist_runtime::Task<std::expected<DirectHandle, PeerError>> open(std::string offer, std::vector<std::string> stun_urls,
                                                                 ovist_protocol::PlaybackId playback_id,
                                                                 client::CloudClient client, PeerPlatform platform);

// `open` behind the serving's seam.
std::shared_ptr<DirectOpener> opener(PeerPlatform platform);

// The platform of the running program: the stack of components/webrtc, getifaddrs, getaddrinfo on
// `blocking`, the mDNS querier on `executor` and the system clock.
PeerPlatform system_platform(ovist_runtime::Executor executor, ovist_runtime::BlockingPool& blocking);

}  // namespace ovist_recorder::cloud::playback::direct::peer
