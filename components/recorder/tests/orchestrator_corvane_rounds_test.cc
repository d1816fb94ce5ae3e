// Round statistics for recorded matches on a real library: the lookup's attempts against the
// stand-in Corvane service, and what the orchestrator does with the rounds (the match's server
// statistics, the clips' round labels and the vision kill calibration).
#include <gtest/gtest.h>

#include "corvane_support.h"
#include "events/kill_calibration.h"
#include "orchestrator_state_support.h"
#include "protocol/games/kill_calibration.h"
#include "recorder/library/clips.h"
#include "orchestrator_seams.h"
#include "recorder/door/answers.h"

namespace ovist_recorder::testing {
namespace {

using namespace std::chrono_literals;
namespace games = ovist_protocol::games;
namespace oc = orch::corvane_rounds;
namespace svc = ::ovist_recorder::corvane;
using svc::testing::ServiceRig;
using svc::testing::StandInCorvane;
using Route = StandInCorvane::Route;

constexpr std::int64_t kRoundsSecond = 1'000'000;
constexpr std::int64_t kWall = 1'700'000'000'000;

// A session clock that stands still.
class StillClock final : public ovist_events::engine::MediaClock {
 public:
  explicit StillClock(std::int64_t at) : at_(at) {}
  MediaTime media_time(ovist_events::engine::Instant) const override { return MediaTime{at_}; }

 private:
  std::int64_t at_;
};

games::CorvaneRound round(std::string id, std::int64_t start_ms, std::int64_t end_ms, std::uint32_t kills) {
  games::CorvaneRound r;
  r.round_id = std::move(id);
  r.tournament_id = "t-1";
  r.started_at = start_ms;
  r.ended_at = end_ms;
  r.map_variant = "Tollrun Flats";
  r.mode = "Duos";
  r.round_won = true;
  r.kills = kills;
  return r;
}

class CorvaneRoundsTest : public StateTest {
 protected:
  SessionId session_with_match(std::int64_t start, std::int64_t end) {
    auto id = SessionId::generate();
    auto row = new_session(id);
    row.game = games::GameRef{ovist_protocol::GameId{"g"}, "Game"};
    ok(library::sessions::insert_session(lib(), std::move(row)));
    games::MatchSummary m;
    m.range = pl::MediaRange{MediaTime{start}, MediaTime{end}};
    ok(library::sessions::set_matches(lib(), id, {m}));
    return id;
  }
  std::vector<games::MatchSummary> matches(const SessionId& session) {
    auto got = ok(library::sessions::get_session(lib(), session));
    return got ? got->matches : std::vector<games::MatchSummary>{};
  }
  void vision_kill(const SessionId& session, std::int64_t at, float confidence) {
    games::GameEvent e{session, MediaTime{at}, ovist_protocol::GameId{"g"}, games::GameEventKind{games::Kill{1, false, "X"}},
                       games::GameEventSource::vision, confidence};
    ok(library::sessions::insert_game_event(lib(), e));
  }
  void attach(const SessionId& session, std::int64_t match_start, std::vector<games::CorvaneRound> rounds) {
    wait(oc::attach_rounds(
        state(), state(), state(),
        orch::messages::RoundsFound{session, MediaTime{match_start}, std::move(rounds), kWall, MediaTime{0}}));
  }
  std::string meta(const std::string& key) { return one("SELECT value FROM meta WHERE key = '" + key + "'"); }
};

// With the anchor at media 0 = kWall, round n covers media [100 s + 100 s·(n−1), +90 s].
std::vector<games::CorvaneRound> three_rounds() {
  return {round("r-1", kWall + 100'000, kWall + 190'000, 1), round("r-2", kWall + 200'000, kWall + 290'000, 2),
          round("r-3", kWall + 300'000, kWall + 390'000, 0)};
}

TEST_F(CorvaneRoundsTest, RoundsAreAttachedOnceLabelTheClipsAndFeedTheCalibration) {
  const auto session = session_with_match(100 * kRoundsSecond, 400 * kRoundsSecond);
  auto over_round_two = make_clip(session);
  over_round_two.range = pl::MediaRange{MediaTime{210 * kRoundsSecond}, MediaTime{230 * kRoundsSecond}};
  over_round_two.tags = {"Round 2"};
  ok(library::clips::insert_clip(lib(), over_round_two));
  auto outside = make_clip(session);
  outside.range = pl::MediaRange{MediaTime{10 * kRoundsSecond}, MediaTime{20 * kRoundsSecond}};
  ok(library::clips::insert_clip(lib(), outside));
  for (int i = 0; i < 8; ++i) vision_kill(session, 210 * kRoundsSecond + i * kRoundsSecond, i < 2 ? 0.9F : 0.2F);
  (void)published();

  CapturedLog log;
  attach(session, 100 * kRoundsSecond, three_rounds());
  const auto got = matches(session);
  ASSERT_EQ(got.size(), 1u);
  ASSERT_TRUE(got[0].server);
  EXPECT_EQ(got[0].server->source, games::StudioKind::corvane);
  ASSERT_EQ(got[0].server->rounds.size(), 3u);
  EXPECT_EQ(got[0].server->rounds[1].map, "Tollrun Flats");
  EXPECT_EQ(log.matching({"INFO", "ovist_recorder::orchestrator::corvane", "match rounds attached from Corvane",
                          "rounds=3"}).size(), 1u);

  // The clip over round 2 keeps its one "Round 2" and gains the map and the result; the other
  // is left alone.
  const auto events = published();
  std::vector<pl::Clip> updated;
  for (const auto& e : events)
    if (const auto* u = e.get<st::DaemonEvent::ClipUpdated>()) updated.push_back(u->clip);
  ASSERT_EQ(updated.size(), 1u);
  EXPECT_EQ(updated[0].id, over_round_two.id);
  EXPECT_EQ(updated[0].tags, (std::vector<std::string>{"Round 2", "Tollrun Flats", "Won"}));
  EXPECT_EQ(ok(library::clips::get_clip(lib(), outside.id))->clip.tags, std::vector<std::string>{});
  EXPECT_EQ(tags(events).front(), "sessionUpdated");

  // The kills of the rounds went into the game's calibration, which is stored.
  ASSERT_TRUE(state().kill_calibrations.contains("g"));
  EXPECT_FALSE(state().kill_calibrations.at("g").samples.empty());
  const auto stored = games::read_calibrations(meta("event_calibration"));
  ASSERT_TRUE(stored) << meta("event_calibration");
  EXPECT_EQ(*stored, state().kill_calibrations);

  // A second report for the match, or one for a session that is gone, changes nothing.
  CapturedLog quiet;
  attach(session, 100 * kRoundsSecond, three_rounds());
  attach(SessionId::generate(), 100 * kRoundsSecond, three_rounds());
  EXPECT_TRUE(published().empty());
  EXPECT_TRUE(quiet.lines().empty());
}

// The calibration line names the threshold a match brought about; a match that takes the
// threshold away logs the line without one. The game had eight rounds in which only the sure detection
// (0.5) was the kill; the match's one round counted as many kills as vision saw, all unsure (0.1).
TEST_F(CorvaneRoundsTest, TheCalibrationLineNamesTheNewThresholdAndNoneWhenTheThresholdIsLost) {
  struct Case {
    std::size_t earlier_rounds;
    std::uint32_t kills;
    float confidence;
    std::optional<float> threshold;
  };
  for (const Case c : {Case{7, 1, 0.5F, 0.5F}, Case{8, 10, 0.1F, std::nullopt}}) {
    SCOPED_TRACE(c.earlier_rounds);
    auto& calibration = state().kill_calibrations["g"];
    calibration = games::KillCalibration{};
    ovist_events::kill_calibration::add_samples(
        calibration, std::vector<games::KillSample>(c.earlier_rounds, games::KillSample{{0.5F, 0.1F}, 1}));
    const auto before = ovist_events::kill_calibration::calibrate(calibration);
    const auto session = session_with_match(100 * kRoundsSecond, 400 * kRoundsSecond);
    if (c.kills == 1) {
      vision_kill(session, 110 * kRoundsSecond, 0.5F);
      vision_kill(session, 120 * kRoundsSecond, 0.1F);
    } else {
      for (std::uint32_t i = 0; i < c.kills; ++i) vision_kill(session, (110 + i) * kRoundsSecond, 0.1F);
    }

    CapturedLog log;
    attach(session, 100 * kRoundsSecond, {round("r-1", kWall + 100'000, kWall + 190'000, c.kills)});
    EXPECT_EQ(ovist_events::kill_calibration::calibrate(state().kill_calibrations.at("g")), c.threshold);
    EXPECT_NE(before, c.threshold);
    const auto lines = log.with("vision kill threshold calibrated");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("game=g"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].find("threshold=") != std::string::npos, c.threshold.has_value()) << lines[0];
    if (c.threshold) {
      EXPECT_NE(lines[0].find("threshold=0.5"), std::string::npos) << lines[0];
    }
  }
}

class CorvaneLookupTest : public CorvaneRoundsTest {
 protected:
  void SetUp() override {
    CorvaneRoundsTest::SetUp();
    // Far from its expiry: neither a game start nor an attempt renews it.
    rig_.emplace(rt_, svc::LoadedEntries{std::nullopt, linked(ovist_protocol::now_ms().value + 9 * 3'600'000)},
                 ovist_protocol::now_ms().value);
  }
  static svc::StoredLink linked(std::int64_t expires_at) {
    svc::StoredLink link;
    link.token = ovist_corvane::CorvaneToken{"access-1", expires_at, std::nullopt};
    return link;
  }
  oc::RoundsContext context(std::vector<std::chrono::milliseconds> delays = {1ms}) {
    ovist_events::pack::RawCorvaneRounds rules{{{"Tollrun", "Tollrun Flats"}}, {{"Duo", "Duos"}}};
    return oc::rounds_context(rig_->service, rules, std::make_shared<StillClock>(1000 * kRoundsSecond),
                              oc::Delays(delays.begin(), delays.end()));
  }
  // A lookup for a match that ended at media 1000 s, now on the wall clock; waits for its end.
  void look_up(const SessionId& session, const oc::RoundsContext& ctx) {
    games::MatchSummary summary;
    summary.range = pl::MediaRange{MediaTime{400 * kRoundsSecond}, MediaTime{1000 * kRoundsSecond}};
    auto task = oc::start_rounds(rt_.executor(), ctx, session, summary, state().inbox);
    wait(task.join());
  }

  std::optional<ServiceRig> rig_;
};

TEST_F(CorvaneLookupTest, TheRoundsOfTheTournamentOverTheMatchGetTheirPackNamesAndAreAttached) {
  const auto session = session_with_match(400 * kRoundsSecond, 1000 * kRoundsSecond);
  CapturedLog log;
  look_up(session, context());
  ASSERT_TRUE(pump([&] { return matches(session)[0].server.has_value(); }));
  const auto server = *matches(session)[0].server;
  ASSERT_EQ(server.rounds.size(), 2u);
  EXPECT_EQ(server.rounds[0].map, "Tollrun Flats");
  EXPECT_EQ(server.rounds[0].mode, "Duos");
  EXPECT_EQ(log.with("match rounds attached from Corvane").size(), 1u);
  EXPECT_TRUE(log.with("Corvane has no rounds for the match").empty());
}

TEST_F(CorvaneLookupTest, UnlinkedOrSwitchedOffTheLookupEndsQuietly) {
  const auto session = session_with_match(400 * kRoundsSecond, 1000 * kRoundsSecond);
  CapturedLog log("debug");
  ASSERT_TRUE(rig_->run(rig_->service->unlink()));
  look_up(session, context({1ms, 1ms}));
  EXPECT_EQ(rig_->corvane.count(Route::rounds), 0u);
  EXPECT_TRUE(log.with("ovist_recorder::orchestrator::corvane").empty()) << ::testing::PrintToString(log.lines());
}

TEST_F(CorvaneLookupTest, ATokenRefusedTwiceRenewsOnceAndTriesAgainLater) {
  const auto session = session_with_match(400 * kRoundsSecond, 1000 * kRoundsSecond);
  if (auto started = rig_->service->set_game_running(true)) wait(started->join());
  rig_->corvane.script(Route::rounds, StandInCorvane::Reply{401, "{}"});
  CapturedLog log("debug");
  look_up(session, context({1ms}));
  EXPECT_EQ(rig_->corvane.count(Route::token), 1u);
  EXPECT_EQ(rig_->corvane.count(Route::rounds), 2u);
  EXPECT_EQ(log.matching({"DEBUG", "Corvane rounds not read yet", "Corvane refused the token (HTTP 401)"}).size(), 1u);
  EXPECT_EQ(log.with("Corvane has no rounds for the match").size(), 1u);
}

TEST_F(CorvaneLookupTest, ASignInCloseToItsExpiryIsRenewedFirstAndARenewalWaitsForTheGame) {
  for (const auto left : {9min, 11min}) {
    // The game starts 10 h before the expiry (no renewal then) and has run until `left` remains.
    ServiceRig rig(rt_, svc::LoadedEntries{std::nullopt, linked(kWall + std::chrono::milliseconds(10h).count())}, kWall);
    if (auto started = rig.service->set_game_running(true)) wait(started->join());
    rig.clock->advance(std::chrono::duration_cast<std::chrono::milliseconds>(10h - left));
    auto got = wait(oc::attempt(*rig.service));
    EXPECT_TRUE(got) << (got ? "" : got.error().message());
    EXPECT_EQ(rig.corvane.count(Route::token), left == 9min ? 1u : 0u);
  }

  // Without the game the renewal waits for its next start, then the attempt runs again.
  ServiceRig rig(rt_, svc::LoadedEntries{std::nullopt, linked(kWall)}, kWall);
  auto first = wait(oc::attempt(*rig.service));
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message(), "the Corvane sign-in renews next time the game runs");
  const auto session = session_with_match(400 * kRoundsSecond, 1000 * kRoundsSecond);
  CapturedLog log;
  games::MatchSummary summary;
  summary.range = pl::MediaRange{MediaTime{400 * kRoundsSecond}, MediaTime{1000 * kRoundsSecond}};
  ovist_events::pack::RawCorvaneRounds rules;
  auto task = oc::start_rounds(rt_.executor(),
                               oc::rounds_context(rig.service, rules, std::make_shared<StillClock>(1000 * kRoundsSecond),
                                                  oc::Delays{std::chrono::milliseconds(1)}),
                               session, summary, state().inbox);
  ASSERT_TRUE(ovist_runtime::testing::wait_until(
      [&] { return !log.with("Corvane rounds wait for the game's next start").empty(); }, 1ms));
  (void)rig.service->set_game_running(true);
  wait(task.join());
  EXPECT_EQ(rig.corvane.count(Route::rounds), 1u);
}

// An unlink the store refuses is answered `unavailable` with the store's text; a later one succeeds.
TEST(CorvaneLinkCommand, AnUnlinkTheStoreRefusesIsUnavailableAndALaterOneSucceeds) {
  svc::LoadedEntries loaded;
  loaded.link = svc::StoredLink{};
  loaded.link->token.expires_at = kWall + 3'600'000;
  ServiceRig rig(loaded, kWall);
  const auto unlink = [&] {
    auto [unused_tx, unused_rx] = ovist_runtime::mpsc::channel<orch::OrchestratorMessage>(1);
    door::Answerers answerers{.orchestrator = orch::OrchestratorHandle(std::move(unused_tx)), .corvane = rig.service};
    return rig.run(door::answers::answer_as<door::answers::Answerer::corvane>(answerers, door::Caller::local,
                                                                              ovist_protocol::api::commands::UnlinkCorvane{}));
  };
  rig.store->failing_ = true;
  const auto refused = unlink();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_api_error().message, "the credential store failed: locked");
  EXPECT_EQ(refused.error().to_api_error().code, ovist_protocol::api::ErrorCode::unavailable);
  rig.store->failing_ = false;
  const auto done = unlink();
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(ovist_protocol::json::to_json(*done), R"({"type":"corvaneLink","link":{"type":"unlinked"}})");
}

TEST(CorvaneAccessError, TextsOfTheFiveVariants) {
  using E = oc::CorvaneAccessError;
  EXPECT_EQ(E{E::SwitchedOff{}}.message(), "Corvane linking is switched off");
  EXPECT_EQ(E{E::NotLinked{}}.message(), "no Corvane account is linked on this PC");
  EXPECT_EQ(E{E::CannotRenew{ovist_protocol::status::CorvaneLinkError::offline}}.message(),
            "the Corvane sign-in can't be renewed: Offline");
  EXPECT_EQ(E{E::RenewsWithGame{}}.message(), "the Corvane sign-in renews next time the game runs");
  EXPECT_EQ(E{ovist_corvane::CorvaneClientError::token_refused(403)}.message(), "Corvane refused the token (HTTP 403)");
}

}  // namespace
}  // namespace ovist_recorder::testing
