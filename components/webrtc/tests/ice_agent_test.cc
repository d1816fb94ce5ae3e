// The ICE agent with a scripted viewer: the viewer's checks and answers are built with the STUN
// codec and the agent's datagrams read back with it; time is a made-up instant.
#include "ice/agent.h"

#include <gtest/gtest.h>

namespace ovist_webrtc::ice {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Starting 1000 s past the clock's epoch keeps the test's instants apart from a
// default-constructed Instant. Every time below is an offset from this one.
const Instant t0 = Instant{} + 1000s;
const auto kLocal = SocketAddress::v4({10, 0, 0, 1}, 5000);
const auto kRemote = SocketAddress::v4({10, 0, 0, 2}, 6000);
// Each password signs the requests sent to its owner and the owner's answers to them. So the agent
// verifies incoming checks with kLocalPwd and signs its replies with it, while kRemotePwd covers
// the agent's own checks and what the viewer answers.
constexpr std::string_view kLocalPwd = "localpassword0123456789";
constexpr std::string_view kRemotePwd = "viewerpassword012345678";
constexpr std::uint64_t kTieBreaker = 1000;

// An agent that knows the viewer's credentials and has one local candidate but no remote one. It
// therefore has no pair to check until a test calls add_remote or a request arrives.
struct Fixture {
  Agent agent{"LOCL", std::string(kLocalPwd), kTieBreaker, t0};
  Fixture() {
    agent.set_remote_credentials("VIEW", std::string(kRemotePwd));
    EXPECT_TRUE(agent.add_local(*host_candidate(kLocal, "udp")));
  }
  // Empties the agent's send queue. Tests call it right after a request to discard the answer, so
  // that a count taken later covers only the agent's own checks.
  std::vector<Transmit> drain() {
    std::vector<Transmit> out;
    while (auto t = agent.poll_transmit()) out.push_back(std::move(*t));
    return out;
  }
  // Time reaches the agent as an argument, here and in handle_stun, so a test covers 30 s of
  // protocol without waiting.
  std::vector<Transmit> at(Instant now) {
    agent.handle_timeout(now);
    return drain();
  }
};

// The defaults describe a check the agent accepts, and a test changes just the field it is about.
// An empty optional leaves its attribute out of the message; an empty key leaves out
// MESSAGE-INTEGRITY.
struct Check {
  // The receiver's ufrag comes first, so a check to the agent reads LOCL:VIEW and the agent's own
  // checks read VIEW:LOCL.
  std::string username = "LOCL:VIEW";
  std::optional<std::string> key = std::string(kLocalPwd);
  bool priority = true;
  bool use_candidate = false;
  // The agent starts out controlled, so a viewer that claims the controlling role causes no
  // conflict, and the value 5 is not weighed against kTieBreaker.
  std::optional<std::uint64_t> controlling = 5;
  std::optional<std::uint64_t> controlled;
};

template <class Edit>
Check with(Edit edit) {
  Check c;
  edit(c);
  return c;
}

// Requests share the transaction id 01 01 ... 01 unless a test passes another.
Bytes request(const Check& c, std::uint8_t id = 1) {
  stun::TransactionId tid{};
  tid.fill(id);
  stun::Builder b(stun::kBindingRequest, tid);
  b.add_text(stun::attribute::kUsername, c.username);
  if (c.priority) b.add_u32(stun::attribute::kPriority, 1853824767);
  if (c.controlling) b.add_u64(stun::attribute::kIceControlling, *c.controlling);
  if (c.controlled) b.add_u64(stun::attribute::kIceControlled, *c.controlled);
  if (c.use_candidate) b.add_flag(stun::attribute::kUseCandidate);
  // MESSAGE-INTEGRITY covers the bytes in front of it, so it has to follow all the attributes
  // above. FINGERPRINT comes after it because it must be the last attribute.
  if (c.key) b.add_integrity(*c.key);
  return b.add_fingerprint().finish();
}

// The viewer's answer to one of the agent's checks.
Bytes answer(const Transmit& check, std::string_view key = kRemotePwd, std::optional<std::uint16_t> error = std::nullopt) {
  // The answer has to repeat the check's transaction id, which the agent chose, so it can only be
  // read out of the datagram.
  const auto m = stun::parse(check.bytes);
  EXPECT_TRUE(m);
  stun::Builder b(error ? stun::kBindingError : stun::kBindingSuccess, m->header.transaction_id);
  // A success reports the address the check was sent from, as the viewer would see it; an error
  // carries its code and no address.
  if (error) b.add_error_code(*error, "Role Conflict");
  else b.add_xor_address(check.source);
  return b.add_integrity(key).add_fingerprint().finish();
}

// EXPECT_TRUE does not leave the function, so the fallback to an empty Message avoids
// dereferencing an empty optional. The caller's own expectations then fail as well.
stun::Message read(const Transmit& t) {
  auto m = stun::parse(t.bytes);
  EXPECT_TRUE(m);
  return m.value_or(stun::Message{});
}

TEST(IceAgent, AnswersAValidCheckWithTheMappedAddress) {
  Fixture f;
  ASSERT_TRUE(f.agent.handle_stun(t0, kRemote, kLocal, request(Check{})));
  const auto out = f.drain();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].source, kLocal);
  EXPECT_EQ(out[0].destination, kRemote);
  const auto m = read(out[0]);
  EXPECT_EQ(m.header.type, stun::kBindingSuccess);
  // The mapped address is the viewer's own address as the agent saw it, not the agent's.
  EXPECT_EQ(m.xor_mapped_address, kRemote);
  EXPECT_TRUE(stun::integrity_matches(m, kLocalPwd));
  EXPECT_TRUE(stun::fingerprint_matches(m));
  // One valid check is enough for the address to count as checked, before any check of the agent's
  // own has been answered.
  EXPECT_TRUE(f.agent.checked(kRemote));
}

TEST(IceAgent, ChecksWithoutValidIntegrityOrForAnotherUfragGetNoAnswer) {
  Bytes tampered = request(Check{});
  // The fingerprint's value is the last four bytes. Flipping a bit there leaves the integrity
  // intact, so the FINGERPRINT test alone can refuse this message.
  tampered[tampered.size() - 1] ^= 1;  // the fingerprint
  struct Case {
    const char* what;
    Bytes bytes;
    SocketAddress to;
    std::string error;
  };
  // A row differs from an accepted check in one respect, so the expected text shows which rule
  // refused it. LOCLX:VIEW would get through a comparison that only looked at the first four
  // characters.
  const std::vector<Case> cases{
      {"no MESSAGE-INTEGRITY", request(with([](Check& c) { c.key.reset(); })), kLocal, "the STUN message has no valid MESSAGE-INTEGRITY"},
      {"the viewer's own password", request(with([](Check& c) { c.key = std::string(kRemotePwd); })), kLocal,
       "the STUN message has no valid MESSAGE-INTEGRITY"},
      {"another ufrag", request(with([](Check& c) { c.username = "OTHR:VIEW"; })), kLocal, "the STUN request names another ufrag"},
      {"a ufrag that only starts the same", request(with([](Check& c) { c.username = "LOCLX:VIEW"; })), kLocal, "the STUN request names another ufrag"},
      {"a bad FINGERPRINT", tampered, kLocal, "the STUN message's FINGERPRINT does not match it"},
      {"no PRIORITY", request(with([](Check& c) { c.priority = false; })), kLocal, "the STUN request has no PRIORITY"},
      {"an address this side did not offer", request(Check{}), SocketAddress::v4({10, 0, 0, 1}, 5001),
       "the datagram arrived at an address this connection does not offer"},
      {"not STUN at all", Bytes{0, 1, 0, 0}, kLocal, "the STUN message does not parse"},
  };
  for (const auto& c : cases) {
    // A fresh agent for each row, so that nothing one message did can affect the verdict on the
    // next.
    Fixture f;
    const auto r = f.agent.handle_stun(t0, kRemote, c.to, c.bytes);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().message, c.error) << c.what;
    // A refused message must leave no trace: no datagram goes back, not even an error response,
    // and the sender's address does not become checked.
    EXPECT_TRUE(f.drain().empty()) << c.what;
    EXPECT_FALSE(f.agent.checked(kRemote)) << c.what;
  }
}

TEST(IceAgent, RoleConflictsGoToTheLargerTieBreaker) {
  {
    Fixture f;  // the viewer is controlled too, with a smaller tie-breaker: 487, and the agent stays controlled
    ASSERT_TRUE(f.agent.handle_stun(t0, kRemote, kLocal, request(with([](Check& c) { c.controlling.reset(); c.controlled = 500; }))));
    const auto out = f.drain();
    ASSERT_EQ(out.size(), 1u);
    const auto m = read(out[0]);
    EXPECT_EQ(m.header.type, stun::kBindingError);
    EXPECT_EQ(m.error_code, 487);
    EXPECT_TRUE(stun::integrity_matches(m, kLocalPwd));
    EXPECT_FALSE(f.agent.controlling());
  }
  {
    Fixture f;  // a larger tie-breaker: the agent takes the controlling role and answers
    ASSERT_TRUE(f.agent.handle_stun(t0, kRemote, kLocal, request(with([](Check& c) { c.controlling.reset(); c.controlled = 2000; }))));
    const auto out = f.drain();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(read(out[0]).header.type, stun::kBindingSuccess);
    EXPECT_TRUE(f.agent.controlling());
    const auto checks = f.at(t0 + 1ms);
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(read(checks[0]).ice_controlling, kTieBreaker);
  }
  {
    Fixture f;  // the viewer answers the agent's check with 487: the agent switches and checks again
    f.agent.add_remote(*parse_candidate("candidate:1 1 udp 2130706431 10.0.0.2 6000 typ host"));
    const auto first = f.at(t0);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(read(first[0]).ice_controlled, kTieBreaker);
    // The 487 is signed with the viewer's password and matches a pending transaction, so
    // handle_stun reports success: a role conflict is a normal outcome, not a refused message.
    ASSERT_TRUE(f.agent.handle_stun(t0 + 5ms, kRemote, kLocal, answer(first[0], kRemotePwd, 487)));
    EXPECT_TRUE(f.agent.controlling());
    // 60 ms is past the 50 ms between checks but well short of the 500 ms after which an
    // unanswered check is repeated. What goes out here is thus a new check caused by the role
    // change.
    const auto again = f.at(t0 + 60ms);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(read(again[0]).ice_controlling, kTieBreaker);
  }
}

TEST(IceAgent, TakesThePairTheViewerNominates) {
  Fixture f;
  ASSERT_TRUE(f.agent.handle_stun(t0, kRemote, kLocal, request(with([](Check& c) { c.use_candidate = true; }))));
  f.drain();
  // Being nominated is not enough. The agent has answered the viewer's check but has not yet seen
  // one of its own succeed on this pair.
  EXPECT_FALSE(f.agent.selected());
  // The triggered check to the viewer; once it succeeds, the nominated pair is the selected one.
  const auto checks = f.at(t0 + 1ms);
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].destination, kRemote);
  const auto m = read(checks[0]);
  EXPECT_EQ(m.username, "VIEW:LOCL");
  EXPECT_TRUE(stun::integrity_matches(m, kRemotePwd));
  EXPECT_TRUE(stun::fingerprint_matches(m));
  // Nominating belongs to the controlling side, and the agent is controlled here.
  EXPECT_FALSE(m.use_candidate);
  // PRIORITY announces what the candidate would be worth if the viewer learned of it from this
  // check, hence the peer-reflexive kind although the local candidate is a host one.
  EXPECT_EQ(m.priority, candidate_priority(CandidateKind::peer_reflexive, 65535));
  ASSERT_TRUE(f.agent.handle_stun(t0 + 2ms, kRemote, kLocal, answer(checks[0])));
  ASSERT_TRUE(f.agent.selected());
  EXPECT_EQ(f.agent.selected()->local, kLocal);
  EXPECT_EQ(f.agent.selected()->remote, kRemote);
  std::vector<State> states;
  while (auto s = f.agent.poll_state()) states.push_back(*s);
  // State changes are queued rather than overwritten, so both steps come out in order even though
  // nobody polled in between.
  EXPECT_EQ(states, (std::vector<State>{State::checking, State::connected}));
}

TEST(IceAgent, AnswersThatDoNotHoldUpLeaveThePairUnchecked) {
  // The answer is a function because it depends on the transaction id of a check that exists only
  // once the loop body runs. An empty error means that the return value is not looked at, just the
  // missing selection.
  struct Case {
    const char* what;
    std::function<Bytes(const Transmit&)> answer;
    SocketAddress from;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases{
      {"signed with the wrong password", [](const Transmit& t) { return answer(t, kLocalPwd); }, kRemote,
       "the STUN message has no valid MESSAGE-INTEGRITY"},
      {"for another transaction", [](const Transmit&) { return Bytes(answer(Transmit{kLocal, kRemote, request(Check{})})); },
       kRemote, "the STUN response answers no request of this connection"},
      {"from another address", [](const Transmit& t) { return answer(t); }, SocketAddress::v4({10, 0, 0, 3}, 6000),
       std::nullopt},
  };
  for (const auto& c : cases) {
    Fixture f;
    // The pair is nominated up front, so a valid answer would select it at once and the final
    // expectation really depends on the answer being bad.
    ASSERT_TRUE(f.agent.handle_stun(t0, kRemote, kLocal, request(with([](Check& k) { k.use_candidate = true; }))));
    f.drain();
    const auto checks = f.at(t0 + 1ms);
    ASSERT_EQ(checks.size(), 1u);
    const auto r = f.agent.handle_stun(t0 + 2ms, c.from, kLocal, c.answer(checks[0]));
    if (c.error) {
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error().message, *c.error) << c.what;
    }
    EXPECT_FALSE(f.agent.selected()) << c.what;
  }
}

TEST(IceAgent, AChecksRequestFromAnUnknownAddressMakesAPeerReflexivePair) {
  Fixture f;
  f.agent.add_remote(*parse_candidate("candidate:1 1 udp 2130706431 10.0.0.2 6000 typ host"));
  const auto prflx = SocketAddress::v4({192, 0, 2, 50}, 7000);
  ASSERT_TRUE(f.agent.handle_stun(t0, prflx, kLocal, request(Check{})));
  f.drain();
  // The triggered check goes first, to the address the request came from.
  const auto checks = f.at(t0);
  // Two pairs are waiting at t0 but one check goes out: checks are spaced 50 ms apart, and the
  // known candidate gets its turn at t0 + 50ms.
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].destination, prflx);
  const auto next = f.at(t0 + 50ms);
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].destination, kRemote);
}

TEST(IceAgent, AnUnansweredCheckIsSentSevenTimesThenGivenUp) {
  Fixture f;
  f.agent.add_remote(*parse_candidate("candidate:1 1 udp 2130706431 10.0.0.2 6000 typ host"));
  std::vector<long> sent_at;
  for (auto t = t0; t <= t0 + 20s; t += 10ms)
    for (const auto& tx : f.at(t)) {
      EXPECT_EQ(tx.destination, kRemote);
      sent_at.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(t - t0).count());
    }
  // The gaps are 500, 1000 and 2000 ms and then stay at 2000 ms. The loop runs on to 20 s to show
  // that no eighth check follows the one at 9500 ms.
  EXPECT_EQ(sent_at, (std::vector<long>{0, 500, 1500, 3500, 5500, 7500, 9500}));
  // Giving up on the only pair does not fail the agent, since the viewer may still send a check of
  // its own.
  EXPECT_EQ(f.agent.state(), State::checking);
  // 30 s without any sign of the viewer: failed, and nothing more is asked of the timer.
  f.at(t0 + 30s);
  EXPECT_EQ(f.agent.state(), State::failed);
  EXPECT_FALSE(f.agent.deadline());
}

TEST(IceAgent, ConsentIsKeptOnTheSelectedPairAndLostAfter30Seconds) {
  Fixture f;
  ASSERT_TRUE(f.agent.handle_stun(t0, kRemote, kLocal, request(with([](Check& c) { c.use_candidate = true; }))));
  f.drain();
  const auto checks = f.at(t0 + 1ms);
  ASSERT_TRUE(f.agent.handle_stun(t0 + 2ms, kRemote, kLocal, answer(checks[0])));
  ASSERT_EQ(f.agent.state(), State::connected);

  // Answered consent requests keep it connected.
  std::vector<Instant> requests;
  // The walk goes in steps of 100 ms and a request is answered at the instant it is sent, so
  // consent is renewed at exactly the times recorded.
  auto t = t0 + 2ms;
  for (; t <= t0 + 20s; t += 100ms)
    for (const auto& tx : f.at(t)) {
      requests.push_back(t);
      ASSERT_TRUE(f.agent.handle_stun(t, kRemote, kLocal, answer(tx)));
    }
  // With gaps of at most 6.1 s, requests fall no later than 6.1, 12.2 and 18.3 s after connecting,
  // so 20 s always holds three.
  ASSERT_GE(requests.size(), 3u);
  for (std::size_t i = 1; i < requests.size(); ++i) {
    EXPECT_GE(requests[i] - requests[i - 1], 4s);
    // A request that falls due between two steps is seen at the next one, which accounts for the
    // extra 100 ms.
    EXPECT_LE(requests[i] - requests[i - 1], 6s + 100ms);
  }
  EXPECT_EQ(f.agent.state(), State::connected);

  // Unanswered ones: disconnected after 8 s, failed at 30 s.
  const Instant last = requests.back();
  for (; t <= last + 31s; t += 100ms) {
    f.at(t);
    if (t - last <= 8s) {
      EXPECT_EQ(f.agent.state(), State::connected);
    } else if (t - last > 8s + 100ms && t - last < 30s) {
      EXPECT_EQ(f.agent.state(), State::disconnected);
    }
  }
  EXPECT_EQ(f.agent.state(), State::failed);
  EXPECT_FALSE(f.agent.selected());
}

}  // namespace
}  // namespace ovist_webrtc::ice
