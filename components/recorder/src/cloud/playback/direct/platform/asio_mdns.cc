// The mDNS querier on Asio: one IPv4 and one IPv6 socket on port 5353, shared with any mDNS
// daemon of the host, joined to the mDNS groups on every interface that is up. Each search sends
// its query on every such interface at once and then each second until its limit, and takes the
// addresses of answers for its own name only. Sockets, timers and searches live on one strand;
// the public calls post onto it, so what one thread asks happens in the order it asked.
#include <netinet/in.h>
#include <sys/socket.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <list>
#include <set>

#include "recorder/cloud/playback/direct/addresses.h"
#include "recorder/cloud/playback/direct/platform/mdns.h"

namespace ovist_recorder::cloud::playback::direct {
namespace {

namespace asio = boost::asio;
namespace ip = asio::ip;
using namespace std::chrono_literals;

constexpr std::uint16_t kPort = 5353;
constexpr auto kResend = 1s;
const ip::address_v4 kGroupV4 = ip::make_address_v4("224.0.0.251");
const ip::address_v6 kGroupV6 = ip::make_address_v6("ff02::fb");

using Strand = asio::strand<ovist_runtime::Executor>;

struct Search {
  Search(std::string n, ovist_runtime::mpsc::UnboundedSender<MdnsEvent> t, Strand& strand)
      : name(std::move(n)), tx(std::move(t)), timer(strand) {}
  std::string name;
  std::optional<ovist_runtime::mpsc::UnboundedSender<MdnsEvent>> tx;  // gone once the search ended
  asio::steady_timer timer;
  bool ended = false;
};

// Opens `socket` for `protocol` on port 5353 beside other listeners; the error text on failure.
std::optional<std::string> open_shared(ip::udp::socket& socket, ip::udp protocol) {
  boost::system::error_code ec;
  socket.open(protocol, ec);
  if (!ec) socket.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) {
    const int on = 1;
    if (::setsockopt(socket.native_handle(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0)
      ec.assign(errno, boost::system::system_category());
  }
  if (!ec && protocol == ip::udp::v6()) socket.set_option(ip::v6_only(true), ec);
  if (!ec) socket.bind({protocol == ip::udp::v4() ? ip::address(ip::address_v4::any()) : ip::address_v6::any(), kPort}, ec);
  if (!ec) socket.set_option(ip::multicast::hops(255), ec);
  if (!ec) socket.set_option(ip::multicast::enable_loopback(true), ec);
  if (!ec) return std::nullopt;
  boost::system::error_code ignored;
  socket.close(ignored);
  return ec.message();
}

// The state of one resolver, on its strand once created.
class Core : public std::enable_shared_from_this<Core> {
 public:
  Core(ovist_runtime::Executor executor, std::shared_ptr<InterfaceList> interfaces)
      : strand_(asio::make_strand(executor)), interfaces_(std::move(interfaces)), v4_(strand_), v6_(strand_) {}

  std::optional<std::string> open() {
    auto listed = interfaces_->list();
    if (!listed) return "listing the network interfaces failed: " + listed.error().message;
    const auto v4_error = open_shared(v4_, ip::udp::v4());
    const auto v6_error = open_shared(v6_, ip::udp::v6());
    if (v4_error && v6_error) return "binding UDP port 5353 failed: " + *v4_error;
    join(*listed);
    return std::nullopt;
  }

  void start() {
    if (v4_.is_open()) asio::co_spawn(strand_, receive(shared_from_this(), v4_), asio::detached);
    if (v6_.is_open()) asio::co_spawn(strand_, receive(shared_from_this(), v6_), asio::detached);
  }

  std::expected<std::unique_ptr<MdnsSearch>, std::string> resolve(const std::string& name,
                                                                   std::chrono::milliseconds limit);

  void stop_resolve(const std::string& name) {
    asio::post(strand_, [self = shared_from_this(), name] {
      for (auto& s : self->searches_)
        if (s.name == name) self->end(s, mdns_event::SearchStopped{});
    });
  }

  void shutdown() {
    if (shut_.exchange(true)) return;
    asio::post(strand_, [self = shared_from_this()] {
      for (auto& s : self->searches_) self->end(s, mdns_event::SearchStopped{});
      boost::system::error_code ignored;
      self->v4_.close(ignored);
      self->v6_.close(ignored);
    });
  }

 private:
  void join(const std::vector<InterfaceAddress>& listed) {
    std::set<unsigned> v6_indexes;
    for (const auto& a : listed) {
      if (!a.up) continue;
      boost::system::error_code ec;  // an interface without multicast keeps its failure
      if (const auto* v4 = std::get_if<net::Ipv4SocketAddress>(&a.address); v4 && v4_.is_open())
        v4_.set_option(ip::multicast::join_group(kGroupV4, ip::address_v4(v4->address)), ec);
      else if (!v4 && v6_.is_open() && v6_indexes.insert(a.index).second)
        v6_.set_option(ip::multicast::join_group(kGroupV6, a.index), ec);
    }
  }

  // On the strand: the query for `name` out of every interface that is up now.
  void send_query(const std::string& name) {
    const auto listed = interfaces_->list();
    if (!listed) return;
    const auto query = mdns_query(name);
    std::set<unsigned> v6_indexes;
    for (const auto& a : *listed) {
      if (!a.up) continue;
      boost::system::error_code ec;  // an interface that cannot send leaves the others to it
      if (const auto* v4 = std::get_if<net::Ipv4SocketAddress>(&a.address)) {
        if (!v4_.is_open()) continue;
        v4_.set_option(ip::multicast::outbound_interface(ip::address_v4(v4->address)), ec);
        if (!ec) v4_.send_to(asio::buffer(query), {kGroupV4, kPort}, 0, ec);
      } else if (v6_.is_open() && v6_indexes.insert(a.index).second) {
        v6_.set_option(ip::multicast::outbound_interface(a.index), ec);
        if (!ec) v6_.send_to(asio::buffer(query), {ip::address_v6(kGroupV6.to_bytes(), a.index), kPort}, 0, ec);
      }
    }
  }

  // On the strand: the search's last event, after which its stream ends. Its task wakes and
  // takes it out of the list.
  void end(Search& s, const MdnsEvent& last) {
    if (s.ended) return;
    s.ended = true;
    (void)s.tx->send(last);
    s.tx.reset();
    s.timer.cancel();
  }

  static ovist_runtime::Task<void> run_search(std::shared_ptr<Core> self, std::list<Search>::iterator it,
                                              std::chrono::steady_clock::time_point deadline) {
    Search& s = *it;
    for (;;) {
      self->send_query(s.name);
      const auto now = std::chrono::steady_clock::now();
      s.timer.expires_at(std::min(now + kResend, deadline));
      boost::system::error_code ec;
      co_await s.timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      if (s.ended) break;
      if (std::chrono::steady_clock::now() >= deadline) {
        self->end(s, mdns_event::SearchTimedOut{});
        break;
      }
    }
    self->searches_.erase(it);
  }

  static ovist_runtime::Task<void> receive(std::shared_ptr<Core> self, ip::udp::socket& socket) {
    std::array<std::uint8_t, 9000> buffer;
    for (;;) {
      ip::udp::endpoint from;
      boost::system::error_code ec;
      const std::size_t n =
          co_await socket.async_receive_from(asio::buffer(buffer), from, asio::redirect_error(asio::use_awaitable, ec));
      if (ec == asio::error::operation_aborted || !socket.is_open()) co_return;
      if (ec) continue;  // an ICMP error of an earlier send, a truncated datagram
      const std::span<const std::uint8_t> message(buffer.data(), n);
      for (auto& s : self->searches_) {
        if (s.ended) continue;
        auto found = mdns_addresses_for(message, s.name);
        if (!found.empty()) (void)s.tx->send(mdns_event::AddressesFound{std::move(found)});
      }
    }
  }

  friend class AsioSearch;
  Strand strand_;
  std::shared_ptr<InterfaceList> interfaces_;
  ip::udp::socket v4_, v6_;
  std::list<Search> searches_;  // strand
  std::atomic<bool> shut_{false};
};

class AsioSearch final : public MdnsSearch {
 public:
  explicit AsioSearch(ovist_runtime::mpsc::Receiver<MdnsEvent> rx) : rx_(std::move(rx)) {}
  ovist_runtime::Task<std::optional<MdnsEvent>> next() override { return rx_.recv(); }

 private:
  ovist_runtime::mpsc::Receiver<MdnsEvent> rx_;
};

std::expected<std::unique_ptr<MdnsSearch>, std::string> Core::resolve(const std::string& name,
                                                                       std::chrono::milliseconds limit) {
  if (shut_.load()) return std::unexpected("the mDNS resolver is shut down");
  auto [tx, rx] = ovist_runtime::mpsc::unbounded_channel<MdnsEvent>();
  (void)tx.send(mdns_event::SearchStarted{});
  const auto deadline = std::chrono::steady_clock::now() + limit;
  asio::post(strand_, [self = shared_from_this(), name, tx = std::move(tx), deadline]() mutable {
    if (self->shut_.load()) {
      (void)tx.send(mdns_event::SearchStopped{});
      return;
    }
    self->searches_.emplace_back(name, std::move(tx), self->strand_);
    asio::co_spawn(self->strand_, run_search(self, std::prev(self->searches_.end()), deadline), asio::detached);
  });
  return std::make_unique<AsioSearch>(std::move(rx));
}

// The handle the callers share; the last one to go shuts the resolver down.
class AsioResolver final : public MdnsResolver {
 public:
  explicit AsioResolver(std::shared_ptr<Core> core) : core_(std::move(core)) {}
  ~AsioResolver() override { core_->shutdown(); }
  std::expected<std::unique_ptr<MdnsSearch>, std::string> resolve(const std::string& name,
                                                                   std::chrono::milliseconds limit) override {
    return core_->resolve(name, limit);
  }
  void stop_resolve(const std::string& name) override { core_->stop_resolve(name); }
  void shutdown() override { core_->shutdown(); }

 private:
  std::shared_ptr<Core> core_;
};

class AsioMdns final : public MdnsService {
 public:
  AsioMdns(ovist_runtime::Executor executor, std::shared_ptr<InterfaceList> interfaces)
      : executor_(std::move(executor)), interfaces_(std::move(interfaces)) {}

  std::expected<std::shared_ptr<MdnsResolver>, std::string> create() override {
    auto core = std::make_shared<Core>(executor_, interfaces_);
    if (auto error = core->open()) return std::unexpected(std::move(*error));
    core->start();
    return std::make_shared<AsioResolver>(std::move(core));
  }

 private:
  ovist_runtime::Executor executor_;
  std::shared_ptr<InterfaceList> interfaces_;
};

}  // namespace

std::shared_ptr<MdnsService> asio_mdns(ovist_runtime::Executor executor, std::shared_ptr<InterfaceList> interfaces) {
  return std::make_shared<AsioMdns>(std::move(executor), std::move(interfaces));
}

}  // namespace ovist_recorder::cloud::playback::direct
