// The setup of a direct peer, run by the serving of a playback whose command carries the viewer's
// offer: it binds the sockets, builds the connection with its host candidates, answers, and only
// then starts the peer's tasks, so that a failure leaves nothing behind. Also the opener the
// serving calls, and the platform of the running program.
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <tuple>

#include "recorder/cloud/playback/direct/addresses.h"
#include "recorder/cloud/playback/direct/candidates.h"
#include "recorder/cloud/playback/direct/peer.h"
#include "runtime/log.h"

namespace ovist_recorder::cloud::playback::direct::peer {
namespace {

namespace asio = boost::asio;
using ovist_runtime::mpsc::Receiver;

bool usable(const InterfaceAddress& a) {
  if (!a.up) return false;
  if (const auto* v4 = std::get_if<net::Ipv4SocketAddress>(&a.address)) {
    const auto& b = v4->address;
    if (b == std::array<std::uint8_t, 4>{}) return false;
    return !(b[0] == 169 && b[1] == 254);
  }
  const auto& b = std::get<net::Ipv6SocketAddress>(a.address).address;
  std::array<std::uint8_t, 16> loopback{};
  loopback[15] = 1;
  if (b == std::array<std::uint8_t, 16>{} || b == loopback) return false;
  return !(b[0] == 0xfe && b[1] == 0x80);
}

// IPv4 first, then by bytes; an IPv6 address's scope decides between equal bytes.
bool before(const net::SocketAddress& a, const net::SocketAddress& b) {
  if (a.index() != b.index()) return a.index() < b.index();
  if (const auto* x = std::get_if<net::Ipv4SocketAddress>(&a)) return x->address < std::get<net::Ipv4SocketAddress>(b).address;
  const auto& x = std::get<net::Ipv6SocketAddress>(a);
  const auto& y = std::get<net::Ipv6SocketAddress>(b);
  return std::tie(x.address, x.scope_id) < std::tie(y.address, y.scope_id);
}

PeerError stack_error(const StackError& e) { return PeerError::webrtc(e.text); }

class PeerOpener final : public DirectOpener {
 public:
  explicit PeerOpener(PeerPlatform platform) : platform_(std::move(platform)) {}
  ovist_runtime::Task<std::expected<DirectHandle, PeerError>> open(std::string offer, std::vector<std::string> stun_urls,
                                                                   ovist_protocol::PlaybackId playback_id,
                                                                   client::CloudClient client) override {
    return peer::open(std::move(offer), std::move(stun_urls), playback_id, std::move(client), platform_);
  }

 private:
  PeerPlatform platform_;
};

}  // namespace

std::vector<net::SocketAddress> usable_addresses(const std::vector<InterfaceAddress>& listed) {
  std::vector<net::SocketAddress> out;
  for (const auto& a : listed) {
    if (!usable(a)) continue;
    net::SocketAddress address = a.address;
    net::set_port(address, 0);
    out.push_back(address);
  }
  std::sort(out.begin(), out.end(), before);
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

ovist_runtime::Task<std::expected<DirectHandle, PeerError>> open(std::string offer, std::vector<std::string> stun_urls,
                                                                 ovist_protocol::PlaybackId playback_id,
                                                                 client::CloudClient client, PeerPlatform platform) {
  auto parsed = platform.stack->parse_offer(offer);
  if (!parsed) co_return std::unexpected(PeerError::invalid_offer(parsed.error().text));

  auto listed = platform.interfaces->list();
  if (!listed) co_return std::unexpected(PeerError::socket_io(listed.error().message));
  const auto executor = co_await asio::this_coro::executor;
  std::vector<PeerSocket> sockets;
  for (const auto& address : usable_addresses(*listed)) {
    auto bound = UdpSocket::bind(to_endpoint(address));
    if (!bound) {
      OVIST_LOG_DEBUG(kTarget, "binding a playback socket failed", {"ip", ip_text(address)}, {"err", bound.error().message()});
      continue;
    }
    boost::system::error_code ec;
    const auto local = (*bound)->local_endpoint(ec);
    if (ec) co_return std::unexpected(PeerError::socket_io(ec.message()));
    sockets.push_back(PeerSocket{from_endpoint(local), std::move(*bound)});
  }
  if (sockets.empty()) co_return std::unexpected(PeerError::no_address());

  auto connection = platform.stack->connect(StackConfig{.buffered_limit = kBufferedLimit}, platform.clock->now());
  if (!connection) co_return std::unexpected(stack_error(connection.error()));
  auto status = ovist_runtime::watch::channel(ChannelStatus{});
  auto candidates = ovist_runtime::mpsc::unbounded_channel<std::string>();
  DirectPeer peer{.connection = std::move(*connection),
                  .stack = platform.stack,
                  .clock = platform.clock,
                  .playback_id = playback_id,
                  .sockets = sockets,
                  .channel = std::nullopt,
                  .pending = std::nullopt,
                  .status = std::move(status.first),
                  .candidates = std::move(candidates.first)};

  for (const auto& socket : sockets) {
    auto host = platform.stack->host_candidate(socket.local, "udp");
    if (!host) {
      OVIST_LOG_DEBUG(kTarget, "skipping a host candidate", {"addr", net::to_string(socket.local)}, {"err", host.error().text});
      continue;
    }
    (void)peer.connection->add_local_candidate(*host);
    if (auto drained = drive(peer); !drained) co_return std::unexpected(stack_error(drained.error()));
  }
  auto answer = peer.connection->accept_offer(*parsed);
  if (!answer) co_return std::unexpected(stack_error(answer.error()));
  if (auto drained = drive(peer); !drained) co_return std::unexpected(stack_error(drained.error()));

  // From here on the peer lives in its tasks.
  const ovist_runtime::CancellationSource stop;
  auto pending = std::make_shared<stun::StunPending>();
  auto gathered = ovist_runtime::mpsc::unbounded_channel<GatherEvent>();
  {
    auto gathering = gather_reflexive(std::move(stun_urls), sockets, pending, std::move(gathered.first), stop.token(),
                                      platform.resolver, platform.clock);
    (void)ovist_runtime::spawn(executor, std::move(gathering));
  }
  auto texts = ovist_runtime::mpsc::unbounded_channel<std::string>();
  auto remote = ovist_runtime::mpsc::unbounded_channel<StackCandidate>();
  {
    candidates::Context context{.stack = platform.stack, .mdns = platform.mdns, .clock = platform.clock};
    auto parsing = candidates::parse_remote(std::move(texts.second), std::move(remote.first), stop.token(), std::move(context));
    (void)ovist_runtime::spawn(executor, std::move(parsing));
  }
  {
    auto signalling = send_candidates(std::move(client), playback_id, std::move(candidates.second));
    (void)ovist_runtime::spawn(executor, std::move(signalling));
  }
  const std::string answer_text = platform.stack->answer_text(*answer);
  auto writes = ovist_runtime::mpsc::channel<ChannelWrite>(1);
  auto status_rx = std::move(status.second);
  {
    DriverInputs inputs{.pending = pending,
                        .remote = std::move(remote.second),
                        .gathered = std::move(gathered.second),
                        .writes = std::move(writes.second),
                        .stop = stop};
    auto driver = write_channel(std::move(peer), std::move(inputs));
    (void)ovist_runtime::spawn(executor, std::move(driver));
  }

  // Built in a statement of its own: GCC 12 can destroy a braced temporary of a co_return twice.
  DirectHandle handle{.answer = answer_text,
                      .channel = ChannelHandle{.writes = std::move(writes.first), .status = std::move(status_rx)},
                      .stop = StopGuard(stop),
                      .remote_candidates = std::move(texts.first)};
  co_return std::move(handle);
}

std::shared_ptr<DirectOpener> opener(PeerPlatform platform) { return std::make_shared<PeerOpener>(std::move(platform)); }

PeerPlatform system_platform(ovist_runtime::Executor executor, ovist_runtime::BlockingPool& blocking) {
  auto interfaces = system_interfaces();
  return PeerPlatform{.stack = webrtc_stack(),
                      .interfaces = interfaces,
                      .resolver = system_host_resolver(blocking),
                      .mdns = asio_mdns(std::move(executor), interfaces),
                      .clock = system_clock()};
}

}  // namespace ovist_recorder::cloud::playback::direct::peer
