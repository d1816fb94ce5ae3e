// The viewer's candidates: cleaning, the `.local` test, resolution over mDNS with a time limit,
// and the rewrite of the connection address.
#include "recorder/cloud/playback/direct/candidates.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <chrono>
#include <vector>

#include "recorder/cloud/playback/direct/addresses.h"
#include "runtime/log.h"
#include "runtime/select.h"

namespace ovist_recorder::cloud::playback::direct::candidates {
namespace {

using namespace std::chrono_literals;

// Turns the viewer's candidate texts into parsed candidates for the stack. parse_remote takes the
// texts one by one, cleans each and forwards it at once, unless its address is a .local name. Such
// a text goes to a resolve_mdns task of its own, so a slow lookup does not hold up the texts
// behind it, and candidates can come out in another order than they came in. The lookups share one
// resolver, made for the first .local name.
constexpr auto kResolveLimit = 3000ms;
constexpr std::string_view kLocal = ".local";

// The length of the Unicode white-space character at `i`, or 0 when there is none there.
std::size_t space_at(std::string_view text, std::size_t i) {
  std::int32_t at = static_cast<std::int32_t>(i);
  UChar32 c = 0;
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), at, static_cast<std::int32_t>(text.size()), c);
  // U8_NEXT gives a negative value for ill-formed bytes, which count as text and not as space. A
  // no-break space, two bytes in UTF-8, returns 2.
  if (c < 0 || !u_isUWhiteSpace(c)) return 0;
  return static_cast<std::size_t>(at) - i;
}

// The start of the Unicode white-space run that ends `text`.
std::size_t trailing_space(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    std::int32_t at = static_cast<std::int32_t>(end);
    UChar32 c = 0;
    // U8_PREV moves back a whole character, so the cut never falls inside one.
    U8_PREV(reinterpret_cast<const std::uint8_t*>(text.data()), 0, at, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = static_cast<std::size_t>(at);
  }
  return end;
}

// Splits at runs of white space, so no field is empty. The views point into `text`, which has to
// outlive them.
std::vector<std::string_view> fields(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (const auto n = space_at(text, i)) {
      i += n;
      continue;
    }
    // Stepping by single bytes is enough: from the middle of a character the decoder sees an
    // ill-formed sequence, which space_at does not take for space.
    const std::size_t start = i;
    while (i < text.size() && space_at(text, i) == 0) ++i;
    out.push_back(text.substr(start, i - start));
  }
  return out;
}

// IPv4 before IPv6, each family in the order given.
std::optional<net::SocketAddress> first_address(std::vector<net::SocketAddress> found) {
  std::stable_partition(found.begin(), found.end(),
                        [](const net::SocketAddress& a) { return std::holds_alternative<net::Ipv4SocketAddress>(a); });
  if (found.empty()) return std::nullopt;
  return found.front();
}

ovist_runtime::Task<std::optional<net::SocketAddress>> lookup(const std::string& query, MdnsResolver& resolver,
                                                              Clock& clock) {
  auto search = resolver.resolve(query, kResolveLimit);
  if (!search) co_return std::nullopt;
  // Fixed before the loop, so a stream of other events cannot stretch the wait.
  const auto until = clock.now() + kResolveLimit;
  std::optional<net::SocketAddress> result;
  for (bool reading = true; reading;) {
    auto got = co_await ovist_runtime::select((*search)->next(), clock.sleep_until(until));
    if (got.index() == 1) break;
    auto& event = std::get<0>(got);
    if (!event) break;
    std::visit(
        [&]<class E>(E& e) {
          if constexpr (std::is_same_v<E, mdns_event::AddressesFound>) {
            // An event without addresses does not end the search; a later one may still bring
            // some.
            if (!e.addresses.empty()) {
              result = first_address(std::move(e.addresses));
              reading = false;
            }
          } else if constexpr (std::is_same_v<E, mdns_event::SearchTimedOut> ||
                               std::is_same_v<E, mdns_event::SearchStopped>) {
            reading = false;
          }
        },
        *event);
  }
  // Every way out of the loop above comes through here, so a search that started is also stopped
  // by its name.
  resolver.stop_resolve(query);
  co_return result;
}

}  // namespace

// Space goes first, since the prefix is looked for only at the very start: " a=candidate:1 "
// followed by a line break becomes "candidate:1". Text of white space alone comes out empty, which
// parse_remote skips.
std::string clean(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size())
    if (const auto n = space_at(text, start))
      start += n;
    else
      break;
  text = text.substr(start);
  text = text.substr(0, trailing_space(text));
  while (text.starts_with("a=")) text.remove_prefix(2);
  return std::string(text);
}

std::optional<std::string> mdns_host(std::string_view cleaned) {
  const auto f = fields(cleaned);
  if (f.size() < 5) return std::nullopt;
  // In "candidate:1 1 udp 2130706431 abc.local 5000 typ host" field 4, counted from 0, is the
  // connection address, here "abc.local".
  std::string_view host = f[4];
  while (host.ends_with('.')) host.remove_suffix(1);
  // The size test refuses a bare ".local", which has no name in front.
  if (host.size() <= kLocal.size() || !host.ends_with(kLocal)) return std::nullopt;
  return std::string(host);
}

// Rebuilds the line with field 4 replaced and single spaces between fields, whatever spacing the
// viewer used.
std::string with_address(std::string_view cleaned, const net::SocketAddress& address) {
  const std::string ip = ip_text(address);
  std::string out;
  const auto f = fields(cleaned);
  for (std::size_t i = 0; i < f.size(); ++i) {
    if (i > 0) out += ' ';
    out += i == 4 ? std::string_view(ip) : f[i];
  }
  return out;
}

void forward(std::string_view text, WebRtcStack& stack, const CandidateSender& out) {
  auto candidate = stack.parse_candidate(text);
  if (!candidate) {
    OVIST_LOG_DEBUG(kTarget, "skipping a candidate that does not parse", {"err", candidate.error().text});
    return;
  }
  (void)out.send(std::move(*candidate));
}

ovist_runtime::Task<void> resolve_mdns(std::string host, std::string cleaned, std::shared_ptr<MdnsResolver> resolver,
                                       CandidateSender out, ovist_runtime::CancellationToken token, Context context) {
  // lookup takes the name by reference, so it has to live in this coroutine's frame until the wait
  // is over.
  const std::string query = host + ".";
  auto got = co_await ovist_runtime::select(token.cancelled(), lookup(query, *resolver, *context.clock));
  // Index 0 is the cancellation: nothing is forwarded once the token has fired.
  if (got.index() == 0) co_return;
  const auto& address = std::get<1>(got);
  if (!address) {
    OVIST_LOG_DEBUG(kTarget, "an mDNS candidate did not resolve; skipping it", {"host", host});
    co_return;
  }
  forward(with_address(cleaned, *address), *context.stack, out);
}

ovist_runtime::Task<void> parse_remote(ovist_runtime::mpsc::Receiver<std::string> texts, CandidateSender out,
                                       ovist_runtime::CancellationToken token, Context context) {
  const auto executor = co_await boost::asio::this_coro::executor;
  std::shared_ptr<MdnsResolver> resolver;
  for (;;) {
    auto got = co_await ovist_runtime::select(token.cancelled(), texts.recv());
    if (got.index() == 0) break;
    auto& text = std::get<1>(got);
    if (!text) break;
    std::string cleaned = clean(*text);
    if (cleaned.empty()) continue;
    auto host = mdns_host(cleaned);
    if (!host) {
      forward(cleaned, *context.stack, out);
      continue;
    }
    if (!resolver) {
      auto made = context.mdns->create();
      // `resolver` stays null after a failure, so the next .local candidate tries to create one
      // again.
      if (!made) {
        OVIST_LOG_DEBUG(kTarget, "mDNS is unavailable; skipping a .local candidate", {"err", made.error()});
        continue;
      }
      resolver = std::move(*made);
    }
    (void)ovist_runtime::spawn(executor,
                               resolve_mdns(std::move(*host), std::move(cleaned), resolver, out, token, context));
  }
  // Lookups may still be running here; their own shared_ptr keeps the resolver object alive past
  // this call.
  if (resolver) resolver->shutdown();
}

}  // namespace ovist_recorder::cloud::playback::direct::candidates
