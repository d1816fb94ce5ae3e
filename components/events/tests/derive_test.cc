// Derivation from observations to events, match summaries and closed streaks: one table, each row
// a run of observations, ticks and the final call, checked against every output in order.
#include "events/derive/derive.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "derive_support.h"

namespace ovist_events::derive {
namespace {

using namespace testing;
namespace observed = engine::observed;
using engine::ObservationKind;

constexpr auto api = GameEventSource::official_api;
constexpr auto vision = GameEventSource::vision;
constexpr auto logfile = GameEventSource::log_file;

// One call on the engine state. Only observe uses the kind, source and confidence; tick and finish
// need just a time, and the defaults let them be written with two values.
struct Step {
  enum class Op { observe, tick, finish } op;
  // Already in microseconds. The negative-time row fills this directly with -5, five microseconds
  // before zero, and expects the event at 0s.
  MediaTime at;
  ObservationKind kind = observed::Assist{};
  GameEventSource source = api;
  float confidence = 1;
};

// Steps run in the order written, not by time, so a row can report late: a kill at 30 s followed
// by a vision kill at 29 s tests that the second merges with the first.
Step obs(double s, ObservationKind kind, GameEventSource source = api, float confidence = 1) {
  return {Step::Op::observe, secs(s), std::move(kind), source, confidence};
}
// Lets time pass without an observation. After a kill at 0 s a tick at 10 s leaves the streak
// open, as exactly the window has passed; one at 10.000001 s closes it.
Step tick_at(double s) { return {Step::Op::tick, secs(s)}; }
// Closes what is still open: the last streak, and a match begun by matchStart. The time may lie
// before the last activity; finishing at 40 s after a kill at 50 s still ends the match at 50 s.
Step finish_at(double s) { return {Step::Op::finish, secs(s)}; }

// The streak number is not part of an observation; the derivation works it out, so expected lines
// carry a count that no step supplies.
ObservationKind kill(bool headshot = false, std::optional<std::string> weapon = std::nullopt) {
  return observed::Kill{headshot, std::move(weapon)};
}
// A start closes an explicit match that is still open and gives its summary first. A match that
// only had activity is dropped without one, and its counts do not carry over.
ObservationKind start(std::optional<std::string> map = std::nullopt, std::optional<std::string> mode = std::nullopt) {
  return observed::MatchStart{std::move(map), std::move(mode)};
}
// Without a result both the matchEnd line and the summary end without result text. A repeat within
// the dedupe window is dropped when nothing came between, as with ends at 50 s and 51 s.
ObservationKind end(std::optional<games::MatchResult> result = std::nullopt) { return observed::MatchEnd{result}; }
// Without a number the derivation continues its own counter: 1 at first, then one more than the
// last round, so a start after round 3 gives 4. Within the dedupe window of the last start it is
// taken as a repeat and dropped.
ObservationKind round_start(std::optional<std::uint32_t> n = std::nullopt) { return observed::RoundStart{n}; }
// Without a number the end takes the open round, or the counter's round when none is open, and 1
// when nothing was counted. A round ends once, so a second end for round 4 gives no output.
ObservationKind round_end(std::optional<std::uint32_t> n = std::nullopt, std::optional<bool> won = std::nullopt) {
  return observed::RoundEnd{n, won};
}
const ObservationKind assist = observed::Assist{};
// Also closes the kill streak, and the clip comes before the death: kills at 1 and 4 s, then a
// death at 5 s, give the clip "0s-5s" first and "5s death" after it.
const ObservationKind death = observed::Death{};
// Scenes are compared with the last one from whichever source: menu from the api, play from
// vision, then menu again are three changes, while menu twice in a row gives one event.
ObservationKind scene(std::string name) { return observed::Scene{std::move(name)}; }
// The name decides what merges. A flag at 1 s absorbs the vision flag at 2 s, although a bomb was
// reported between them.
ObservationKind objective(std::string name) { return observed::Objective{std::move(name)}; }
// The detail plays no part in merging: "x" with "a" at 3 s absorbs "x" with "b" from another
// source at 3.5 s, and the first detail is the one shown.
ObservationKind custom(std::string name, std::string detail) { return observed::Custom{std::move(name), detail}; }

// The expected lines are the full output of the row, so an observation that should be dropped is
// tested by having no line.
struct Row {
  const char* name;
  std::shared_ptr<const pack::Pack> pack;
  std::vector<Step> steps;
  std::vector<std::string> expected;
};

std::vector<Row> rows() {
  // A rule that shows where each streak closes.
  const auto streaks = test_pack({rule("s", Trigger{Trigger::KillStreak{1}}, "{streak}", 1000, 1000)});
  // The same float literal as the confidence in the at-the-threshold row, so the two compare
  // exactly equal and that row tests that the limit itself passes.
  const auto threshold = test_pack({}, 0.6F);
  // Compares false with everything, so it would slip through a plain "less than" test. The row
  // shows that it passes the threshold and is then reported as 0.
  const float nan = std::numeric_limits<float>::quiet_NaN();

  std::vector<Step> long_match{obs(100, start("Dust", "comp"))};
  std::vector<std::string> long_expected{"100s matchStart map=Dust mode=comp api 1"};
  for (int i = 1; i <= 12; ++i) {
    // The kills run from 200 s to 1300 s, 100 s apart. That is far beyond the 10 s streak window,
    // so each one starts again at 1 while the match still counts twelve.
    long_match.push_back(obs(100 + i * 100, kill()));
    long_expected.push_back(fmt::format("{}s kill 1 api 1", 100 + i * 100));
  }
  long_match.push_back(obs(1900, end(games::Placed{1, 4})));
  long_expected.push_back("1900s matchEnd placed 1/4 api 1");
  // The summary follows the matchEnd event and covers the explicit start to the end, not the first
  // to the last kill.
  long_expected.push_back("match 100s-1900s map=Dust mode=comp k12 d0 a0 placed 1/4");

  // The windows are 10 s for streaks and 2 s for duplicates unless a row's pack says otherwise.
  // Merging, traced: the api kill at 10 s absorbs the vision kill at 11.5 s, and having absorbed
  // one vision report it cannot take the one at 11.8 s, which becomes kill 2. Forgetting, traced:
  // twice the larger window is 20 s, so after a tick at 50.5 s the kill of 30 s is gone, and a
  // vision kill at 29 s counts as new.
  return {
      // Weak vision kills.
      {"vision kill below the threshold dropped, the next source's kill kept",
       threshold,
       {obs(5, kill(), vision, 0.55F), obs(6, kill(), api, 1)},
       {"6s kill 1 api 1"}},
      {"vision kill at the threshold kept", threshold, {obs(5, kill(), vision, 0.6F)}, {"5s kill 1 vision 0.6"}},
      {"no threshold keeps a weak vision kill", test_pack(), {obs(5, kill(), vision, 0.55F)}, {"5s kill 1 vision 0.55"}},
      {"the threshold spares other sources", threshold, {obs(5, kill(), logfile, 0.1F)}, {"5s kill 1 log 0.1"}},
      {"confidence brought into 0..1, not a number passes the threshold as 0",
       threshold,
       {obs(5, kill(), vision, nan), obs(6, assist, api, 1.5F), obs(7, assist, api, -0.5F)},
       {"5s kill 1 vision 0", "6s assist api 1", "7s assist api 0"}},

      // Duplicates across sources.
      {"a report absorbs one other source's report, then no more",
       test_pack(),
       {obs(10, kill()), obs(11.5, kill(), vision, 0.9F), obs(11.8, kill(), vision, 0.9F)},
       {"10s kill 1 api 1", "11.8s kill 2 vision 0.9"}},
      {"one source's reports never merge",
       test_pack(),
       {obs(20, kill(), vision), obs(20.1, kill(), vision)},
       {"20s kill 1 vision 1", "20.1s kill 2 vision 1"}},
      {"dedupe window 0 merges equal times only",
       test_pack({}, std::nullopt, 0),
       {obs(5, kill()), obs(5, kill(), vision), obs(8, kill()), obs(8.000001, kill(), vision)},
       {"5s kill 1 api 1", "8s kill 2 api 1", "8.000001s kill 3 vision 1"}},
      {"objectives and customs merge by name, customs whatever their detail",
       test_pack(),
       {obs(1, objective("flag")), obs(1.5, objective("bomb"), vision), obs(2, objective("flag"), vision),
        obs(3, custom("x", "a"), vision), obs(3.5, custom("x", "b"))},
       {"1s objective flag api 1", "1.5s objective bomb vision 1", "3s custom x (a) vision 1"}},
      {"a late report merges with an entry still kept",
       test_pack(),
       {obs(30, kill()), obs(29, kill(), vision)},
       {"30s kill 1 api 1"}},
      {"entries older than twice the larger window are forgotten",
       test_pack(),
       {obs(30, kill()), tick_at(50.5), obs(29, kill(), vision)},
       {"30s kill 1 api 1", "29s kill 1 vision 1"}},

      // Kill streaks.
      {"kills within the window count up; a later one starts again",
       streaks,
       {obs(0, kill()), obs(4, kill()), obs(9, kill()), obs(25, kill()), finish_at(30)},
       {"0s kill 1 api 1", "4s kill 2 api 1", "9s kill 3 api 1", "clip s 0s-10s \"3\" on kill 3", "25s kill 1 api 1",
        "clip s 24s-26s \"1\" on kill 1"}},
      {"a tick closes a streak once more than the window has passed",
       streaks,
       {obs(0, kill(true, "awp")), tick_at(10), tick_at(10.000001), obs(12, kill())},
       {"0s kill 1 headshot awp api 1", "clip s 0s-1s \"1\" on kill 1 headshot awp", "12s kill 1 api 1"}},
      {"death, matchStart and matchEnd close a streak; assists and rounds do not",
       streaks,
       {obs(1, kill()), obs(2, assist), obs(3, round_start()), obs(4, kill()), obs(5, death), obs(5.5, kill()),
        obs(6, start("Dust")), obs(7, kill()), obs(8, end())},
       {"1s kill 1 api 1", "2s assist api 1", "3s roundStart 1 api 1", "4s kill 2 api 1",
        "clip s 0s-5s \"2\" on kill 2", "5s death api 1", "5.5s kill 1 api 1", "clip s 4.5s-6.5s \"1\" on kill 1",
        "6s matchStart map=Dust api 1", "7s kill 1 api 1", "clip s 6s-8s \"1\" on kill 1", "8s matchEnd api 1",
        "match 6s-8s map=Dust k1 d0 a0"}},

      // Rounds.
      {"a numbered round start repeated while open is dropped; ends take the open round, once",
       test_pack(),
       {obs(1, round_start(3)), obs(5, round_start(3)), obs(6, round_end(std::nullopt, true)), obs(6.5, round_end()),
        obs(10, round_start())},
       {"1s roundStart 3 api 1", "6s roundEnd 3 won api 1", "10s roundStart 4 api 1"}},
      {"unnumbered round starts count up",
       test_pack(),
       {obs(0, round_start()), obs(5, round_start()), obs(10, round_start())},
       {"0s roundStart 1 api 1", "5s roundStart 2 api 1", "10s roundStart 3 api 1"}},
      {"an unnumbered start within the window of the last start is dropped",
       test_pack(),
       {obs(10, round_start(5)), obs(10.5, round_start()), obs(13, round_start())},
       {"10s roundStart 5 api 1", "13s roundStart 6 api 1"}},
      {"an unnumbered end with no round open ends the counter's round, or round 1",
       test_pack(),
       {obs(1, round_end()), obs(2, round_start(4)), obs(3, round_end(4, false)), obs(4, round_end(4)),
        obs(5, round_end(7))},
       {"1s roundEnd 1 api 1", "2s roundStart 4 api 1", "3s roundEnd 4 lost api 1", "5s roundEnd 7 api 1"}},

      // Matches.
      {"matchEnd twice within the window with nothing between: the second dropped",
       test_pack(),
       {obs(50, end()), obs(51, end()), obs(60, end())},
       {"50s matchEnd api 1", "60s matchEnd api 1"}},
      {"a long match gives one summary", test_pack(), long_match, long_expected},
      {"matchEnd summarises a match that only had activity",
       test_pack(),
       {obs(50, kill()), obs(52, assist), obs(55, death), obs(60, end(games::Won{"16-12"}))},
       {"50s kill 1 api 1", "52s assist api 1", "55s death api 1", "60s matchEnd won 16-12 api 1",
        "match 50s-60s k1 d1 a1 won 16-12"}},
      {"a second matchStart closes the first without a result; one within the window is dropped",
       test_pack(),
       {obs(100, start("A")), obs(110, kill()), obs(130, start("B")), obs(131.5, start("C")), finish_at(200)},
       {"100s matchStart map=A api 1", "110s kill 1 api 1", "match 100s-130s map=A k1 d0 a0",
        "130s matchStart map=B api 1", "match 130s-200s map=B k0 d0 a0"}},
      {"matchStart drops an implicit match without a summary",
       test_pack(),
       {obs(10, kill()), obs(20, start()), obs(25, end())},
       {"10s kill 1 api 1", "20s matchStart api 1", "25s matchEnd api 1", "match 20s-25s k0 d0 a0"}},
      {"the end of the engine after the last activity ends the match there",
       test_pack(),
       {obs(10, start()), obs(50, kill()), finish_at(40)},
       {"10s matchStart api 1", "50s kill 1 api 1", "match 10s-50s k1 d0 a0"}},
      {"the end of the engine leaves an implicit match unsummarised",
       test_pack(),
       {obs(10, kill()), finish_at(20)},
       {"10s kill 1 api 1"}},

      // Scenes and times.
      {"scenes only on change",
       test_pack(),
       {obs(1, scene("menu")), obs(2, scene("menu")), obs(3, scene("play"), vision), obs(4, scene("menu"))},
       {"1s scene menu api 1", "3s scene play vision 1", "4s scene menu api 1"}},
      {"a negative time is used as 0",
       test_pack(),
       {Step{Step::Op::observe, MediaTime{-5}, observed::Assist{}}},
       {"0s assist api 1"}},
  };
}

TEST(Derive, Table) {
  for (const auto& row : rows()) {
    // Puts the row's name into a failure message, which would otherwise show only the two lists.
    SCOPED_TRACE(row.name);
    // Fresh for each row, as rounds, streaks, the last scene and the kept reports carry over from
    // step to step and must not reach the next row.
    DeriveState state(kSession, row.pack);
    std::vector<EngineOutput> outputs;
    for (const auto& step : row.steps) {
      std::vector<EngineOutput> got;
      switch (step.op) {
        // An observation that is dropped or merged returns no outputs, so got stays empty.
        case Step::Op::observe: got = derive(state, step.at, step.kind, step.source, step.confidence); break;
        case Step::Op::tick: got = tick(state, step.at); break;
        // Runs only where a row asks for it. A row without it leaves its last streak or match open
        // and expects no clip or summary for it.
        case Step::Op::finish: got = finish(state, step.at); break;
      }
      for (auto& o : got) outputs.push_back(std::move(o));
    }
    // Compared as text, so a failure prints readable lines. EXPECT rather than ASSERT lets the
    // remaining rows run after a mismatch.
    EXPECT_EQ(describe(outputs), row.expected);
  }
}

}  // namespace
}  // namespace ovist_events::derive
