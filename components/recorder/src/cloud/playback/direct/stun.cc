// The STUN client: URL splitting, server lookups with a time limit, Binding transactions with
// retransmissions, and the in-place reading of Binding Success Responses.
#include "recorder/cloud/playback/direct/stun.h"

#include <openssl/rand.h>

#include <array>
#include <charconv>
#include <chrono>

#include "recorder/cloud/playback/direct/addresses.h"
#include "runtime/log.h"
#include "runtime/select.h"
#include "webrtc/stun.h"

namespace ovist_recorder::cloud::playback::direct::stun {
namespace {

using namespace std::chrono_literals;
namespace codec = ovist_webrtc::stun;

// One wait follows each send, so a request goes out at most three times and an unanswered one ends
// after 500 + 1000 + 2000 ms = 3.5 s.
constexpr std::array<std::chrono::milliseconds, 3> kWaits{500ms, 1000ms, 2000ms};
// Applies to one URL at a time: resolve looks names up in turn, so three slow names can take 6 s.
constexpr auto kLookupLimit = 2s;

// One or more digits, an optional leading "+", at most 65535.
std::optional<std::uint16_t> port_of(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // Five digits at most (99999) always fit an unsigned, so the range check below sees the true
  // value. "00080" passes as 80, while "000080" is refused for its length.
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses trailing text such as "80a"; from_chars takes no sign for an unsigned,
  // so "++80" and "-1" fail too.
  if (ec != std::errc{} || end != text.data() + text.size() || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// An empty result means the host is not an IP address and needs a lookup.
std::optional<net::SocketAddress> ip_literal(const ServerName& server) {
  const auto ip = ovist_webrtc::parse_ip(server.host, server.port);
  if (!ip) return std::nullopt;
  return from_stack(*ip);
}

}  // namespace

// Takes "stun:example.org:3479?transport=udp" to host "example.org" and port 3479. The scheme
// match is case-sensitive, the query is dropped, and 3478 stands in when no port is given.
std::optional<ServerName> split_url(std::string_view url) {
  constexpr std::string_view kScheme = "stun:";
  if (!url.starts_with(kScheme)) return std::nullopt;
  std::string_view rest = url.substr(kScheme.size());
  // Without a '?', find gives npos and substr keeps the whole text.
  rest = rest.substr(0, rest.find('?'));
  if (rest.empty()) return std::nullopt;
  if (rest.front() == '[') {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // The brackets are left out of the host, so "[::1]:3479" gives "::1", the form an IP parser
    // takes.
    ServerName s{std::string(rest.substr(1, close - 1)), 3478};
    const std::string_view after = rest.substr(close + 1);
    if (after.empty()) return s;
    if (!after.starts_with(':')) return std::nullopt;
    const auto port = port_of(after.substr(1));
    if (!port) return std::nullopt;
    s.port = *port;
    return s;
  }
  // The last colon starts the port, which is why an IPv6 address has to come in brackets.
  const std::size_t colon = rest.rfind(':');
  if (colon == std::string_view::npos) return ServerName{std::string(rest), 3478};
  if (colon == 0) return std::nullopt;
  const auto port = port_of(rest.substr(colon + 1));
  if (!port) return std::nullopt;
  return ServerName{std::string(rest.substr(0, colon)), *port};
}

std::size_t StunPending::IdHash::operator()(const TransactionId& id) const {
  // The ids are random: their first bytes spread well enough.
  std::size_t h = 0;
  // Reads only the leading bytes, eight on a 64-bit build out of the 12 in a STUN transaction id,
  // so an id must be at least as long as a size_t.
  for (std::size_t i = 0; i < sizeof(std::size_t); ++i) h = (h << 8) | id[i];
  return h;
}

// Adds the waiter for one transaction. It has to run before the request is sent, since
// accept_reply drops replies whose id is not in the table.
ovist_runtime::oneshot::Receiver<net::SocketAddress> register_pending(StunPending& table, const TransactionId& id) {
  auto [tx, rx] = ovist_runtime::oneshot::channel<net::SocketAddress>();
  // Lives outside the locked block, so a replaced sender is destroyed, and its waiter woken if
  // need be, after the mutex is released.
  std::optional<ovist_runtime::oneshot::Sender<net::SocketAddress>> replaced;
  {
    std::lock_guard lock(table.m_);
    // try_emplace leaves tx untouched when the id is already there, so it can still be moved into
    // the existing entry below.
    auto [it, inserted] = table.entries_.try_emplace(id, std::move(tx));
    if (!inserted) {
      replaced.emplace(std::move(it->second));
      it->second = std::move(tx);
    }
  }
  // A structured binding is not moved implicitly on return, so the move is spelled out.
  return std::move(rx);
}

void forget_pending(StunPending& table, const TransactionId& id) {
  // Declared before the lock and so destroyed after it: the sender goes away with the mutex
  // already released. An id that is not in the table is ignored.
  std::optional<ovist_runtime::oneshot::Sender<net::SocketAddress>> gone;
  std::lock_guard lock(table.m_);
  if (const auto it = table.entries_.find(id); it != table.entries_.end()) {
    gone.emplace(std::move(it->second));
    table.entries_.erase(it);
  }
}

// Returns true only when the datagram answered a waiting transaction, whose entry is then removed;
// a second copy of the same reply therefore gives false. Every false return leaves the table
// unchanged.
bool accept_reply(StunPending& table, std::span<const std::uint8_t> datagram) {
  const auto header = codec::read_header(datagram);
  if (!header || header->type != codec::kBindingSuccess) return false;
  const std::size_t length = header->length;
  // An attribute header alone takes 4 bytes, and the declared length must lie within the datagram:
  // a length of 12 needs at least 20 + 12 = 32 bytes. Bytes past that are tolerated.
  if (length < 4 || codec::kHeaderSize + length > datagram.size()) return false;

  std::optional<net::SocketAddress> result;
  codec::AttributeReader walk(datagram, header->length);
  codec::Attribute a;
  for (bool more = true; more;) {
    switch (walk.next(a)) {
      case codec::AttributeReader::Step::end: more = false; break;
      case codec::AttributeReader::Step::overrun: return false;
      case codec::AttributeReader::Step::attribute:
        // Only a fallback, so the walk goes on in search of the XOR form. A later one replaces an
        // earlier one, and one that does not decode clears it.
        if (a.type == codec::attribute::kMappedAddress) {
          result.reset();
          if (const auto mapped = codec::decode_mapped_address(a.value)) result = from_stack(*mapped);
        } else if (a.type == codec::attribute::kXorMappedAddress) {
          // Takes precedence over any plain address and ends the walk. If it does not decode, the
          // whole reply is refused, even with a plain address already found.
          result = ovist_recorder::stun::decode_xor_mapped_address(a.value, header->transaction_id);
          if (!result) return false;
          more = false;
        }
        break;
    }
  }
  if (!result) return false;

  // The sender is taken out under the lock but used after it, so waking the waiter does not happen
  // while the mutex is held.
  std::optional<ovist_runtime::oneshot::Sender<net::SocketAddress>> slot;
  {
    std::lock_guard lock(table.m_);
    const auto it = table.entries_.find(header->transaction_id);
    if (it == table.entries_.end()) return false;
    slot.emplace(std::move(it->second));
    table.entries_.erase(it);
  }
  (void)slot->send(*result);  // a waiter that has gone leaves the address to nobody
  return true;
}

// RAND_bytes reports success with exactly 1; any other result counts as failure.
bool system_random(std::span<std::uint8_t> out) { return RAND_bytes(out.data(), static_cast<int>(out.size())) == 1; }

// Runs one Binding transaction. Nothing here reads the socket: the answer comes only if its
// datagram is passed to accept_reply with the same table. The shared pointers are taken by value,
// so socket and table outlive each suspension.
ovist_runtime::Task<std::optional<net::SocketAddress>> request(std::shared_ptr<UdpSocket> socket,
                                                               std::shared_ptr<StunPending> pending,
                                                               net::SocketAddress server, std::shared_ptr<Clock> clock,
                                                               RandomFill random) {
  TransactionId id{};
  if (!random(id)) co_return std::nullopt;
  const std::vector<std::uint8_t> bytes = codec::Builder(codec::kBindingRequest, id).finish();
  // Registered before the first send, so that even an immediate reply finds its entry.
  auto reply = register_pending(*pending, id);
  const auto to = to_endpoint(server);
  // Every send repeats the same bytes and id under one entry, so a late answer to the first send
  // still completes the request during a later wait.
  for (const auto wait : kWaits) {
    boost::system::error_code ec;
    socket->send_to(boost::asio::buffer(bytes), to, 0, ec);
    if (ec) {
      OVIST_LOG_DEBUG(kTarget, "sending a STUN request failed", {"server", net::to_string(server)}, {"err", ec.message()});
      forget_pending(*pending, id);
      co_return std::nullopt;
    }
    const auto until = clock->now() + wait;
    auto first = co_await ovist_runtime::select(reply.recv(), clock->sleep_until(until));
    if (first.index() == 0) {
      auto& got = std::get<0>(first);
      // accept_reply has already removed the entry by the time an address arrives, so there is
      // nothing to forget on this path.
      if (got) co_return *got;
      forget_pending(*pending, id);
      co_return std::nullopt;
    }
  }
  forget_pending(*pending, id);
  co_return std::nullopt;
}

// Gathers addresses in URL order, duplicates included. A URL that is malformed, slow or
// unresolvable is logged and skipped, so the result may be empty but never an error.
ovist_runtime::Task<std::vector<net::SocketAddress>> resolve(std::vector<std::string> urls,
                                                             std::shared_ptr<HostResolver> resolver,
                                                             std::shared_ptr<Clock> clock) {
  std::vector<net::SocketAddress> out;
  for (const auto& url : urls) {
    const auto server = split_url(url);
    if (!server) {
      OVIST_LOG_DEBUG(kTarget, "not a STUN URL", {"url", url});
      continue;
    }
    if (const auto literal = ip_literal(*server)) {
      out.push_back(*literal);
      continue;
    }
    const auto until = clock->now() + kLookupLimit;
    auto first = co_await ovist_runtime::select(resolver->lookup(server->host, server->port), clock->sleep_until(until));
    if (first.index() == 1) {
      OVIST_LOG_DEBUG(kTarget, "resolving a STUN server took too long", {"url", url});
      continue;
    }
    auto& found = std::get<0>(first);
    if (!found) {
      OVIST_LOG_DEBUG(kTarget, "a STUN server did not resolve", {"url", url}, {"err", found.error()});
      continue;
    }
    // One name may stand for several addresses; all of them are kept.
    out.insert(out.end(), found->begin(), found->end());
  }
  co_return out;
}

}  // namespace ovist_recorder::cloud::playback::direct::stun
