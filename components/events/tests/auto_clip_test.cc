// Auto-clip rules: which rules an event or a closed streak fires, the requests' titles and ranges,
// and where derivation puts them among its outputs.
#include "events/derive/auto_clip.h"

#include <gtest/gtest.h>

#include <limits>

#include "derive_support.h"
#include "support/captured_log.h"

namespace ovist_events::derive {
namespace {

using namespace testing;
namespace observed = engine::observed;
// The expected strings for derived events end in "api 1": this source, then the confidence of 1
// passed beside it.
constexpr auto from_api = GameEventSource::official_api;

// Time is taken in seconds, like the expected strings. Game id, source and confidence are fixed
// because the request strings compared here show none of them.
games::GameEvent event_at(double s, games::GameEventKind kind) {
  return games::GameEvent{kSession, secs(s), ovist_protocol::GameId{"g"}, std::move(kind), from_api, 1};
}

// Each request is wrapped in an EngineOutput so that it prints through the same describe function
// as derived outputs. The vector keeps the requests' order, so comparing it also checks the order
// in which rules fired.
std::vector<std::string> describe_clips(const std::vector<engine::output::AutoClip>& clips) {
  std::vector<std::string> out;
  for (const auto& c : clips) out.push_back(testing::describe(EngineOutput{c}));
  return out;
}

TEST(AutoClip, StreakChoosesTheLargestMinimumAndTheLastOfEqualOnes) {
  // B and C share the minimum 5, so a streak of 5 or more tells which of two equal rules wins,
  // while 4 kills reach only A. The title {streak} prints the real count, not the rule's minimum:
  // 7 kills on rule C give "7".
  const auto pack = test_pack({rule("A", Trigger{Trigger::KillStreak{3}}, "{streak}"),
                               rule("B", Trigger{Trigger::KillStreak{5}}, "{streak}"),
                               rule("C", Trigger{Trigger::KillStreak{5}}, "{streak}")});
  struct Row {
    std::uint32_t kills;
    std::vector<std::string> expected;
  };
  // Kills fall at 0, 1, 2... s, so n kills end at n-1 s. With 5 s before and 3 s after, 4 kills
  // give 0-3 s widened to -5..6 s, and the start is held at 0.
  const Row rows[] = {
      {2, {}},
      {4, {"clip A 0s-6s \"4\" on kill 4"}},
      {5, {"clip C 0s-7s \"5\" on kill 5"}},
      {7, {"clip C 0s-9s \"7\" on kill 7"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.kills);
    // A fresh state per row keeps one row's kills from adding to the next row's streak.
    DeriveState state(kSession, pack);
    for (std::uint32_t i = 0; i < row.kills; ++i) derive(state, secs(i), observed::Kill{}, from_api, 1);
    // The streak is still open after the last kill; this much later tick closes it, and the
    // request comes out of the tick.
    EXPECT_EQ(testing::describe(tick(state, secs(100))), row.expected);
  }
}

TEST(AutoClip, StreakRequestSpansTheStreakAndCarriesTheLastKill) {
  // The last two arguments are the milliseconds kept before the first kill and after the last one.
  DeriveState state(kSession, test_pack({rule("two", Trigger{Trigger::KillStreak{2}}, "{streak}", 5000, 3000)}));
  derive(state, secs(100), observed::Kill{}, from_api, 1);
  auto second = derive(state, secs(104), observed::Kill{true, "awp"}, from_api, 1);
  // One output means the kill event alone: reaching the minimum of 2 does not ask for a clip while
  // the streak can still grow.
  ASSERT_EQ(second.size(), 1u);
  // This is a reference into `second`, which therefore has to stay alive until the comparison with
  // clip.kind.
  const auto& last_kill = std::get<engine::output::Event>(second[0]).event.kind;

  auto closed = tick(state, secs(115));
  ASSERT_EQ(closed.size(), 1u);
  const auto& clip = std::get<engine::output::AutoClip>(closed[0]);
  EXPECT_EQ(clip.rule, "two");
  EXPECT_EQ(clip.title, "2");
  // The first kill at 100 s less 5 s gives 95 s. The end is the last kill at 104 s plus 3 s, so
  // the closing tick at 115 s has no part in the range.
  EXPECT_EQ(clip.start, MediaTime{95'000'000});
  EXPECT_EQ(clip.end, MediaTime{107'000'000});
  EXPECT_EQ(clip.kind, last_kill);
  // Closed once: neither a later tick nor the end asks again.
  EXPECT_TRUE(tick(state, secs(200)).empty());
  EXPECT_TRUE(finish(state, secs(300)).empty());
}

TEST(AutoClip, EventRules) {
  using K = games::GameEventKind;
  struct Row {
    const char* name;
    std::vector<pack::AutoClip> rules;
    games::GameEvent event;
    std::vector<std::string> expected;
  };
  const auto death_rule = [](const char* id, std::uint64_t pre, std::uint64_t post) {
    return rule(id, Trigger{Trigger::Death{}}, "Died", pre, post);
  };
  // A RoundEnd trigger without a value matches won, lost and unknown outcomes; with true it needs
  // a round known to be won.
  const std::vector<pack::AutoClip> rounds{rule("any", Trigger{Trigger::RoundEnd{}}),
                                           rule("won", Trigger{Trigger::RoundEnd{true}})};
  // One rule for each kind of trigger, so a row also shows that the other rules stay silent. The
  // streak rule has a minimum of 1, yet a single kill event does not fire it here: streak rules
  // fire from a closed streak, not from an event.
  const std::vector<pack::AutoClip> every{rule("streak", Trigger{Trigger::KillStreak{1}}),
                                          rule("death", Trigger{Trigger::Death{}}),
                                          rule("round", Trigger{Trigger::RoundEnd{}}),
                                          rule("match", Trigger{Trigger::MatchEnd{}}),
                                          rule("objective", Trigger{Trigger::Objective{"flag"}}),
                                          rule("custom", Trigger{Trigger::Custom{"ace"}})};
  // Rules made without explicit times keep 5 s before and 3 s after, hence 5s-13s for an event at
  // 10 s. In the first row 2 s less 10 s would be -8 s and becomes 0, while the end stays 2 + 3 =
  // 5 s.
  const Row rows[] = {
      {"a range starting before 0 starts at 0",
       {death_rule("d", 10000, 3000)},
       event_at(2, games::Death{}),
       {"clip d 0s-5s \"Died\" on death"}},
      {"pre and post 0 give an empty range and no request", {death_rule("d", 0, 0)}, event_at(2, games::Death{}), {}},
      {"two matchEnd rules give two requests in pack order",
       {rule("m1", Trigger{Trigger::MatchEnd{}}, "first"), death_rule("d", 1000, 1000),
        rule("m2", Trigger{Trigger::MatchEnd{}}, "second", 0, 1000)},
       event_at(60, games::MatchEnd{games::Placed{2, 8}}),
       {"clip m1 55s-63s \"first\" on matchEnd placed 2/8", "clip m2 60s-61s \"second\" on matchEnd placed 2/8"}},
      {"a won round fires both round rules in order",
       rounds,
       event_at(10, games::RoundEnd{3, true}),
       {"clip any 5s-13s \"clip\" on roundEnd 3 won", "clip won 5s-13s \"clip\" on roundEnd 3 won"}},
      {"a lost round fires only the rule without won", rounds, event_at(10, games::RoundEnd{3, false}),
       {"clip any 5s-13s \"clip\" on roundEnd 3 lost"}},
      {"a round end without won fires only the rule without won", rounds, event_at(10, games::RoundEnd{3, {}}),
       {"clip any 5s-13s \"clip\" on roundEnd 3"}},
      {"objective names compare with case", every, event_at(10, games::Objective{"Flag"}), {}},
      {"objective with the rule's name", every, event_at(10, games::Objective{"flag"}),
       {"clip objective 5s-13s \"clip\" on objective flag"}},
      {"custom by name whatever the detail", every, event_at(10, games::Custom{"ace", "5 kills"}),
       {"clip custom 5s-13s \"clip\" on custom ace (5 kills)"}},
      {"custom with another name", every, event_at(10, games::Custom{"aces", std::nullopt}), {}},
      {"a kill fires no rule here", every, event_at(10, games::Kill{3, false, std::nullopt}), {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(describe_clips(auto_clip_requests(row.rules, row.event)), row.expected);
  }
  // These kinds have no trigger in the list above, so rule selection must come back empty even
  // with the full set of rules.
  for (const K& kind : {K{games::MatchStart{}}, K{games::RoundStart{1}}, K{games::Assist{}}, K{games::Scene{"x"}},
                        K{games::Bookmark{}}})
    EXPECT_TRUE(auto_clip_rules_for(every, kind).empty()) << kind.tag();
}

TEST(AutoClip, TitleThatCannotBeRenderedCostsOnlyItsRule) {
  // The capture has to exist before the requests are made, or the warning would be missed.
  ovist_runtime::testing::CapturedLog log;
  // A death supplies no `streak` capture, so the first title cannot be filled in. The failing rule
  // stands first to show that the loop goes on to the rule after it.
  const std::vector<pack::AutoClip> rules{rule("bad", Trigger{Trigger::Death{}}, "{streak} kills"),
                                          rule("good", Trigger{Trigger::Death{}}, "Died")};
  EXPECT_EQ(describe_clips(auto_clip_requests(rules, event_at(20, games::Death{}))),
            (std::vector<std::string>{"clip good 15s-23s \"Died\" on death"}));
  auto lines = log.matching({" WARN ", "ovist_events::derive", "auto-clip title could not be rendered"});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("rule=bad"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("error=\"capture `streak` is missing\""), std::string::npos) << lines[0];
}

// Times are 64-bit microseconds. Adding 3,000,000 to a value 10 below the maximum would overflow,
// so the end must stop at the maximum; the start, 1,000,000 earlier, is unaffected.
TEST(AutoClip, RangeEndSaturates) {
  const auto r = rule("d", Trigger{Trigger::Death{}}, "Died", 1000, 3000);
  const auto max = std::numeric_limits<std::int64_t>::max();
  auto clip = auto_clip_title(r, MediaTime{max - 10}, MediaTime{max - 10}, games::Death{}, {});
  ASSERT_TRUE(clip);
  EXPECT_EQ(clip->start, MediaTime{max - 10 - 1'000'000});
  EXPECT_EQ(clip->end, MediaTime{max});
}

// Requests follow the event that fired them; a matchEnd's follow the match's summary.
TEST(AutoClip, DerivationPlacesRequestsAfterTheirEvent) {
  // One second on either side of the event keeps the ranges easy to tell apart: the round at 10 s
  // gives 9s-11s.
  DeriveState state(kSession, test_pack({rule("round", Trigger{Trigger::RoundEnd{true}}, "Round", 1000, 1000),
                                         rule("death", Trigger{Trigger::Death{}}, "Died", 1000, 1000),
                                         rule("match", Trigger{Trigger::MatchEnd{}}, "GG", 1000, 1000),
                                         rule("ace", Trigger{Trigger::Custom{"ace"}}, "Ace", 1000, 1000)}));
  std::vector<EngineOutput> out;
  for (auto [at, kind] : std::vector<std::pair<double, engine::ObservationKind>>{
           {0, observed::MatchStart{"Dust", {}}},
           {10, observed::RoundEnd{{}, true}},
           {20, observed::Death{}},
           {25, observed::Custom{"ace", {}}},
           {30, observed::MatchEnd{games::Won{}}}}) {
    // Outputs are appended call by call, so the final list shows the order within one
    // observation's outputs as well as between observations.
    for (auto& o : derive(state, secs(at), kind, from_api, 1)) out.push_back(std::move(o));
  }
  // The observed round end carries no number; derivation supplies the 1. At 30 s three outputs
  // come from one observation, in the order event, summary, request.
  EXPECT_EQ(testing::describe(out),
            (std::vector<std::string>{"0s matchStart map=Dust api 1", "10s roundEnd 1 won api 1",
                                      "clip round 9s-11s \"Round\" on roundEnd 1 won", "20s death api 1",
                                      "clip death 19s-21s \"Died\" on death", "25s custom ace api 1",
                                      "clip ace 24s-26s \"Ace\" on custom ace", "30s matchEnd won - api 1",
                                      "match 0s-30s map=Dust k0 d1 a0 won -", "clip match 29s-31s \"GG\" on matchEnd won -"}));
}

}  // namespace
}  // namespace ovist_events::derive
