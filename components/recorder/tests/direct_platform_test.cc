// The system's layers under direct playback, in a network namespace of the test's own: the
// interface list from getifaddrs, host lookups through getaddrinfo, and the mDNS querier against a
// responder of the test on lo.
#include <gtest/gtest.h>

#include <net/if.h>

#include <algorithm>

#include "direct_support.h"
#include "recorder/cloud/playback/direct/peer.h"
#include "recorder/cloud/playback/direct/platform/interfaces.h"
#include "recorder/cloud/playback/direct/platform/mdns.h"
#include "runtime/runtime.h"
#include "runtime/select.h"
#include "test_support.h"

namespace ovist_recorder::cloud::playback::direct {
namespace {

using namespace std::chrono_literals;
using testing::v4;
using testing::v6;

TEST(SystemInterfaces, ListEveryAddressWithItsInterfacesStateAndScope) {
  IN_NETWORK_NAMESPACE(testing::kNamespace);
  const auto listed = system_interfaces()->list();
  ASSERT_TRUE(listed) << listed.error().message;
  const unsigned lo = ::if_nametoindex("lo");
  const auto has = [&](const std::string& name, const net::SocketAddress& address, bool up) {
    return std::any_of(listed->begin(), listed->end(), [&](const InterfaceAddress& a) {
      return a.name == name && a.address == address && a.up == up && a.index == ::if_nametoindex(name.c_str());
    });
  };
  EXPECT_TRUE(has("lo", v4({127, 0, 0, 1}, 0), true));
  EXPECT_TRUE(has("lo", v4({10, 77, 0, 1}, 0), true));
  EXPECT_TRUE(has("lo", v6("fd00::77"), true));
  EXPECT_TRUE(has("v0", v4({10, 88, 0, 1}, 0), false)) << "a veth that is down";
  net::Ipv6SocketAddress link_local = std::get<net::Ipv6SocketAddress>(v6("fe80::77"));
  link_local.scope_id = lo;
  EXPECT_TRUE(has("lo", net::SocketAddress{link_local}, true)) << "a link-local address carries its scope";
  EXPECT_EQ(peer::usable_addresses(*listed),
            (std::vector<net::SocketAddress>{v4({10, 77, 0, 1}, 0), v4({127, 0, 0, 1}, 0), v6("fd00::77")}));
}

TEST(SystemHostResolver, GivesTheAddressesOfANameWithThePortOrTheResolversError) {
  IN_NETWORK_NAMESPACE(testing::kNamespace);
  ovist_runtime::Runtime rt{ovist_runtime::testing::small()};
  const auto resolver = system_host_resolver(rt.blocking());
  const auto found = rt.block_on(resolver->lookup("localhost", 3478));
  ASSERT_TRUE(found) << found.error();
  ASSERT_FALSE(found->empty());
  for (const auto& a : *found) {
    EXPECT_TRUE(net::is_loopback(a)) << net::to_string(a);
    EXPECT_EQ(net::port_of(a), 3478);
  }
  const auto missing = rt.block_on(resolver->lookup("no-such-host.invalid", 3478));
  ASSERT_FALSE(missing);
  EXPECT_FALSE(missing.error().empty());
}

// The next event of a search in short, or nothing once its stream has ended (or 10 s passed).
std::optional<std::string> next_event(ovist_runtime::Runtime& rt, MdnsSearch& search) {
  auto got = rt.block_on(ovist_runtime::select(search.next(), ovist_runtime::time::sleep(10s)));
  if (got.index() == 1 || !std::get<0>(got)) return std::nullopt;
  return std::visit(
      []<class E>(const E& e) -> std::string {
        if constexpr (std::is_same_v<E, mdns_event::AddressesFound>) {
          std::string found = "found";
          for (const auto& a : e.addresses) found += " " + ip_text(a);
          return found;
        }
        if constexpr (std::is_same_v<E, mdns_event::SearchStarted>) return "started";
        if constexpr (std::is_same_v<E, mdns_event::SearchTimedOut>) return "timed out";
        if constexpr (std::is_same_v<E, mdns_event::SearchStopped>) return "stopped";
        return "removed";
      },
      *std::get<0>(got));
}

// The rest of a search's events, up to the end of its stream.
std::vector<std::string> rest_of(ovist_runtime::Runtime& rt, MdnsSearch& search) {
  std::vector<std::string> out;
  while (auto e = next_event(rt, search)) out.push_back(*e);
  return out;
}

TEST(AsioMdns, ResolvesWhatItsResponderAnswersForTheAskedNameOnly) {
  IN_NETWORK_NAMESPACE(testing::kNamespace);
  testing::MdnsResponder responder({{"decoy-3f2a.local", {10, 77, 0, 1}}});
  ASSERT_TRUE(responder.ready());
  ovist_runtime::Runtime rt{ovist_runtime::testing::small()};
  auto made = asio_mdns(rt.executor(), system_interfaces())->create();
  ASSERT_TRUE(made) << made.error();
  const auto resolver = *made;

  // A name nobody answers runs beside it and takes none of the other name's answers.
  auto nobody = resolver->resolve("nobody-8c1e.local.", 1500ms);
  ASSERT_TRUE(nobody);
  auto decoy = resolver->resolve("decoy-3f2a.local.", 3000ms);
  ASSERT_TRUE(decoy);
  EXPECT_EQ(next_event(rt, **decoy), std::optional<std::string>("started"));
  EXPECT_EQ(next_event(rt, **decoy), std::optional<std::string>("found 10.77.0.1"));
  resolver->stop_resolve("decoy-3f2a.local.");
  const auto after_stop = rest_of(rt, **decoy);
  ASSERT_FALSE(after_stop.empty());
  EXPECT_EQ(after_stop.back(), "stopped");
  EXPECT_EQ(rest_of(rt, **nobody), (std::vector<std::string>{"started", "timed out"}));
  EXPECT_GE(responder.queries("nobody-8c1e.local"), 1u);

  // A search under way ends when the resolver shuts down, and no new one is taken.
  auto cut = resolver->resolve("later-5d0c.local.", 3000ms);
  ASSERT_TRUE(cut);
  resolver->shutdown();
  const auto cut_events = rest_of(rt, **cut);
  ASSERT_FALSE(cut_events.empty());
  EXPECT_EQ(cut_events.back(), "stopped");
  EXPECT_FALSE(resolver->resolve("decoy-3f2a.local.", 3000ms));
}

}  // namespace
}  // namespace ovist_recorder::cloud::playback::direct
