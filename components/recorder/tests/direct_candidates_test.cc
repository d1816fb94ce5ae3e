// The viewer's candidates of a direct peer: cleaning and the `.local` test, the rewrite of the
// address, and the tasks over the scripted mDNS resolver, the real candidate parser and a clock
// the test moves.
#include "recorder/cloud/playback/direct/candidates.h"

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include "direct_support.h"
#include "runtime/runtime.h"
#include "runtime/select.h"
#include "runtime/time.h"
#include "support/captured_log.h"
#include "test_support.h"
#include "scripted_mdns.h"

namespace ovist_recorder::cloud::playback::direct::candidates {
namespace {

using namespace std::chrono_literals;
using testing::ManualClock;

// Only the address is set. The port in a rewritten candidate comes from the candidate's own text,
// so the tests need none here.
net::SocketAddress v4(std::array<std::uint8_t, 4> ip) { return net::Ipv4SocketAddress{.address = ip}; }
// The view is copied into a std::string because inet_pton reads up to a terminating NUL, which a
// string_view does not promise.
net::SocketAddress v6(std::string_view text) {
  net::Ipv6SocketAddress a;
  ::inet_pton(AF_INET6, std::string(text).c_str(), a.address.data());
  return a;
}

// The fifth field is a numeric address, not a `.local` name, so this candidate goes through
// without mDNS.
constexpr std::string_view kPlain = "candidate:1 1 udp 2130706431 192.0.2.7 50000 typ host";

// clean() trims white space at both ends and drops each leading "a=", but leaves the spacing
// between fields as it was. mdns_host() then looks at the fifth field: "x.local.." gives "x.local"
// without its dots, while ".local" has no label before the suffix and "x.LOCAL" differs in case,
// so neither gives a host.
TEST(RemoteCandidateText, CleaningAndTheLocalTest) {
  struct Case {
    std::string text;
    std::string cleaned;
    // The name without trailing dots, or nullopt when the candidate needs no lookup.
    std::optional<std::string> host;
  };
  const std::vector<Case> cases{
      {std::string(kPlain), std::string(kPlain), std::nullopt},
      {"a=" + std::string(kPlain), std::string(kPlain), std::nullopt},
      {"a=a=" + std::string(kPlain), std::string(kPlain), std::nullopt},
      {" \t\r\n" + std::string(kPlain) + "\r\n", std::string(kPlain), std::nullopt},
      // U+3000 and U+00A0 are white space too.
      {"\u3000\u00a0a=" + std::string(kPlain) + "\u3000", std::string(kPlain), std::nullopt},
      {"  \t ", "", std::nullopt},
      {"a=a=a=", "", std::nullopt},
      {"candidate:2 1 udp 2122260223 4f3c-1a.local 50001 typ host", "candidate:2 1 udp 2122260223 4f3c-1a.local 50001 typ host",
       "4f3c-1a.local"},
      {"candidate:2 1 udp 1 x.local.. 5 typ host", "candidate:2 1 udp 1 x.local.. 5 typ host", "x.local"},
      {"candidate:2\t1  udp\u30001 name.local 5 typ host", "candidate:2\t1  udp\u30001 name.local 5 typ host",
       "name.local"},
      {"candidate:2 1 udp 1 .local 5 typ host", "candidate:2 1 udp 1 .local 5 typ host", std::nullopt},
      {"candidate:2 1 udp 1 x.LOCAL 5 typ host", "candidate:2 1 udp 1 x.LOCAL 5 typ host", std::nullopt},
      {"candidate:2 1 udp 1", "candidate:2 1 udp 1", std::nullopt},
      {"candidate:2 1 udp 1 x.local", "candidate:2 1 udp 1 x.local", "x.local"},
  };
  for (const auto& c : cases) {
    const std::string cleaned = clean(c.text);
    EXPECT_EQ(cleaned, c.cleaned) << c.text;
    EXPECT_EQ(mdns_host(cleaned), c.host) << c.text;
  }
}

// Only the address field changes in meaning. The line is split at white space, U+3000 included,
// and joined again with single spaces, and whatever follows, such as "generation 0", is kept.
TEST(RemoteCandidateText, TheAddressTakesTheFifthFieldAndFieldsGetSingleSpaces) {
  EXPECT_EQ(with_address("candidate:2\t1  udp 7 x.local 5 typ\u3000host", v4({10, 1, 2, 3})),
            "candidate:2 1 udp 7 10.1.2.3 5 typ host");
  // The address is written in its short form: fd00:0:0::0:12 comes out as fd00::12.
  EXPECT_EQ(with_address("candidate:2 1 udp 7 x.local 5 typ host generation 0", v6("fd00:0:0::0:12")),
            "candidate:2 1 udp 7 fd00::12 5 typ host generation 0");
}

// One peer's remote-candidate task over the twins, with the channels the test holds.
struct Peer {
  // Declared first and so destroyed last, after the task's handle and the channel ends that belong
  // to it.
  ovist_runtime::Runtime rt{ovist_runtime::testing::small()};
  std::shared_ptr<ScriptedMdns> mdns = std::make_shared<ScriptedMdns>();
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<WebRtcStack> stack = webrtc_stack();
  ovist_runtime::CancellationSource stop;
  // Optional so that a test can drop the sender with reset(), which ends the channel of texts
  // while the peer lives on.
  std::optional<ovist_runtime::mpsc::UnboundedSender<std::string>> texts;
  ovist_runtime::JoinHandle<void> task;
  ovist_runtime::mpsc::Receiver<StackCandidate> out;  // last: start() sets the members above

  Peer() : out(start()) {}

  // Moves the receiving end of the texts and the sending end of the candidates into the task. The
  // test keeps no sender of candidates, so `out` ends when the task's side has let go of its own.
  ovist_runtime::mpsc::Receiver<StackCandidate> start() {
    auto [tx, rx] = ovist_runtime::mpsc::unbounded_channel<std::string>();
    auto [ctx, crx] = ovist_runtime::mpsc::unbounded_channel<StackCandidate>();
    texts = std::move(tx);
    task = rt.spawn(parse_remote(std::move(rx), std::move(ctx), stop.token(), Context{stack, mdns, clock}));
    return std::move(crx);
  }
  void send(std::string text) { ASSERT_TRUE(texts->send(std::move(text))); }
  // The next candidate the driver would get, or nothing within 5 s (or once the channel ended).
  std::optional<std::string> next() {
    // Index 0 means the channel answered first, with a candidate or with its end; index 1 means
    // the timer did. The 5 s do not run on `clock`, which stands still until a test advances it.
    auto got = rt.block_on(ovist_runtime::select(out.recv(), ovist_runtime::time::sleep(5s)));
    if (got.index() != 0 || !std::get<0>(got)) return std::nullopt;
    return stack->candidate_text(*std::get<0>(got));
  }
  // Looks without waiting, so it speaks only for this moment; call it once the resolutions are
  // known to be over.
  bool nothing_queued() { return !out.try_recv(); }
  void await_searches(std::size_t n) {
    ASSERT_TRUE(ovist_runtime::testing::wait_until(
        [&] {
          // The script is shared with the task on the runtime's threads, so its lists are read
          // under its lock. A request that fails is counted here as well.
          auto s = mdns->script();
          std::lock_guard lock(s->m);
          return s->resolved.size() >= n;
        },
        1ms));
  }
  // Call this before advancing the clock: a timer that starts after the advance would count its 3
  // s from the later time.
  void await_sleeping(std::size_t n) {
    ASSERT_TRUE(ovist_runtime::testing::wait_until([&] { return clock->sleeping() >= n; }, 1ms));
  }
};

// Five texts go in: two come out as candidates, two are logged as unparsable (the tcp one and the
// one cut off after four fields), and the blank one vanishes. The last text is a good one, which
// shows that the task goes on after bad ones.
TEST(RemoteCandidates, PlainTextsReachTheDriverInOrderAndBadOnesAreSkipped) {
  ovist_runtime::testing::CapturedLog log("debug");
  Peer p;
  p.send("a=" + std::string(kPlain));
  p.send("   ");
  p.send("candidate:3 1 tcp 1 192.0.2.8 9 typ host tcptype passive");
  p.send("candidate:2 1 udp 5");
  p.send(std::string(kPlain));
  EXPECT_EQ(p.next(), std::string(kPlain));
  EXPECT_EQ(p.next(), std::string(kPlain)) << "with and without a= the same candidate";
  p.texts.reset();
  EXPECT_FALSE(p.next()) << "the channel ends with the texts";
  ASSERT_TRUE(p.rt.block_on(p.task.join()));
  EXPECT_EQ(log.matching({"DEBUG", "skipping a candidate that does not parse", "err="}).size(), 2u);
  EXPECT_EQ(log.with("candidates").size(), 2u) << "the blank text is dropped without a log";
  // No text named a `.local` host, so no resolver was made.
  EXPECT_EQ(p.mdns->script()->created, 0u);
}

TEST(RemoteCandidates, LocalNamesAreResolvedIpv4FirstByOneResolver) {
  ovist_runtime::testing::CapturedLog log("debug");
  Peer p;
  p.send("candidate:9 1 udp 2122260223 one.local. 50001 typ host");
  p.send("candidate:9 1 udp 2122260223 two.local 50002 typ host");
  // Both searches must be under way before the plain candidate is sent, or its coming out first
  // would not show that it overtook them.
  p.await_searches(2);
  // A plain candidate sent later overtakes the ones still resolving.
  p.send(std::string(kPlain));
  EXPECT_EQ(p.next(), std::string(kPlain));
  {
    auto s = p.mdns->script();
    std::lock_guard lock(s->m);
    EXPECT_EQ(s->created, 1u);
    // The names are asked for with exactly one trailing dot, whether the candidate had it
    // (one.local.) or not (two.local), and with a limit of 3000 ms.
    EXPECT_EQ(s->resolved[0], std::pair(std::string("one.local."), std::chrono::milliseconds(3000)));
    EXPECT_EQ(s->resolved[1], std::pair(std::string("two.local."), std::chrono::milliseconds(3000)));
  }
  p.mdns->deliver("two.local.", mdns_event::SearchStarted{});
  p.mdns->deliver("two.local.", mdns_event::AddressesFound{});  // an empty set is not an answer
  p.mdns->deliver("two.local.", mdns_event::AddressesFound{{v6("fd00::5"), v4({10, 0, 0, 5}), v4({10, 0, 0, 6})}});
  const auto two = p.next();
  ASSERT_TRUE(two);
  EXPECT_NE(two->find(" 10.0.0.5 50002 typ host"), std::string::npos) << *two;
  // With no IPv4 address in the answer, the IPv6 one is used.
  p.mdns->deliver("one.local.", mdns_event::AddressesFound{{v6("fd00::7")}});
  const auto one = p.next();
  ASSERT_TRUE(one);
  EXPECT_NE(one->find(" fd00::7 50001 typ host"), std::string::npos) << *one;
  {
    auto s = p.mdns->script();
    std::lock_guard lock(s->m);
    // An answered search is stopped, so the order is that of the answers, not of the requests.
    EXPECT_EQ(s->stopped, (std::vector<std::string>{"two.local.", "one.local."}));
  }
  p.stop.cancel();
  // Joined first, so that the shutdown count is read when the task has ended.
  ASSERT_TRUE(p.rt.block_on(p.task.join()));
  EXPECT_EQ(p.mdns->script()->shutdowns, 1u);
  EXPECT_TRUE(log.with("did not resolve").empty());
}

TEST(RemoteCandidates, ANameThatDoesNotResolveIsLoggedWithoutItsDot) {
  ovist_runtime::testing::CapturedLog log("debug");
  Peer p;
  // The 3 s timer, a timed-out search, a stopped one, a failed request and an ended stream.
  std::size_t searches = 0;
  for (const char* name : {"slow", "timed", "stopped", "failed", "ended"}) {
    // The error is set only now, when await_searches has seen the three earlier requests arrive,
    // so it cannot hit one of them.
    if (std::string_view(name) == "failed") {
      auto s = p.mdns->script();
      std::lock_guard lock(s->m);
      s->resolve_error = "no interface";
    }
    p.send(fmt::format("candidate:9 1 udp 1 {}.local. 5 typ host", name));
    p.await_searches(++searches);
  }
  p.mdns->deliver("timed.local.", mdns_event::SearchTimedOut{});
  p.mdns->deliver("stopped.local.", mdns_event::SearchStopped{});
  p.mdns->end("ended.local.");
  p.await_sleeping(1);
  // Timed, stopped, failed and ended are settled without the clock moving; only slow is left,
  // waiting on its timer.
  ASSERT_TRUE(ovist_runtime::testing::wait_until([&] { return log.with("did not resolve").size() == 4; }, 1ms));
  p.clock->advance(2999ms);
  // A real pause, giving a line logged too early the time to show up.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(log.with("did not resolve").size(), 4u) << "the slow one waits for its 3 s";
  // 2999 ms and 1 ms make the full 3000 ms, at which the slow name is given up.
  p.clock->advance(1ms);
  ASSERT_TRUE(ovist_runtime::testing::wait_until([&] { return log.with("did not resolve").size() == 5; }, 1ms));
  for (const char* name : {"slow", "timed", "stopped", "failed", "ended"})
    EXPECT_EQ(log.matching({"DEBUG", "an mDNS candidate did not resolve; skipping it",
                            fmt::format("host={}.local", name)})
                  .size(),
              1u)
        << name;
  for (const auto& line : log.with("did not resolve")) EXPECT_EQ(line.find(".local."), std::string::npos) << line;
  {
    auto s = p.mdns->script();
    std::lock_guard lock(s->m);
    EXPECT_EQ(std::count(s->stopped.begin(), s->stopped.end(), "failed.local."), 0) << "a failed request is not stopped";
    // When the timer gives up on a name, its search is still running and has to be stopped.
    EXPECT_EQ(std::count(s->stopped.begin(), s->stopped.end(), "slow.local."), 1);
  }
  EXPECT_TRUE(p.nothing_queued());
}

TEST(RemoteCandidates, AFailedResolverIsMadeAgainForTheNextLocalCandidate) {
  ovist_runtime::testing::CapturedLog log("debug");
  Peer p;
  // The first attempt to make a resolver fails with this text; the script holds nothing for the
  // second, which succeeds.
  p.mdns->script()->creations.push_back(std::string("port 5353 is taken"));
  p.send("candidate:9 1 udp 1 a.local 5 typ host");
  p.send("candidate:9 1 udp 1 b.local 5 typ host");
  // Two candidates but one search: a.local is dropped with the failed resolver and is not tried
  // again when b.local gets a new one.
  p.await_searches(1);
  EXPECT_EQ(log.matching({"mDNS is unavailable; skipping a .local candidate", "port 5353 is taken"}).size(), 1u);
  // The failed attempt is not counted.
  EXPECT_EQ(p.mdns->script()->created, 1u);
  EXPECT_EQ(p.mdns->script()->resolved.front().first, "b.local.");
}

TEST(RemoteCandidates, StoppingThePeerEndsResolutionsQuietlyAndClosingTheTextsEndsThemUnresolved) {
  {
    ovist_runtime::testing::CapturedLog log("debug");
    Peer p;
    p.send("candidate:9 1 udp 1 a.local 5 typ host");
    p.await_searches(1);
    // Cancelling drops the pending name without a log line, and the answer delivered afterwards
    // changes nothing.
    p.stop.cancel();
    EXPECT_FALSE(p.next()) << "the channel ends once the resolution has ended too";
    p.mdns->deliver("a.local.", mdns_event::AddressesFound{{v4({10, 0, 0, 1})}});
    EXPECT_TRUE(log.with("candidates").empty());
  }
  {
    ovist_runtime::testing::CapturedLog log("debug");
    Peer p;
    p.send("candidate:9 1 udp 1 a.local 5 typ host");
    p.await_searches(1);
    // Ending the texts instead gives the pending name up as unresolved, with its log line,
    // although the clock was never advanced towards the 3 s. The resolver is then shut down once.
    p.texts.reset();
    EXPECT_FALSE(p.next());
    EXPECT_EQ(p.mdns->script()->shutdowns, 1u);
    EXPECT_EQ(log.matching({"an mDNS candidate did not resolve; skipping it", "host=a.local"}).size(), 1u);
    EXPECT_TRUE(p.mdns->script()->misuse.empty());
  }
}

}  // namespace
}  // namespace ovist_recorder::cloud::playback::direct::candidates
