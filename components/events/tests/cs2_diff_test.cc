// The game-state diff over sequences of posts, as the game sends them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "events/sources/cs2/gsi_diff.h"
#include "support/growth.h"
#include "support/heap_peak.h"

namespace ovist_events::sources::cs2::gsi {
namespace {

namespace observed = engine::observed;
using engine::ObservationKind;
using ovist_protocol::games::Draw;
using ovist_protocol::games::Lost;
using ovist_protocol::games::MatchResult;
using ovist_protocol::games::Won;
using Kinds = std::vector<ObservationKind>;

// Post writes this id as the provider's steamid and, by default, as the player's too. The two
// being equal is what makes a post one about the local player.
constexpr const char* kMe = "76561198000000001";

// A body that read_payload rejects is recorded as a test failure, but the test goes on with an
// empty payload, so later expectations in that test may fail as well.
GsiPayload post(const std::string& body) {
  auto r = read_payload(body);
  if (!r) ADD_FAILURE() << r.error().text() << " in " << body;
  return r ? *r : GsiPayload{};
}

// A post about the local player on `map` in `phase`, with map.round, the round's phase and the
// player's side and counters (kills, assists, deaths, round_killhs) when given.
struct Post {
  std::string map = "de_dust2";
  std::string phase = "live";
  // Counted from zero, while the observations count from one: 5 here is reported as round 6.
  int round = 0;
  std::string round_phase = "live";
  std::string team = "CT";
  std::string stats;  // the match_stats object, or empty
  int killhs = 0;
  // Only the AK-47 has the state "active", so a kill from an unchanged Post is expected with the
  // weapon "ak47".
  std::string weapons = R"({"weapon_0":{"name":"weapon_knife"},"weapon_1":{"name":"weapon_ak47","state":"active"}})";
  // Set to another id than kMe to have the post show someone the local player is spectating.
  std::string player_id = kMe;
  std::string mode = "competitive";

  // Joins the JSON by hand and escapes nothing: the plain strings must need no escaping, and
  // `stats` and `weapons` go in as they are, so they must be whole JSON objects.
  std::string text() const {
    std::string player = R"("player":{"steamid":")" + player_id + R"(","team":")" + team +
                         R"(","state":{"round_killhs":)" + std::to_string(killhs) + R"(},"weapons":)" + weapons;
    // Without stats the key is left out altogether, since an empty value after it would not be
    // JSON.
    if (!stats.empty()) player += R"(,"match_stats":)" + stats;
    player += "}";
    return R"({"provider":{"steamid":")" + std::string(kMe) + R"("},"map":{"mode":")" + mode + R"(","name":")" + map +
           R"(","phase":")" + phase + R"(","round":)" + std::to_string(round) + R"(},"round":{"phase":")" +
           round_phase + R"("},)" + player + "}";
  }
};

// Every call moves `p` on to the post just compared, so the order of calls is part of each test,
// even where the result is ignored.
Kinds run(GsiPrevious& p, const Post& x) { return diff(p, post(x.text())); }

// The default weapon matches the active one in Post.
observed::Kill kill(bool headshot, std::optional<std::string> weapon = "ak47") { return {headshot, std::move(weapon)}; }

TEST(Cs2Diff, ALiveMidRoundStartNumbersTheRoundsThatFollow) {
  GsiPrevious p;
  // Gives the map its display name in MatchStart. A map without an entry is reported under its raw
  // name, as the tests with an empty table expect.
  p.map_names = {{"de_dust2", "Dust II"}};
  Post x;
  x.round = 5;
  // The first post finds a round already under way, so it opens the match without a RoundStart.
  EXPECT_EQ(run(p, x), (Kinds{observed::MatchStart{"Dust II", "competitive"}}));
  x.round_phase = "over";
  // map.round is still 5, so the round that ends is 5 + 1 = 6. The post names no winning team,
  // hence no verdict on who won.
  EXPECT_EQ(run(p, x), (Kinds{observed::RoundEnd{6, std::nullopt}}));
  x.round = 6;
  x.round_phase = "live";
  EXPECT_EQ(run(p, x), (Kinds{observed::RoundStart{7}}));
  EXPECT_EQ(run(p, x), Kinds{}) << "the same state again shows nothing";
}

TEST(Cs2Diff, RoundEndsSayWhetherThePlayersSideWon) {
  GsiPrevious p;
  run(p, Post{});
  // These posts hold no player, so the side compared with win_team is the CT remembered from the
  // first post. Their map.round is already 2, yet the end is expected as round 1, the one that was
  // being played.
  auto over = [&](const char* winner) {
    return diff(p, post(R"({"provider":{"steamid":"1"},"map":{"name":"de_dust2","phase":"live","round":2},
                           "round":{"phase":"over","win_team":")" + std::string(winner) + R"("}})"));
  };
  EXPECT_EQ(over("CT"), (Kinds{observed::RoundEnd{1, true}}));
  // Puts the round back to live so that the next "over" is a change again. A repeated "over" would
  // show nothing.
  diff(p, post(R"({"map":{"name":"de_dust2","phase":"live"},"round":{"phase":"live"}})"));
  EXPECT_EQ(over("T"), (Kinds{observed::RoundEnd{1, false}}));
}

TEST(Cs2Diff, TheFirstStatsAreABaselineAndLaterGainsBecomeKillsAssistsAndDeaths) {
  GsiPrevious p;
  Post x;
  x.stats = R"({"kills":7,"assists":1,"deaths":2})";
  EXPECT_EQ(run(p, x), (Kinds{observed::MatchStart{"de_dust2", "competitive"}}));
  x.stats = R"({"kills":9,"assists":1,"deaths":3})";
  x.killhs = 1;
  // Kills go from 7 to 9 and round_killhs from 0 to 1: two kills, one of them a headshot, with the
  // headshot first. Deaths go from 2 to 3, which gives one Death after the kills.
  EXPECT_EQ(run(p, x), (Kinds{kill(true), kill(false), observed::Death{}}));
  x.stats = R"({"kills":9,"assists":3,"deaths":3})";
  EXPECT_EQ(run(p, x), (Kinds{observed::Assist{}, observed::Assist{}}));
  // A reconnect resets the counters: the lower values are the new baseline.
  x.stats = R"({"kills":0,"assists":0,"deaths":0})";
  x.killhs = 0;
  EXPECT_EQ(run(p, x), Kinds{});
  x.stats = R"({"kills":1,"assists":0,"deaths":0})";
  EXPECT_EQ(run(p, x), (Kinds{kill(false)}));
}

TEST(Cs2Diff, HeadshotsCountAgainstTheBaselineOfTheirRound) {
  GsiPrevious p;
  Post x;
  x.stats = R"({"kills":0})";
  run(p, x);
  x.round_phase = "over";
  run(p, x);
  // A new round whose first post already shows two headshots among three kills.
  x.round = 1;
  x.round_phase = "live";
  x.killhs = 2;
  x.stats = R"({"kills":3})";
  // Three kills since the baseline of 0, two of them headshots. The round's start comes before the
  // kills made in it.
  EXPECT_EQ(run(p, x), (Kinds{observed::RoundStart{2}, kill(true), kill(true), kill(false)}));
  // round_killhs below the baseline in the same round: all of it counts.
  x.killhs = 1;
  x.stats = R"({"kills":4})";
  // One kill, with round_killhs down from 2 to 1: plain subtraction would give -1 headshots, but
  // the kill is expected as a headshot.
  EXPECT_EQ(run(p, x), (Kinds{kill(true)}));
}

TEST(Cs2Diff, SpectatingFollowsRoundsButNotKills) {
  GsiPrevious p;
  Post x;
  x.stats = R"({"kills":1})";
  run(p, x);
  // From here the player's id differs from the provider's, so the rise from 1 to 5 kills belongs
  // to someone else and must give no Kill.
  x.player_id = "76561198000000002";
  x.team = "T";
  x.stats = R"({"kills":5,"deaths":2})";
  x.round_phase = "over";
  EXPECT_EQ(run(p, x), (Kinds{observed::RoundEnd{1, std::nullopt}}));
  EXPECT_EQ(p.team, "CT") << "the local player's side is kept while someone else is shown";
  x.round = 1;
  x.round_phase = "live";
  EXPECT_EQ(run(p, x), (Kinds{observed::RoundStart{2}}));
}

TEST(Cs2Diff, TheKillWeaponIsTheFirstActiveOneWithoutItsPrefix) {
  struct Case {
    const char* weapons;
    std::optional<std::string> weapon;
  };
  // The prefix is removed as often as it occurs, and a name without it is kept whole. "First" goes
  // by the text of the keys, not by their place in the post or their number: "weapon_10" sorts
  // before "weapon_2", so "a" wins. Without an active, named weapon the kill is still reported,
  // with no weapon.
  const Case cases[] = {
      {R"({"weapon_1":{"name":"weapon_x","state":"active"}})", "x"},
      {R"({"weapon_1":{"name":"weapon_weapon_x","state":"active"}})", "x"},
      {R"({"weapon_1":{"name":"knife_t","state":"active"}})", "knife_t"},
      {R"({"weapon_1":{"state":"active"}})", std::nullopt},
      {R"({"weapon_1":{"name":"weapon_x","state":"holstered"}})", std::nullopt},
      {R"({"weapon_2":{"name":"weapon_b","state":"active"},"weapon_10":{"name":"weapon_a","state":"active"}})", "a"},
      {R"({})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.weapons);
    GsiPrevious p;
    Post x;
    x.weapons = c.weapons;
    // The first stats only set the baseline, so this post must come before the one that scores the
    // kill.
    x.stats = R"({"kills":0})";
    run(p, x);
    x.stats = R"({"kills":1})";
    EXPECT_EQ(run(p, x), (Kinds{kill(false, c.weapon)}));
  }
}

TEST(Cs2Diff, GameOverGivesTheResultSeenFromThePlayersSide) {
  struct Case {
    const char* mode;
    const char* team;
    const char* scores;
    std::optional<MatchResult> result;
  };
  // The player's own score stands first: with CT 13 and T 9, a T player lost "9-13". The match
  // ends without a result when the mode is deathmatch, when one score is absent or when the
  // player's side is unknown.
  const Case cases[] = {
      {"competitive", "CT", R"("team_ct":{"score":13},"team_t":{"score":9})", MatchResult(Won{"13-9"})},
      {"competitive", "T", R"("team_ct":{"score":13},"team_t":{"score":9})", MatchResult(Lost{"9-13"})},
      {"premier", "T", R"("team_ct":{"score":12},"team_t":{"score":12})", MatchResult(Draw{"12-12"})},
      {"deathmatch", "CT", R"("team_ct":{"score":13},"team_t":{"score":9})", std::nullopt},
      {"competitive", "CT", R"("team_ct":{"score":13})", std::nullopt},
      {"competitive", "", R"("team_ct":{"score":13},"team_t":{"score":9})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + c.team + " " + c.scores);
    GsiPrevious p;
    // An empty team leaves out the whole player object, so no side is ever learned.
    const std::string player = *c.team ? std::string(R"("player":{"steamid":"1","team":")") + c.team + R"("},)" : "";
    auto at = [&](const char* phase) {
      return post(R"({"provider":{"steamid":"1"},)" + player + R"("map":{"mode":")" + c.mode +
                  R"(","name":"de_inferno","phase":")" + phase + R"(",)" + c.scores + "}}");
    };
    // Opens the match that the game-over post then ends.
    diff(p, at("live"));
    EXPECT_EQ(diff(p, at("gameover")), (Kinds{observed::MatchEnd{c.result}}));
    EXPECT_EQ(diff(p, at("gameover")), Kinds{}) << "one end for several game-over posts";
    EXPECT_FALSE(p.in_match);
  }
}

TEST(Cs2Diff, MatchesOpenOnlyWhenPlayedAndCloseWhenTheMapGoesOrChanges) {
  GsiPrevious p;
  Post x;
  x.phase = "warmup";
  EXPECT_EQ(run(p, x), Kinds{});
  x.phase = "intermission";
  // Warmup opened nothing, but intermission counts as play, so the match starts here.
  EXPECT_EQ(run(p, x), (Kinds{observed::MatchStart{"de_dust2", "competitive"}}));
  // A post without a map ends the match with no result, and the map's name and phase are forgotten
  // with it.
  EXPECT_EQ(diff(p, post(R"({"provider":{"steamid":"1"}})")), (Kinds{observed::MatchEnd{}}));
  EXPECT_EQ(p.map_name, std::nullopt);
  EXPECT_EQ(p.map_phase, std::nullopt);

  x.phase = "live";
  run(p, x);
  x.map = "de_mirage";
  // One post gives both moments, the old match's end before the new one's start.
  EXPECT_EQ(run(p, x), (Kinds{observed::MatchEnd{}, observed::MatchStart{"de_mirage", "competitive"}}));
}

TEST(Cs2Diff, RoundOverWithoutAKnownRoundIsNumberedFromTheMap) {
  GsiPrevious p;
  Post x;
  x.round_phase = "over";
  EXPECT_EQ(run(p, x), (Kinds{observed::MatchStart{"de_dust2", "competitive"}})) << "no end for the first post";
  x.round_phase = "freezetime";
  run(p, x);
  x.round_phase = "over";
  // No live phase was seen, so the number comes from map.round: 0 + 1 = 1.
  EXPECT_EQ(run(p, x), (Kinds{observed::RoundEnd{1, std::nullopt}}));
}

// Second posts in the shapes that cost most: counters that jump by all their 32 bits, a thousand
// kills, and a weapon name of megabytes, each beside an ordinary second post of the same size. A
// jump past a round's worth is one warning and no moments; a name past the cap is no weapon. Each
// pair is read and compared within a ceiling of time against the ordinary pair and of peak memory
// against its size. Before the caps, the jump took 750 MB and ended the source with bad_alloc,
// and the thousand kills held 1.9 GB.
TEST(Cs2Diff, WorstSecondPostsCostInStepWithTheirSize) {
  const std::string huge_name(1900 * 1000, 'x');
  // The prefix added by `weapon` does not count towards the cap: this name is still expected in
  // the kills.
  const std::string at_cap_name(kMaxWeaponName, 'm');
  const auto weapon = [](const std::string& name) {
    return R"({"weapon_1":{"name":"weapon_)" + name + R"(","state":"active"}})";
  };
  const auto stats = [](std::int64_t k, std::int64_t a, std::int64_t d) {
    return R"({"kills":)" + std::to_string(k) + R"(,"assists":)" + std::to_string(a) + R"(,"deaths":)" +
           std::to_string(d) + "}";
  };
  // The distance between the two is 4294967295, which does not fit a 32-bit integer.
  constexpr std::int64_t kLow = INT32_MIN, kHigh = INT32_MAX;
  struct Case {
    const char* what;
    std::string weapons;
    std::string first, second, ordinary;  // the match stats of each post
    std::size_t kills;                    // kills the second post gives
    std::optional<std::string> weapon;
    // Expected counter_jumps after both posts: one per post, even when all three counters jump at
    // once.
    std::uint64_t jumps;
  };
  // A gain of exactly kMaxCountPerPost is still reported in full; only more than that is a jump.
  // An oversized name costs the kills their weapon, not their being counted.
  const Case cases[] = {
      {"kills, assists and deaths up by 2^32-1", weapon("ak47"), stats(kLow, kLow, kLow), stats(kHigh, kHigh, kHigh),
       stats(kLow + 1, kLow, kLow), 0, std::nullopt, 1},
      {"1,000 kills with a 1.9 MB weapon name", weapon(huge_name), stats(0, 0, 0), stats(1000, 0, 0), stats(1, 0, 0),
       0, std::nullopt, 1},
      {"a round's worth of kills with a 1.9 MB weapon name", weapon(huge_name), stats(0, 0, 0),
       stats(kMaxCountPerPost, kMaxCountPerPost, kMaxCountPerPost), stats(1, 0, 0),
       static_cast<std::size_t>(kMaxCountPerPost), std::nullopt, 0},
      {"a round's worth of kills with the longest weapon name", weapon(at_cap_name), stats(0, 0, 0),
       stats(kMaxCountPerPost, 0, 0), stats(1, 0, 0), static_cast<std::size_t>(kMaxCountPerPost), at_cap_name, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto texts = [&](const std::string& second) {
      Post x;
      x.weapons = c.weapons;
      x.stats = c.first;
      std::pair<std::string, std::string> out{x.text(), {}};
      x.stats = second;
      out.second = x.text();
      return out;
    };
    auto worst = texts(c.second);
    auto ordinary = texts(c.ordinary);
    // The same size: the shorter second post is padded with spaces before its closing brace.
    auto& shorter = ordinary.second.size() < worst.second.size() ? ordinary.second : worst.second;
    // Spaces between JSON tokens mean nothing, so the padding changes the size and not the
    // content. `shorter` is a reference into its pair, so the pair itself grows.
    shorter.insert(shorter.size() - 1, std::max(ordinary.second.size(), worst.second.size()) - shorter.size(), ' ');
    // Starts from a fresh GsiPrevious, so it can be repeated for the measurements below. A post
    // that fails to parse gives no observations, which the counts checked below then show.
    const auto run_pair = [](const std::pair<std::string, std::string>& posts) {
      GsiPrevious p;
      auto first = read_payload(posts.first);
      if (first) diff(p, *first);
      auto second = read_payload(posts.second);
      Kinds seen;
      if (second) seen = diff(p, *second);
      return std::pair{std::move(seen), p.counter_jumps};
    };

    const auto [seen, jumps] = run_pair(worst);
    std::size_t kills = 0;
    for (const auto& k : seen)
      if (const auto* kill = std::get_if<observed::Kill>(&k)) {
        ++kills;
        EXPECT_EQ(kill->weapon, c.weapon);
      }
    EXPECT_EQ(kills, c.kills);
    EXPECT_EQ(jumps, c.jumps);
    EXPECT_EQ(run_pair(ordinary).first.size(), 1u) << "the ordinary pair gives one kill";

    const std::size_t input = worst.first.size() + worst.second.size();
    const std::size_t peak = ovist_runtime::testing::heap_peak_of([&] { return run_pair(worst); });
    // 32 times the input plus 64 MiB: two posts of about 1.9 MB each may take roughly 190 MB at
    // the peak.
    EXPECT_LT(peak, 32 * input + (std::size_t{64} << 20)) << input << " bytes in";
    const auto plain = ovist_runtime::testing::cost_of([&] { return run_pair(ordinary); }, 3);
    const auto cost = ovist_runtime::testing::cost_of([&] { return run_pair(worst); }, 3);
    // The fixed 0.05 s keeps the bound usable when the ordinary pair takes almost no time: at 0.01
    // s, and a slowdown factor of 1, the ceiling is 0.21 s.
    EXPECT_LT(cost.seconds, 16 * plain.seconds + 0.05 * ovist_runtime::testing::kSanitizerSlowdown)
        << plain.seconds << " s for the ordinary pair";
  }
}

}  // namespace
}  // namespace ovist_events::sources::cs2::gsi
