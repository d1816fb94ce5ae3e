// The engine start of a capture, on a real library: its problems in order, no engine without a
// source, the providers' sources after the pack's, the calibrated threshold from 8 samples in force, and
// the player's id for the rank lookups, and an enricher that cannot be made.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>

#include "corvane_support.h"
#include "orchestrator_state_support.h"
#include "recorder/library/sessions.h"
#include "orchestrator_seams.h"
#include "recorder/orchestrator/game_events/provider.h"

namespace ovist_recorder::testing {
namespace {

namespace games = ovist_protocol::games;
namespace pack = ovist_events::pack;
namespace sources = ovist_events::sources;

// Ends at once; tells what it was started for.
class QuickSource final : public sources::EventSource {
 public:
  std::string_view id() const override { return "quick"; }
  sources::GameEventSource source() const override { return sources::GameEventSource::log_file; }
  ovist_runtime::Task<sources::SourceResult> run(ovist_events::engine::ObservationSender,
                                                 ovist_runtime::CancellationToken) override {
    co_return sources::SourceResult{};
  }
};

// One vision kill of confidence 0.5, then ends: kept under a lower threshold, dropped under a higher.
class HalfSureKill final : public sources::EventSource {
 public:
  std::string_view id() const override { return "half-sure"; }
  sources::GameEventSource source() const override { return sources::GameEventSource::vision; }
  ovist_runtime::Task<sources::SourceResult> run(ovist_events::engine::ObservationSender sender,
                                                 ovist_runtime::CancellationToken) override {
    (void)sender.send(std::chrono::steady_clock::now(), ovist_events::engine::observed::Kill{}, 0.5F);
    co_return sources::SourceResult{};
  }
};

// Hands out one source per call and keeps the context of each call, so contexts.size() tells how
// often the start asked for sources. Tests share ownership with the state and read the contexts
// after the start.
class RecordingProvider final : public orch::game_events::EventSourceProvider {
 public:
  using Make = std::function<std::unique_ptr<sources::EventSource>()>;
  // The factory runs anew on each call, since the returned list owns its sources: two engine
  // starts never share one.
  explicit RecordingProvider(Make make = [] { return std::make_unique<QuickSource>(); }) : make_(std::move(make)) {}
  std::vector<std::unique_ptr<sources::EventSource>> sources(const orch::game_events::ProviderContext& context) override {
    contexts.push_back(context);
    std::vector<std::unique_ptr<sources::EventSource>> out;
    out.push_back(make_());
    return out;
  }
  std::vector<orch::game_events::ProviderContext> contexts;

 private:
  Make make_;
};

class EngineStartTest : public StateTest {
 protected:
  // The base set-up comes first because the state is touched right after it. The executor put
  // there is the one of the runtime on which wait() and pump() drive the test.
  void SetUp() override {
    StateTest::SetUp();
    state().executor = rt_.executor();
  }

  // Waits until start_engine has returned and notes the session for later checks. The default
  // argument is evaluated on each call, so two calls without a session start two different ones.
  orch::game_events::EngineStart start(std::shared_ptr<const pack::Pack> p, SessionId session = SessionId::generate()) {
    last_session_ = session;
    return wait(orch::game_events::start_engine(state(), session, game_, std::move(p), nullptr, clock_));
  }
  // Has neither sources nor vision nor enrichment. It is returned non-const so that a test can add
  // just what it needs before start() takes it as const; the id "g" is that of game_.
  static std::shared_ptr<pack::Pack> empty_pack() {
    auto p = std::make_shared<pack::Pack>();
    p->id = "g";
    p->name = "Game";
    return p;
  }
  // Lets the engine tasks end and their `EngineEnded` reach the state.
  void stop_all(std::vector<orch::game_events::EngineStart>& started) {
    // Clearing the list drops the stop handles, and a dropped handle ends its engine just as a
    // sent stop does. With the handles still held, the wait below would run out.
    started.clear();
    EXPECT_TRUE(pump([&] { return state().engines.empty(); }));
  }

  games::GameRef game_{ovist_protocol::GameId{"g"}, "Game"};
  // All starts of one test share this clock, so a provider's context can be checked for holding
  // the very same object.
  std::shared_ptr<const ovist_events::engine::MediaClock> clock_ =
      std::make_shared<orch::capture::ElapsedClock>(std::chrono::steady_clock::now(), 1.0);
  // Set by start(); after several starts it names the latest.
  SessionId last_session_;
};

TEST_F(EngineStartTest, ProblemsComeInOrderAndTheOtherSourcesStillRun) {
  CapturedLog log;
  // With a configured folder there is no Steam search, so the integration is installed within the
  // start itself and its problem is already in the returned result.
  const auto cfg = data_dir() / "cs2-cfg";
  std::filesystem::create_directories(cfg);
  state().config.cs2_cfg_dir = cfg;
  auto p = empty_pack();
  p->sources.cs2_gsi = pack::Cs2Gsi{3999, {}};
  p->vision = pack::VisionSettings{};

  std::vector<orch::game_events::EngineStart> started;
  started.push_back(start(p));
  // Refers into the vector's first element, so it must not be used after the next push_back, which
  // may move the elements.
  const auto& problems = started[0].problems;
  ASSERT_EQ(problems.size(), 2u);
  // The restart problem comes before the vision failure; both indexes below depend on that order.
  EXPECT_EQ(problems[0], (st::Problem{st::Problem::GameRestartNeeded{game_}}));
  const auto* vision = problems[1].get<st::Problem::EventSourceFailed>();
  ASSERT_NE(vision, nullptr);
  EXPECT_EQ(vision->source, "vision");
  EXPECT_FALSE(vision->detail.empty());
  // Vision failed, yet the game integration's source is left, and one source is enough for an
  // engine and its stop handle.
  EXPECT_TRUE(started[0].stop.has_value());
  EXPECT_EQ(state().engines, std::set<SessionId>{last_session_});
  EXPECT_EQ(log.matching({"WARN", "ovist_recorder::orchestrator::events",
                          "game event integration installed; restart the game to enable it"})
                .size(),
            1u);

  // The integration is in place now: a second capture gets its own engine and no restart.
  started.push_back(start(p));
  // The first start left its integration file in the folder, so the restart problem is gone and
  // the vision failure moves up to index 0.
  ASSERT_EQ(started[1].problems.size(), 1u);
  EXPECT_TRUE(started[1].problems[0].is<st::Problem::EventSourceFailed>());
  // The first engine is still counted because its stop handle lives on in the vector.
  EXPECT_EQ(state().engines.size(), 2u);
  // The captured log spans both starts, so a count of one shows that the second start did not
  // repeat the message.
  EXPECT_EQ(log.with("restart the game").size(), 1u);
  stop_all(started);
}

TEST_F(EngineStartTest, WithoutAnySourceNoEngineStarts) {
  struct Case {
    const char* name;
    bool vision;
    std::size_t problems;
  };
  // The cases end alike, without an engine, and differ only in the problems: a source that fails
  // reports one, a source that was not asked for reports none.
  for (const auto& c : {Case{"no source at all", false, 0}, Case{"the only source fails", true, 1}}) {
    SCOPED_TRACE(c.name);
    // Made anew for each pass, so the count below covers one start only.
    CapturedLog log;
    auto p = empty_pack();
    if (c.vision) p->vision = pack::VisionSettings{};
    const auto started = start(p);
    EXPECT_EQ(started.problems.size(), c.problems);
    // Without a stop handle there is no engine to end, which is why this test does without
    // stop_all.
    EXPECT_FALSE(started.stop.has_value());
    EXPECT_TRUE(state().engines.empty());
    EXPECT_EQ(log.matching({"INFO", "no game event source can run", last_session_.to_string(), "g"}).size(), 1u);
  }
}

TEST_F(EngineStartTest, ProvidersAddSourcesSoAPackWithoutSourcesGetsAnEngine) {
  CapturedLog log;
  auto provider = std::make_shared<RecordingProvider>();
  // The pack stays empty, so the engine below can owe its existence only to this provider.
  state().event_source_providers = {provider};
  std::vector<orch::game_events::EngineStart> started;
  started.push_back(start(empty_pack()));
  EXPECT_TRUE(started[0].problems.empty());
  ASSERT_TRUE(started[0].stop.has_value());
  // One start asks a provider exactly once; the lines below index this single context.
  ASSERT_EQ(provider->contexts.size(), 1u);
  EXPECT_EQ(provider->contexts[0].game, game_);
  EXPECT_EQ(provider->contexts[0].session_id, last_session_);
  // Compares the pointers: the provider gets the engine's own clock, not an equal copy.
  EXPECT_EQ(provider->contexts[0].clock, clock_);
  EXPECT_EQ(state().engines, std::set<SessionId>{last_session_});
  EXPECT_TRUE(log.with("no game event source can run").empty());
  stop_all(started);
}

// The pack's own threshold of 0.4 keeps a kill of 0.5; the calibrated one drops it.
TEST_F(EngineStartTest, EightCalibrationSamplesSetTheVisionKillThreshold) {
  auto provider = std::make_shared<RecordingProvider>([] { return std::make_unique<HalfSureKill>(); });
  state().event_source_providers = {provider};
  // Eight is the smallest count that takes effect and seven the largest that does not, so both
  // sides of the limit are covered.
  for (const std::size_t samples : {std::size_t{8}, std::size_t{7}}) {
    SCOPED_TRACE(samples);
    CapturedLog log;
    games::KillCalibration calibration;
    // All samples are equal, and eight of them give a threshold of 0.8. The kill's 0.5 lies
    // between 0.4 and 0.8, so it is stored after seven samples and dropped after eight.
    for (std::size_t i = 0; i < samples; ++i) calibration.samples.push_back(games::KillSample{{0.3F, 0.8F}, 1});
    // Replaces the whole map, so the eight samples of the first pass cannot count in the second.
    state().kill_calibrations = {{"g", calibration}};
    const auto session = SessionId::generate();
    // The library gets the session before the engine starts, under the same id, because a kept
    // kill is stored for that session.
    ok(library::sessions::insert_session(lib(), new_session(session)));
    auto p = empty_pack();
    p->events.kill_threshold = 0.4F;
    std::vector<orch::game_events::EngineStart> started;
    started.push_back(start(p, session));
    const auto applied = log.matching({"INFO", "vision kills use the calibrated threshold", "g", "0.8"});
    EXPECT_EQ(applied.size(), samples >= 8 ? 1u : 0u) << ::testing::PrintToString(log.lines());
    // Must come before the library is read: an engine leaves the state only after its outputs, so
    // by then a kept kill has been stored.
    stop_all(started);
    EXPECT_EQ(ok(library::sessions::list_game_events(lib(), session)).size(), samples >= 8 ? 0u : 1u);
  }
}

TEST_F(EngineStartTest, TheLinkedCorvaneIdWinsOverTheSettingsOne) {
  struct Case {
    std::optional<std::string> linked, settings, player;
  };
  // The four cases are all combinations of the two ids: the linked one wins, the settings one
  // fills in, and with neither there is no player.
  for (const auto& c : {Case{"linked-1", "settings-1", "linked-1"}, Case{std::nullopt, "settings-1", "settings-1"},
                        Case{"linked-1", std::nullopt, "linked-1"}, Case{std::nullopt, std::nullopt, std::nullopt}}) {
    corvane::LoadedEntries loaded;
    if (c.linked) {
      corvane::StoredLink link;
      link.corvane_id = ps::CorvaneId{*c.linked};
      link.token.access = "t";
      // Lies 60'000 after the time given to the rig below, so the stored token has not expired.
      link.token.expires_at = 1'700'000'060'000;
      loaded.link = link;
    }
    corvane::testing::ServiceRig rig(rt_, loaded, 1'700'000'000'000);
    state().corvane = rig.service;
    // Cleared first, or the id set by the second case would still be there in the third, which has
    // none.
    state().account_settings.corvane_id.reset();
    if (c.settings) state().account_settings.corvane_id = ps::CorvaneId{*c.settings};
    EXPECT_EQ(orch::game_events::player_identity(state(), state()), c.player);
    // The rig dies at the end of this pass, so the state lets go of its service before that.
    state().corvane.reset();
  }

  // Enrichers exist only for a known player; with none, nothing is looked up and nothing logged.
  CapturedLog log;
  auto p = empty_pack();
  // Plain http is accepted for this loopback address, while the next test's host is refused for
  // it. Only the enricher's making is tested; no lookup is sent.
  p->enrichment.zenthra_leaderboard = pack::ZenthraLeaderboard{boost::urls::url("http://127.0.0.1:9"), "season", "pc"};
  auto with = orch::game_events::post_match_context(game_, *p, "linked-1", rt_.executor(), &rt_.blocking());
  EXPECT_EQ(with.enrichers->size(), 1u);
  EXPECT_EQ((*with.enrichers)[0]->id(), "zenthra-leaderboard");
  auto without = orch::game_events::post_match_context(game_, *p, std::nullopt, rt_.executor(), &rt_.blocking());
  EXPECT_TRUE(without.enrichers->empty());
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(EngineStartTest, AnEnricherThatCannotBeMadeLeavesTheMatchWithoutRankLookups) {
  CapturedLog log;
  auto p = empty_pack();
  // The address is wrong on purpose in its scheme, and its query carries a key that must not reach
  // the log.
  p->enrichment.zenthra_leaderboard =
      pack::ZenthraLeaderboard{boost::urls::url("http://leaderboard.example/?key=k"), "season", "pc"};
  auto context = orch::game_events::post_match_context(game_, *p, "linked-1", rt_.executor(), &rt_.blocking());
  // The list itself still exists and is merely empty, so callers can go through it without a null
  // check.
  EXPECT_TRUE(context.enrichers->empty());
  const auto warned = log.matching({"WARN", "post-match enrichment unavailable", "g", "must use https"});
  ASSERT_EQ(warned.size(), 1u) << ::testing::PrintToString(log.lines());
  // The warning gives the reason but not the address's query, as no captured line may contain the
  // key.
  EXPECT_EQ(log.with("key=k").size(), 0u);
}

// A CS2 pack without a configured folder searches Steam's files, whose length the user's files
// decide: the start returns at once with neither engine nor problems, and the session counts
// among the engines until its sources come. They come to the capture still running (its engine
// starts over them and the providers', the source's failure joins its problems) or to none, once
// it has ended (they are dropped, and the session leaves the engines).
TEST_F(EngineStartTest, ASteamSearchGoesOnAfterTheStartForTheCaptureThatStillRuns) {
  const std::filesystem::path home = data_dir() / "home-without-steam";
  std::filesystem::create_directories(home);
  // HOME names the folder without Steam for this test only, however it ends.
  struct HomeFor {
    std::optional<std::string> saved;
    explicit HomeFor(const std::filesystem::path& home) {
      // The value is copied into a string before setenv, which may invalidate the pointer from
      // getenv. An empty optional means HOME was not set, and the destructor then removes it.
      if (const char* old = std::getenv("HOME")) saved = old;
      setenv("HOME", home.c_str(), 1);
    }
    ~HomeFor() {
      if (saved) setenv("HOME", saved->c_str(), 1);
      else unsetenv("HOME");
    }
  } const home_for(home);
  auto provider = std::make_shared<RecordingProvider>();
  state().event_source_providers = {provider};
  auto p = empty_pack();
  p->sources.cs2_gsi = pack::Cs2Gsi{3999, {}};
  for (const bool running : {true, false}) {
    SCOPED_TRACE(running ? "the capture still runs" : "the capture has ended");
    CapturedLog log;
    const auto session = SessionId::generate();
    state().capture = orch::capture::slots::Idle{};
    if (running) run_capture(session, false);
    // Both passes share the provider, so its calls are counted from here rather than from zero.
    const std::size_t contexts = provider->contexts.size();
    auto started = start(p, session);
    EXPECT_FALSE(started.stop.has_value());
    EXPECT_TRUE(started.problems.empty());
    // The session is listed although no engine runs yet, so whoever waits for the set to empty
    // also waits for the search.
    EXPECT_EQ(state().engines, std::set<SessionId>{session});
    if (running) {
      auto* record = orch::capture::running(state());
      // The stop handle appears in the capture's record once the late sources have arrived; until
      // then the problems below are not there either.
      ASSERT_TRUE(pump([&] { return record->engine_stop.has_value(); }));
      ASSERT_EQ(record->problems.size(), 1u);
      const auto* failed = record->problems[0].get<st::Problem::EventSourceFailed>();
      ASSERT_NE(failed, nullptr);
      EXPECT_EQ(failed->source, "cs2-gsi");
      EXPECT_EQ(failed->detail, "CS2 game state integration: Steam installation not found");
      ASSERT_EQ(provider->contexts.size(), contexts + 1);
      EXPECT_EQ(provider->contexts.back().session_id, session);
      // Dropping the handle ends the late engine; the wait at the end of the pass needs that.
      record->engine_stop.reset();
    } else {
      // The log is read only after this wait, since the message comes with the sources and not
      // with the start.
      EXPECT_TRUE(pump([&] { return state().engines.empty(); }));
      EXPECT_EQ(log.matching({"INFO", "event sources started after their capture ended", session.to_string()}).size(), 1u);
      EXPECT_EQ(provider->contexts.size(), contexts) << "no engine for an ended capture";
    }
    EXPECT_TRUE(pump([&] { return state().engines.empty(); }));
  }
  state().capture = orch::capture::slots::Idle{};
}

}  // namespace
}  // namespace ovist_recorder::testing
