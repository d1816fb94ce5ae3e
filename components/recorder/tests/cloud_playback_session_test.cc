// Session control of a direct playback, all of it against a fake peer and the stand-in cloud on
// a clock the test moves: the wait for the channel, the sending and its final report, the relay
// on request, the drop and the wait after it, stops from every side.
#include "recorder/cloud/playback/session.h"

#include <gtest/gtest.h>

#include "cloud_commands_support.h"
#include "playback_support.h"
#include "protocol/json.h"
#include "support/captured_log.h"

namespace ovist_recorder::testing {
namespace {

namespace api = ovist_protocol::api;
namespace cmd = ovist_protocol::api::commands;
using ovist_protocol::PlaybackId;
using pd::ChannelState;
using namespace std::chrono_literals;

// Times here are in microseconds, so the five segments start at 0, 2, 4, 6 and 8 s and together
// fill the 10 s window the tests ask for.
constexpr std::int64_t kOneSecond = 1'000'000;
constexpr std::size_t kPieceBytes = 200'000;  // four messages of file bytes
constexpr std::size_t kPieces = 5;

class DirectSession : public PlaybackTest {
 protected:
  void SetUp() override {
    PlaybackTest::SetUp();
    std::vector<Segment> segments;
    for (std::size_t i = 0; i < kPieces; ++i)
      segments.push_back({static_cast<std::int64_t>(i) * 2 * kOneSecond, 2 * kOneSecond, kPieceBytes});
    session_ = session_with(segments);
  }

  // What one case's script works with.
  struct Run {
    // Run holds references to locals of one pass through the case loop, so a script must not keep
    // it, or anything taken from it, beyond its own call.
    DirectSession& test;
    FakePeer& peer;
    ManualClock& clock;
    const ovist_runtime::testing::CapturedLog& log;
    PlaybackId id;

    // A failed ASSERT returns from this helper only. The script that called it runs on, so one
    // fault may show up as several failures further down.
    void send(api::Command c) { ASSERT_TRUE(test.command(std::move(c))); }
    // The number is the index of the first piece wanted by relay. The pieces from there to the
    // last are expected: from 3 of five gives 3 and 4.
    void relay(std::uint32_t from) { send(api::Command(cmd::RelayPlayback{id, from})); }
    void candidate(std::string line) { send(api::Command(cmd::PlaybackSignal{id, std::move(line)})); }
    void stop() { send(api::Command(cmd::StopPlayback{id})); }
    // Scripts call this before moving the clock. A sleep that began after an advance would count
    // from the new time, and the wait under test would not run out.
    void waiting() { ASSERT_TRUE(clock.wait_sleepers(1)); }
    ovist_runtime::Executor ex() { return test.rt_.executor(); }
    std::uint64_t running() { return test.handle_->uploads()->playbacks(); }
    // The fault answers one progress report with the given status and is then used up.
    void refuse_reports(unsigned status) {
      test.cloud_.fault(std::string(kPatch), StandInFault{.reply = StandInResponse::api_error(status, "conflict", "done"), .times = 1});
    }
    // The peer opens, takes a piece message and one chunk, then holds the sender back.
    void open_and_hold() {
      peer.open(ex(), 2);
      ASSERT_TRUE(eventually([&] { return peer.writes().size() == 2; }));
    }
    // The log line shows that the session has noticed the drop. The sleeper is awaited after it,
    // so a later advance counts against the wait for the relay.
    void dropped() {
      peer.end(ChannelState::closed);
      ASSERT_TRUE(eventually([&] { return !log.matching({"the direct playback channel dropped", id.to_string()}).empty(); }));
      waiting();
    }
  };

  std::vector<std::uint32_t> relayed(const PlaybackId& id) {
    std::vector<std::uint32_t> out;
    for (const auto& r : cloud_.requests(kComplete))
      if (r.params.at("playback") == id.to_string()) out.push_back(static_cast<std::uint32_t>(std::stoul(r.params.at("seq"))));
    return out;
  }
  std::vector<std::string> bodies(std::string_view route, const PlaybackId& id) {
    std::vector<std::string> out;
    for (const auto& r : cloud_.requests(route))
      if (r.params.at("playback") == id.to_string()) out.push_back(r.body);
    return out;
  }

  ovist_protocol::SessionId session_;
};

TEST_F(DirectSession, TheDirectPathEndsOrMovesToTheRelayAsItsEdgeCasesSay) {
  const std::string no_channel = "WARN ovist_recorder::cloud::playback::direct: no direct channel opened and no relay was asked for";
  const std::string dropped = "INFO ovist_recorder::cloud::playback::direct: the direct playback channel dropped; waiting for the relay";
  const std::string asked = "INFO ovist_recorder::cloud::playback::direct: the viewer asked for the relay";
  // This is compared with the whole request body, so an added field or other spacing would fail
  // the cases that expect it.
  const std::string failed = R"({"reason":"sendFailed"})";
  const std::vector<std::uint32_t> none;
  struct Case {
    std::string name;
    std::function<void(Run&)> script;
    // The exact bodies expected on the failure route. An empty list means that the playback must
    // end without telling the cloud of a failure.
    std::vector<std::string> fails;
    std::vector<std::uint32_t> relayed;
    // One inner list for each expected log line, in order. Its strings must all occur in that
    // line, and a line too many or too few fails the case.
    std::vector<std::vector<std::string>> logs;
    // The progress reports: how many, the last one's `finished`, and whether its count is what
    // the peer was handed.
    std::size_t reports = 0;
    bool finished = false;
    bool counted = true;
    std::vector<std::string> candidates{};
  };
  const std::vector<Case> cases{
      {"the channel never opens",
       [](Run& r) {
         r.waiting();
         r.clock.advance(30s);
       },
       {failed}, none, {{no_channel}}},
      {"a channel closed before it opened leaves only the time limit",
       [](Run& r) {
         r.waiting();
         r.peer.publish(ChannelState::closed);
         // The second sleep shows that the session has taken in the closed channel and gone back
         // to waiting. The 29 s then leave it running and one more second reaches the 30 s limit.
         ASSERT_TRUE(eventually([&] { return r.clock.sleeps().size() >= 2; }));
         r.clock.advance(29s);
         r.waiting();
         EXPECT_EQ(r.running(), 1u);
         r.clock.advance(1s);
       },
       {failed}, none, {{no_channel}}},
      {"candidates go on to the peer and do not extend the wait",
       [](Run& r) {
         r.waiting();
         r.clock.advance(20s);
         r.candidate("candidate:1 1 udp 2122260223 10.0.0.5 50000 typ host");
         ASSERT_TRUE(eventually([&] { return r.peer.candidates().size() == 1; }));
         // The candidate comes 20 s into the wait. Ten more seconds must end it at 30 s; had the
         // candidate restarted the wait, 20 s would still be left.
         ASSERT_TRUE(eventually([&] { return r.clock.sleeps().size() >= 2; }));
         r.waiting();
         r.clock.advance(10s);
       },
       {failed}, none, {{no_channel}}, 0, false, true, {"candidate:1 1 udp 2122260223 10.0.0.5 50000 typ host"}},
      {"a relay request before the channel opens",
       [](Run& r) {
         r.waiting();
         r.relay(3);
       },
       {}, {3, 4}, {{asked, "from=3"}}},
      {"every piece delivered", [](Run& r) { r.peer.open(r.ex()); }, {}, none, {}, 1, true},
      {"a relay request in the middle of a piece",
       [](Run& r) {
         // The hold stops the sender inside piece 0, after its opening message and one of four
         // chunks. Bytes have gone out, so a final report is due although the playback is
         // unfinished.
         r.open_and_hold();
         r.relay(1);
       },
       {}, {1, 2, 3, 4}, {{asked, "from=1"}}, 1, false},
      {"the viewer's stop", [](Run& r) {
         r.open_and_hold();
         // The stopped state ends the playback at once. The closed state used by dropped() starts
         // a wait for a relay request instead.
         r.peer.end(ChannelState::stopped);
       },
       {}, none, {}, 1, false},
      {"a drop, then the relay on request",
       [](Run& r) {
         r.open_and_hold();
         r.dropped();
         // This case lists no candidates, so one that arrives after the drop must not reach the
         // peer.
         r.candidate("candidate:late");
         r.relay(2);
       },
       {}, {2, 3, 4}, {{dropped}, {asked, "from=2"}}, 1, false},
      {"a drop, then no request within the time",
       [](Run& r) {
         r.open_and_hold();
         r.dropped();
         r.clock.advance(30s);
       },
       {failed}, none, {{dropped}}, 1, false},
      {"stopPlayback while waiting for the channel",
       [](Run& r) {
         r.waiting();
         r.stop();
       },
       {}, none, {}},
      {"stopPlayback while waiting after a drop",
       [](Run& r) {
         r.open_and_hold();
         r.dropped();
         r.stop();
       },
       {}, none, {{dropped}}, 1, false},
      {"the cloud refuses a report with 409",
       [](Run& r) {
         r.refuse_reports(409);
         r.peer.open(r.ex(), 1);
         ASSERT_TRUE(eventually([&] { return r.peer.writes().size() == 1; }));
         // The clock moves while the peer holds the sender after one write, so that a progress
         // report falls due with most of the playback unsent. The 1000 writes allowed next exceed
         // the 25 piece messages and chunks, so it is the refusal that cuts the sending short.
         r.clock.advance(10s);
         r.peer.allow(1000);
       },
       {}, none, {{"INFO ovist_recorder::cloud::playback::direct: the cloud stopped the direct playback"}}, 1, false, false},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ovist_runtime::testing::CapturedLog log;
    // A new clock for each case starts the list of sleeps empty, which the scripts that wait for a
    // second sleep rely on.
    auto clock = std::make_shared<ManualClock>(false);
    auto opener = std::make_shared<FakeOpener>();
    auto peer = std::make_shared<FakePeer>("v=0 the answer");
    opener->script(peer);
    make_handle(true, {}, clock, opener);
    // A fault that an earlier case left unused would otherwise hit this one.
    cloud_.clear_faults();
    const auto id = PlaybackId::generate();

    const auto plan = plan_of(serve(id, window(session_, 0, 10 * kOneSecond), "v=0 the offer"));
    ASSERT_EQ(plan.pieces.size(), kPieces);
    EXPECT_EQ(plan.answer, std::optional<std::string>("v=0 the answer"));
    EXPECT_EQ(opener->asked(), (std::vector<std::pair<std::string, std::vector<std::string>>>{
                                   {"v=0 the offer", {"stun:stun.example:3478"}}}));
    EXPECT_EQ(handle_->uploads()->playbacks(), 1u);
    Run run{*this, *peer, *clock, log, id};
    c.script(run);
    // The requests are read after the playback has ended, since a final report or relayed piece
    // could still be on its way before that.
    ASSERT_TRUE(ended(id));

    EXPECT_TRUE(peer->released()) << "the peer is told to end";
    EXPECT_EQ(bodies(kFail, id), c.fails);
    EXPECT_EQ(relayed(id), c.relayed);
    EXPECT_EQ(peer->candidates(), c.candidates);
    const auto reports = bodies(kPatch, id);
    // The count is asserted, not just expected, because reports.back() below needs a report to be
    // there.
    ASSERT_EQ(reports.size(), c.reports) << ::testing::PrintToString(reports);
    if (c.reports > 0) {
      auto last = ovist_protocol::json::from_json<ps::PlaybackProgress>(reports.back());
      ASSERT_TRUE(last);
      EXPECT_EQ(last->finished, c.finished);
      // Bytes still in the peer's queue count as handed over, so a sender held back or cut off
      // must include them in its report.
      const std::uint64_t handed = peer->binary_bytes() + peer->left_in_queue();
      if (c.counted) {
        EXPECT_EQ(last->sent_bytes, handed);
      }
      if (c.finished) {
        // Five pieces of 200,000 bytes make 1,000,000. The text messages around them are not
        // counted.
        EXPECT_EQ(last->sent_bytes, kPieces * kPieceBytes);
      }
      EXPECT_GT(last->sent_bytes, 0u);
    }
    if (c.finished) {
      EXPECT_EQ(peer->write_texts().back(), R"({"type":"end"})");
    }

    std::vector<std::string> lines;
    // Other parts of the recorder log to the same capture, so lines are picked by playback id and
    // by the direct module's name.
    for (const auto& l : log.lines())
      if (l.find(id.to_string()) != std::string::npos && l.find("ovist_recorder::cloud::playback::direct:") != std::string::npos)
        lines.push_back(l);
    ASSERT_EQ(lines.size(), c.logs.size()) << ::testing::PrintToString(lines);
    for (std::size_t i = 0; i < lines.size(); ++i)
      for (const auto& part : c.logs[i]) EXPECT_NE(lines[i].find(part), std::string::npos) << lines[i] << " lacks " << part;
  }
}

// The stop races with the building of the plan. The command must still return its plan, while the
// playback ends with neither a failure report nor an upload.
TEST_F(DirectSession, AStopRightAfterTheRegistrationStillAnswersThePlanAndEndsWithoutAReport) {
  auto opener = std::make_shared<FakeOpener>();
  auto peer = std::make_shared<FakePeer>();
  opener->script(peer);
  auto clock = std::make_shared<ManualClock>(false);
  make_handle(true, {}, clock, opener);
  const auto id = PlaybackId::generate();
  // The stop lands as soon as the id is registered, mostly while the plan is still being built.
  auto held = ovist_runtime::spawn(rt_.executor(), handle_command(handle_, api::Command(cmd::ServePlayback{
                                                                                     id, window(session_, 0, 10 * kOneSecond),
                                                                                     "v=0 offer", {}}),
                                                                         simulated_));
  // Sending a candidate serves as the probe: it returns false until the id is registered. The
  // first success is followed at once by the stop, and returning true ends the polling, so the
  // stop is sent once.
  ASSERT_TRUE(eventually([&] {
    if (handle_->playbacks().send(id, cloud::playback::Candidate{"candidate:early"})) {
      handle_->playbacks().stop(id);
      return true;
    }
    return false;
  }));
  const auto answered = wait(held.join());
  ASSERT_TRUE(answered && *answered) << "the plan is still answered";
  ASSERT_TRUE(ended(id));
  EXPECT_TRUE(peer->released());
  // No other playback ran against this test's cloud, so the routes can be checked as a whole,
  // without a filter by id.
  EXPECT_TRUE(cloud_.requests(kFail).empty());
  EXPECT_TRUE(cloud_.requests(kUpload).empty());
}

}  // namespace
}  // namespace ovist_recorder::testing
