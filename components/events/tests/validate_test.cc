// The building blocks of validation and the checks of pack.toml and games.toml entries.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "events/pack/catalog.h"
#include "events/pack/load.h"
#include "events/pack/validate.h"

namespace ovist_events::pack {
namespace {

// Turns problems into "path: message" strings in the order they were found, so that one comparison
// checks path, wording and order together.
std::vector<std::string> shown(const Problems& problems) {
  std::vector<std::string> out;
  for (const auto& p : problems) out.push_back(p.display());
  return out;
}

// The problems of a pack text, validated in `dir`.
std::vector<std::string> pack_problems(const std::string& text, const std::filesystem::path& dir = "/nonexistent") {
  // Reading and validating are separate steps. A text that cannot be read fails the test here and
  // returns one entry that no expectation contains, so the empty result is not dereferenced below.
  auto raw = load::read_pack_file(text);
  EXPECT_TRUE(raw) << (raw ? "" : raw.error().display());
  if (!raw) return {"unreadable"};
  Problems problems;
  // The validated pack is dropped; callers look at the collected problems alone.
  load::validate_pack(std::move(*raw), dir, problems);
  return shown(problems);
}

// A valid pack start without an event source. It ends inside [detection], so text appended to it
// has to open with a table header, or its keys would land in that table.
const std::string kHead = "schema = 1\n[game]\nid = \"g\"\nname = \"G\"\n[detection]\nprocesses = [\"g.exe\"]\n";
// The smallest log source that validates. It ends inside the rule's table, so here too whatever
// follows must start with a new header.
const std::string kLog =
    "[[sources.log]]\nid = \"l\"\npath = \"game.log\"\n[[sources.log.rules]]\nid = \"r\"\npattern = \"x\"\n"
    "emit = [{ type = \"kill\" }]\n";

// Dashes may stand only between other characters, one at a time, and a digit may come first.
// Capitals, underscores, dots, spaces and letters outside ASCII are refused.
TEST(ValidationBlocks, IdRule) {
  for (const char* good : {"a", "0", "7days", "cs2-gsi"}) EXPECT_TRUE(load::is_valid_id(good)) << good;
  for (const char* bad : {"", "-a", "a-", "a--b", "Kill", "kill_1", "kill.1", "\xC3\xA9", "a b"}) {
    EXPECT_FALSE(load::is_valid_id(bad)) << bad;
    Problems problems;
    const std::string_view ids[] = {bad};
    // check_ids builds the problem's path from the list name and the index, as in
    // "auto_clip[0].id", which is why callers pass the name of the list and not a full path.
    load::check_ids(problems, "auto_clip", ids);
    ASSERT_EQ(problems.size(), 1u) << bad;
    EXPECT_EQ(problems[0].message, load::quote_text(bad) + " must be lowercase letters, digits and dashes");
  }
  Problems empty;
  // An empty id breaks the same rule and is shown as a pair of quotes, so the message stays
  // readable.
  const std::string_view none[] = {""};
  load::check_ids(empty, "auto_clip", none);
  EXPECT_EQ(empty[0].display(), "auto_clip[0].id: \"\" must be lowercase letters, digits and dashes");
}

TEST(ValidationBlocks, RepeatedIdsGiveOneProblemPerRepeatAfterTheRuleProblem) {
  Problems problems;
  // The first "x" is taken as the original. Indexes 1 and 2 are each reported against it, giving
  // two problems for three equal ids.
  const std::string_view xs[] = {"x", "x", "x"};
  load::check_ids(problems, "vision.rules", xs);
  EXPECT_EQ(shown(problems), (std::vector<std::string>{"vision.rules[1].id: duplicate id \"x\"",
                                                       "vision.rules[2].id: duplicate id \"x\""}));
  Problems bad;
  // An id that breaks the rule is still remembered for the duplicate check. The second "Bad"
  // therefore gives two problems, first the rule and then the repeat.
  const std::string_view bads[] = {"Bad", "Bad"};
  load::check_ids(bad, "l", bads);
  EXPECT_EQ(shown(bad), (std::vector<std::string>{"l[0].id: \"Bad\" must be lowercase letters, digits and dashes",
                                                  "l[1].id: \"Bad\" must be lowercase letters, digits and dashes",
                                                  "l[1].id: duplicate id \"Bad\""}));
}

TEST(ValidationBlocks, Urls) {
  struct Case {
    const char* text;
    const char* message;  // empty: accepted
  };
  // The scheme is compared without regard to case. In "localhost:2999" the part before the colon
  // is read as a scheme, so the complaint is about http and https, whereas "game.log" has no
  // scheme at all and fails as a relative URL.
  const Case cases[] = {
      {"http://example.com:8080/x", ""},
      {"HTTPS://127.0.0.1:2999", ""},
      {"ftp://h", "\"ftp://h\" must be an http or https URL"},
      {"game.log", "\"game.log\" is not a URL: relative URL without a base"},
      {"localhost:2999", "\"localhost:2999\" must be an http or https URL"},
      // A scheme and one character that no path segment takes stopped the URL parser's own check.
      {"a:?", "\"a:?\" must be an http or https URL"},
  };
  for (const auto& c : cases) {
    Problems problems;
    // A URL comes back even when the text is refused, so validation can go on and collect further
    // problems. On failure it is the placeholder, whose host ends in .invalid, a top-level domain
    // reserved so that it never resolves.
    auto url = load::validate_url(problems, "p", c.text);
    if (*c.message == 0) {
      EXPECT_TRUE(problems.empty()) << c.text << ": " << (problems.empty() ? "" : problems[0].message);
      EXPECT_EQ(url.scheme_id() == boost::urls::scheme::https || url.scheme_id() == boost::urls::scheme::http, true);
    } else {
      ASSERT_EQ(problems.size(), 1u) << c.text;
      EXPECT_EQ(problems[0].message, c.message);
      EXPECT_EQ(url, load::placeholder_url());
      EXPECT_TRUE(url.host().ends_with(".invalid"));
    }
  }
}

TEST(ValidationBlocks, PatternsAreCaseSensitiveUtf8WithNamedGroupsAndLimits) {
  Problems problems;
  // A pattern that does not compile gives an empty result and adds one problem under the path
  // passed in. The tail of the message is left unchecked because it comes from the regex library.
  EXPECT_FALSE(load::compile_regex(problems, "x.pattern", "(unclosed"));
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].path, "x.pattern");
  EXPECT_TRUE(problems[0].message.starts_with("invalid regex: ")) << problems[0].message;

  // The second alternative has two unnamed groups. They must not appear in named_groups(), since
  // emit placeholders can refer to groups by name only.
  auto re = load::compile_regex(problems, "p", "(?<map>\\w+) (?<n>\\d+)|(x)(y)");
  ASSERT_TRUE(re);
  EXPECT_EQ(re->named_groups(), (std::set<std::string>{"map", "n"}));
  templates::Captures captures;
  EXPECT_EQ(re->search("on dust 12", captures), Regex::Outcome::matched);
  EXPECT_EQ(captures.at("map"), "dust");
  EXPECT_EQ(captures.at("n"), "12");
  auto kill = Regex::compile("kill").value();
  EXPECT_EQ(kill.search("KILL"), Regex::Outcome::no_match);
  // Patterns are case-sensitive by default, and a pack author opts out inside the pattern with
  // (?i).
  EXPECT_EQ(Regex::compile("(?i)kill")->search("KILL"), Regex::Outcome::matched);
  EXPECT_EQ(Regex::compile("^.$")->search("\xC3\xA9"), Regex::Outcome::matched);  // one character, two bytes

  // Catastrophic backtracking ends at the limit and counts as no match, reported once.
  auto slow = Regex::compile("(a+)+$").value();
  // The nested repetition can split 40 letters in about 2^39 ways, and the final "b" makes each of
  // them fail at $. Without a limit this search would practically not end.
  EXPECT_EQ(slow.search(std::string(40, 'a') + "b"), Regex::Outcome::limit);
  // The order of these two calls matters: the first one reports the hit and clears the way for
  // silence, so the same pattern does not report again.
  EXPECT_TRUE(slow.first_limit_hit());
  EXPECT_FALSE(slow.first_limit_hit());
}

TEST(ValidationBlocks, EmitPlaceholdersAgainstNamedGroups) {
  // The first event uses {map}, which the pattern defines, and {mode}, which it does not. The
  // second uses {mode} twice and gets two problems, because occurrences are counted and not names.
  // The death event has no placeholder and adds nothing.
  const std::string text = kHead +
                           "[[sources.log]]\nid = \"l\"\npath = \"p\"\n[[sources.log.rules]]\nid = \"r\"\n"
                           "pattern = '(?<map>\\w+)'\nemit = [{ type = \"matchStart\", map = \"{map}\", mode = \"{mode}\" },"
                           " { type = \"custom\", name = \"{mode}-{mode}\" }, { type = \"death\" }]\n";
  EXPECT_EQ(pack_problems(text),
            (std::vector<std::string>{
                "sources.log[0].rules[0].emit[0]: uses {mode} but not every pattern defines a named group (?<mode>...)",
                "sources.log[0].rules[0].emit[1]: uses {mode} but not every pattern defines a named group (?<mode>...)",
                "sources.log[0].rules[0].emit[1]: uses {mode} but not every pattern defines a named group (?<mode>...)"}));
  Problems none;
  // The template is built by hand so that check_emit_groups can be called with an empty list of
  // pattern groups. With no pattern, "w" cannot be supplied by anything.
  const EventTemplate emit[] = {EventTemplate{EventTemplate::Kill{std::nullopt, TextTemplate{{{templates::TemplatePart::Kind::capture, "w"}}}}}};
  load::check_emit_groups(none, "r", emit, {});
  EXPECT_EQ(none.size(), 1u);  // no pattern at all: every placeholder fails
}

TEST(PackValidation, TheIssueExampleListsItsThreeProblemsInOrder) {
  const std::string text =
      "schema = 1\n[game]\nid = \"p\"\nname = \"P\"\n[detection]\nprocesses = [\"bin/game.exe\"]\n"
      "[events]\nstreak_window_ms = 999\n[[sources.log]]\nid = \"l\"\npath = \"game.log\"\n"
      "[[sources.log.rules]]\nid = \"r\"\npattern = '(?<map>\\w+)'\n"
      "emit = [{ type = \"matchStart\", map = \"{map}\", mode = \"{mode}\" }]\n";
  // Validation does not stop at the first problem. The three faults sit in different sections and
  // are listed in the order detection, events, sources, under the path of the pack file in the
  // given directory.
  auto pack = load::parse_pack(text, "D/p");
  ASSERT_FALSE(pack);
  EXPECT_EQ(pack.error().display(),
            "D/p/pack.toml has 3 problem(s):\n"
            "  - detection.processes[0]: \"bin/game.exe\" must be a bare executable file name\n"
            "  - events.streak_window_ms: 999 ms is outside 1000..=120000 ms\n"
            "  - sources.log[0].rules[0].emit[0]: uses {mode} but not every pattern defines a named group (?<mode>...)");
  // Everything else in this pack is valid, so the missing source is the single problem. It belongs
  // to no entry and is filed under "sources".
  EXPECT_EQ(pack_problems("schema = 1\n[game]\nid = \"g\"\nname = \"G\"\n[detection]\nprocesses = [\"g\"]\n"),
            (std::vector<std::string>{"sources: the pack enables no event source (sources.*, or a [vision] section)"}));
}

TEST(PackValidation, RangesAndWholePackOrder) {
  struct Case {
    std::string body;
    std::vector<std::string> problems;
  };
  // Both ends of a range belong to it: 1000 and 30000 pass while 120001 and 30001 fail. Within a
  // log source the order is path, file_regex, the rules, then poll_interval_ms, and within a rule
  // emit comes before pattern. An enrichment section does not count as an event source. Bad map
  // entries give one problem each, without an index. {streak} is refused for a death trigger but
  // accepted for killStreak, even when its min is out of range.
  const std::vector<Case> cases = {
      {"[events]\nstreak_window_ms = 1000\ndedupe_window_ms = 30000\n" + kLog, {}},
      {"[events]\nstreak_window_ms = 120001\ndedupe_window_ms = 30001\n" + kLog,
       {"events.streak_window_ms: 120001 ms is outside 1000..=120000 ms",
        "events.dedupe_window_ms: 30001 ms is outside 0..=30000 ms"}},
      {"[sources.cs2_gsi]\nport = 0\n", {"sources.cs2_gsi.port: must be a fixed port; the game config points at it"}},
      {"[sources.cs2_gsi]\nport = 65535\n", {}},
      {"[sources.lol_live_client]\nbase_url = \"ftp://h\"\npoll_interval_ms = 9\n",
       {"sources.lol_live_client.base_url: \"ftp://h\" must be an http or https URL",
        "sources.lol_live_client.poll_interval_ms: 9 ms is outside 10..=10000 ms"}},
      {"[sources.lol_live_client]\npoll_interval_ms = 10000\n", {}},
      {"[[sources.log]]\nid = \"l\"\npath = \" \t\"\npoll_interval_ms = 10001\nfile_regex = \"(\"\n"
       "[[sources.log.rules]]\nid = \"r\"\npattern = \"[\"\nemit = []\n",
       {"sources.log[0].path: must not be empty", "sources.log[0].file_regex: invalid regex: ",
        "sources.log[0].rules[0].emit: add at least one event", "sources.log[0].rules[0].pattern: invalid regex: ",
        "sources.log[0].poll_interval_ms: 10001 ms is outside 10..=10000 ms"}},
      {"[[sources.log]]\nid = \"l\"\npath = \"p\"\nrules = []\n", {"sources.log[0].rules: add at least one rule"}},
      {"[enrichment.zenthra_leaderboard]\nleaderboard = \"  \"\n",
       {"sources: the pack enables no event source (sources.*, or a [vision] section)",
        "enrichment.zenthra_leaderboard.leaderboard: must not be empty"}},
      {kLog + "[enrichment.corvane_rounds]\nmaps = [{ contains = \"\", name = \"a\" }, { contains = \"b\", name = \" \" }]\n",
       {"enrichment.corvane_rounds.maps: contains and name must not be empty",
        "enrichment.corvane_rounds.maps: contains and name must not be empty"}},
      {kLog + "[[auto_clip]]\nid = \"a\"\ntitle = \"{streak} kills\"\ntrigger = { type = \"killStreak\", min = 0 }\n"
              "pre_ms = 120000\npost_ms = 60001\n"
              "[[auto_clip]]\nid = \"b\"\ntitle = \"{streak}\"\ntrigger = { type = \"death\" }\npre_ms = 120001\n",
       {"auto_clip[0].trigger.min: must be at least 1", "auto_clip[0].post_ms: 60001 ms is outside 0..=60000 ms",
        "auto_clip[1].title: {streak} is not available for this trigger",
        "auto_clip[1].pre_ms: 120001 ms is outside 0..=120000 ms"}},
  };
  for (const auto& c : cases) {
    auto got = pack_problems(kHead + c.body);
    // The counts must agree before the loop, which indexes both lists by the same i. It also
    // catches extra problems that comparing prefixes alone would miss.
    ASSERT_EQ(got.size(), c.problems.size()) << c.body << "\n" << ::testing::PrintToString(got);
    // Expected texts are prefixes, because the end of "invalid regex: " depends on the regex
    // library.
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i].starts_with(c.problems[i])) << got[i];
  }
}

TEST(PackValidation, SchemaIdNameAndDetectionComeFirstAndKeepNamesAsWritten) {
  // An unsupported schema number does not end validation; the other five problems are still
  // collected. The process name passes through two layers of escaping: four backslashes here are
  // two in the TOML text and one in the value. The message quotes the value and doubles it again.
  // "Game.EXE" and "game" are accepted as written and give no problem.
  auto got = pack_problems(
      "schema = 2\n[game]\nid = \"Bad\"\nname = \" \"\n[detection]\nprocesses = [\"bin\\\\game.exe\", \"   \", "
      "\"Game.EXE\", \"game\"]\nwindow_title = \"(\"\n" + kLog);
  ASSERT_EQ(got.size(), 6u) << ::testing::PrintToString(got);
  EXPECT_EQ(got[0], "schema: unsupported schema 2 (this build reads 1)");
  EXPECT_EQ(got[1], "game.id: \"Bad\" must be lowercase letters, digits and dashes");
  EXPECT_EQ(got[2], "game.name: must not be empty");
  EXPECT_EQ(got[3], "detection.processes[0]: \"bin\\\\game.exe\" must be a bare executable file name");
  EXPECT_EQ(got[4], "detection.processes[1]: \"   \" must be a bare executable file name");
  EXPECT_TRUE(got[5].starts_with("detection.window_title: invalid regex: "));

  // The text sets none of the optional values, so the checks below pin the defaults: a 10 s streak
  // window, a 250 ms poll interval and no kill threshold.
  auto pack = load::parse_pack(kHead + kLog, "dir");
  ASSERT_TRUE(pack) << pack.error().display();
  EXPECT_EQ(pack->dir, "dir");
  EXPECT_EQ(pack->events.streak_window, std::chrono::seconds(10));
  EXPECT_EQ(pack->sources.log[0].poll_interval, std::chrono::milliseconds(250));
  EXPECT_FALSE(pack->events.kill_threshold);
}

TEST(PackValidation, KnownGameEntries) {
  Problems problems;
  // The caller passes the entry's position, 3, and it appears in the paths as game[3]. A Steam app
  // id does not stand in for the list of executables, which is still required.
  auto game = load::validate_known_game(RawKnownGame{"Upper", "", {{}, {}, std::nullopt, 7}}, 3, problems);
  EXPECT_EQ(shown(problems), (std::vector<std::string>{"game[3].id: \"Upper\" must be lowercase letters, digits and dashes",
                                                       "game[3].name: must not be empty",
                                                       "game[3].detection.processes: list at least one executable name"}));
  // The entry is returned with its values intact in spite of the problems, so callers have to
  // check the problem list and cannot rely on the return value.
  EXPECT_EQ(game.id, "Upper");
  EXPECT_EQ(game.detection.steam_app_id, 7u);
}

}  // namespace
}  // namespace ovist_events::pack
