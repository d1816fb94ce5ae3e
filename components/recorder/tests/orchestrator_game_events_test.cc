// What the orchestrator does with its engines' outputs, on a real library: events stored and
// published, match summaries kept in order, ranks attached to their match, failed sources in the
// status of the running capture only, and auto-clip requests turned into trimmed clips.
#include <gtest/gtest.h>

#include "orchestrator_state_support.h"
#include "orchestrator_seams.h"
#include "recorder/inbox/message.h"

namespace ovist_recorder::testing {
namespace {

namespace games = ovist_protocol::games;
namespace out = ovist_events::engine::output;
using ovist_events::engine::EngineOutput;

// Media times count microseconds, so 3 * kSecond is 3'000'000.
constexpr std::int64_t kSecond = 1'000'000;

// The kills serve as a label by which a test recognises the match after sorting.
games::MatchSummary match_at(std::int64_t start, std::uint32_t kills) {
  games::MatchSummary m;
  m.range = pl::MediaRange{MediaTime{start}, MediaTime{start + 60 * kSecond}};
  m.kills = kills;
  return m;
}

class GameEventsTest : public StateTest {
 protected:
  // Inserts a session that has the game "g" unless told otherwise; nullopt leaves the row without
  // a game.
  SessionId session_with_game(std::optional<std::string> game = "g") {
    auto id = SessionId::generate();
    auto row = new_session(id);
    if (game) row.game = games::GameRef{ovist_protocol::GameId{*game}, "Game"};
    ok(library::sessions::insert_session(lib(), std::move(row)));
    return id;
  }
  // Calls the handler directly, without an engine, and waits for it, so the library and the
  // published events can be checked right after.
  void handle(const SessionId& session, EngineOutput output) {
    wait(orch::game_events::on_engine_output(state(), orch::messages::EngineOutput{session, std::move(output)}));
  }
  void rank(const SessionId& session, std::int64_t start, std::uint32_t place) {
    games::LeaderboardRank r{"season", place, std::nullopt, std::nullopt};
    wait(orch::game_events::on_match_rank(state(), state(), orch::messages::MatchRank{r, session, MediaTime{start}}));
  }
  // An unknown session and one without matches both give an empty list.
  std::vector<games::MatchSummary> matches(const SessionId& session) {
    auto got = ok(library::sessions::get_session(lib(), session));
    return got ? got->matches : std::vector<games::MatchSummary>{};
  }
  // Replaces all game settings with a single entry for "g", so a session of another game finds
  // none.
  void enable(std::vector<std::string> rules, bool enabled = true) {
    state().settings.games = {ps::GameSettings{ovist_protocol::GameId{"g"}, enabled, std::move(rules)}};
  }
  // The clips announced since the last look.
  std::vector<pl::Clip> created() {
    std::vector<pl::Clip> out;
    // Taking the published events empties them, so events other than clips are lost to later
    // checks.
    for (const auto& e : published())
      if (const auto* c = e.get<st::DaemonEvent::ClipCreated>()) out.push_back(c->clip);
    return out;
  }
  out::AutoClip request(std::string rule, std::int64_t start, std::int64_t end) {
    return out::AutoClip{std::move(rule), "Died", games::GameEventKind{games::Death{}}, MediaTime{start}, MediaTime{end}};
  }
};

TEST_F(GameEventsTest, AnEventIsStoredAndPublished) {
  const auto session = session_with_game();
  games::GameEvent event{session, MediaTime{3 * kSecond}, ovist_protocol::GameId{"g"},
                         games::GameEventKind{games::Kill{2, true, "Brix"}}, games::GameEventSource::vision, 0.97F};
  handle(session, out::Event{event});
  // Compares the whole event, so the kill's details, the source and the confidence must survive
  // the library unchanged.
  EXPECT_EQ(ok(library::sessions::list_game_events(lib(), session)), std::vector<games::GameEvent>{event});
  const auto events = published();
  ASSERT_EQ(tags(events), std::vector<std::string>{"gameEvent"});
  EXPECT_EQ(events[0].get<st::DaemonEvent::GameEvent>()->event, event);
}

TEST_F(GameEventsTest, MatchesStaySortedByStartAndEqualStartsKeepTheirArrival) {
  const auto session = session_with_game();
  handle(session, out::Match{match_at(50 * kSecond, 1)});
  // Starts before the stored match and goes in front of it. The third has the same start of 10 s
  // and goes behind this one, which gives the kills 2, 3, 1.
  handle(session, out::Match{match_at(10 * kSecond, 2)});
  handle(session, out::Match{match_at(10 * kSecond, 3)});
  std::vector<std::uint32_t> kills;
  for (const auto& m : matches(session)) kills.push_back(m.kills);
  EXPECT_EQ(kills, (std::vector<std::uint32_t>{2, 3, 1}));
  EXPECT_EQ(tags(published()), (std::vector<std::string>{"sessionUpdated", "sessionUpdated", "sessionUpdated"}));

  // A match of a session deleted meanwhile changes and publishes nothing.
  CapturedLog log;
  // A fresh id that was never inserted takes the place of a deleted session.
  handle(SessionId::generate(), out::Match{match_at(0, 1)});
  EXPECT_TRUE(published().empty());
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(GameEventsTest, ARankFindsItsMatchByTheServerRecordsDetectedStart) {
  const auto session = session_with_game();
  auto served = match_at(100 * kSecond, 1);
  served.server = games::ServerMatch{};
  // The detected start of 95 s differs from the summary's own 100 s, so the two possible keys can
  // be told apart.
  served.server->detected.range = pl::MediaRange{MediaTime{95 * kSecond}, MediaTime{150 * kSecond}};
  handle(session, out::Match{served});
  handle(session, out::Match{match_at(300 * kSecond, 2)});
  (void)published();

  // The server record's start is the match's identity, not its own range's start.
  rank(session, 100 * kSecond, 7);
  EXPECT_TRUE(published().empty());
  EXPECT_FALSE(matches(session)[0].rank.has_value());

  // Found by the detected start; the next match has no server record and is found by its own start
  // of 300 s.
  rank(session, 95 * kSecond, 7);
  rank(session, 300 * kSecond, 9);
  rank(session, 300 * kSecond, 4);  // replaces the earlier rank
  const auto got = matches(session);
  ASSERT_EQ(got.size(), 2u);
  ASSERT_TRUE(got[0].rank && got[1].rank);
  EXPECT_EQ(got[0].rank->rank, 7u);
  EXPECT_EQ(got[1].rank->rank, 4u);
  // Each rank that found its match publishes an update, the replacing one included; the one for
  // 100 s added none.
  EXPECT_EQ(tags(published()), (std::vector<std::string>{"sessionUpdated", "sessionUpdated", "sessionUpdated"}));
}

TEST_F(GameEventsTest, AFailedSourceShowsInTheStatusOfItsRunningCaptureOnly) {
  const auto session = session_with_game();
  run_capture(session, true);
  // A source that ends without a reason has simply finished and is no problem.
  handle(session, out::SourceEnded{"vision", std::nullopt});
  // This one has a reason, but its session is not the one being captured.
  handle(SessionId::generate(), out::SourceEnded{"vision", "other session"});
  EXPECT_TRUE(orch::capture::running(state())->problems.empty());
  EXPECT_TRUE(published().empty());

  handle(session, out::SourceEnded{"log-a", "cannot read the log"});
  const st::Problem failed{st::Problem::EventSourceFailed{"log-a", "cannot read the log"}};
  EXPECT_EQ(orch::capture::running(state())->problems, std::vector<st::Problem>{failed});
  ASSERT_TRUE(state().last_status.has_value());
  EXPECT_EQ(state().last_status->problems, std::vector<st::Problem>{failed});
  EXPECT_EQ(tags(published()), std::vector<std::string>{"status"});

  // After the capture the same report changes nothing.
  state().capture = orch::capture::slots::Idle{};
  // Publishes a status without the capture, so that last_status no longer holds the old problem
  // and the check at the end can notice a new one.
  orch::publish_status(state());
  (void)published();
  handle(session, out::SourceEnded{"log-a", "cannot read the log"});
  EXPECT_TRUE(published().empty());
  EXPECT_TRUE(state().last_status->problems.empty());
}

TEST_F(GameEventsTest, AnAutoClipNeedsItsRuleSwitchedOnForTheSessionsGame) {
  struct Case {
    const char* name;
    std::vector<std::string> rules;
    bool enabled;
    std::optional<std::string> game;
  };
  // Each case breaks one condition and keeps the others. "DIED" shows that rule names are compared
  // with their case.
  const std::vector<Case> cases{
      {"rule not listed", {"other", "DIED"}, true, "g"},
      {"game switched off", {"died"}, false, "g"},
      {"session without a game", {"died"}, true, std::nullopt},
      {"another game's entry", {"died"}, true, "h"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The message is logged at debug level, so the filter has to open that level for this module.
    CapturedLog log("info,ovist_recorder::orchestrator::events=debug");
    enable(c.rules, c.enabled);
    const auto session = session_with_game(c.game);
    handle(session, request("died", 10 * kSecond, 25 * kSecond));
    // All four refusals write the same line, which names the session and the rule but not the
    // condition that failed.
    EXPECT_EQ(log.matching({"DEBUG", "auto clip rule not enabled", session.to_string(), "died"}).size(), 1u);
    EXPECT_TRUE(published().empty());
  }
}

TEST_F(GameEventsTest, AnAutoClipIsTrimmedToTheKeptSegments) {
  enable({"died"});
  struct Case {
    const char* name;
    std::optional<std::int64_t> earliest;  // start of the earliest kept segment
    std::optional<pl::MediaRange> clip;
  };
  // The request is 10 s to 25 s in each case. Only its start moves: an earliest segment at 12 s
  // gives 12 s to 25 s, while one at 4 s changes nothing.
  const std::vector<Case> cases{
      {"no kept segment", std::nullopt, pl::MediaRange{MediaTime{10 * kSecond}, MediaTime{25 * kSecond}}},
      {"earliest inside", 12 * kSecond, pl::MediaRange{MediaTime{12 * kSecond}, MediaTime{25 * kSecond}}},
      {"earliest before", 4 * kSecond, pl::MediaRange{MediaTime{10 * kSecond}, MediaTime{25 * kSecond}}},
      {"earliest after the end", 30 * kSecond, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedLog log;
    const auto session = session_with_game();
    if (c.earliest) {
      // Four segments of 5 s follow each other. From 4 s they reach only to 24 s, yet the clip
      // still ends at 25 s, so the end is not trimmed.
      for (std::int64_t seq = 0; seq < 4; ++seq) {
        const pl::SegmentInfo segment{session, SegmentSeq{static_cast<std::uint32_t>(seq)},
                                      MediaTime{*c.earliest + seq * 5 * kSecond}, MediaTime{5 * kSecond}, Bytes{10}};
        ok(library::sessions::insert_segment(lib(), segment, data_dir() / "seg"));
      }
    }
    handle(session, request("died", 10 * kSecond, 25 * kSecond));
    const auto clips = created();
    // With the earliest segment at 30 s, nothing of the range up to 25 s is left; the request is
    // logged and makes no clip.
    if (!c.clip) {
      EXPECT_TRUE(clips.empty());
      EXPECT_EQ(log.matching({"INFO", "auto clip range already expired", session.to_string(), "died"}).size(), 1u);
      continue;
    }
    ASSERT_EQ(clips.size(), 1u);
    EXPECT_EQ(clips[0].range, *c.clip);
    EXPECT_EQ(clips[0].title, "Died");
    EXPECT_EQ(clips[0].origin, (pl::ClipOrigin{pl::AutoOrigin{games::GameEventKind{games::Death{}}}}));
    // Pins the origin's JSON form as well, which the comparison of the values above does not
    // cover.
    EXPECT_EQ(ovist_protocol::json::to_json(clips[0].origin), R"({"type":"auto","event":{"type":"death"}})");
    EXPECT_EQ(clips[0].session_id, session);
  }
}

}  // namespace
}  // namespace ovist_recorder::testing
