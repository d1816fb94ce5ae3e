// Reading games.toml and pack.toml into their records: the positioned block, the order of
// faults, the integer ladder, positional and tagged forms, and every default.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "events/pack/catalog.h"
#include "events/pack/load.h"
#include "support/growth.h"
#include "support/heap_peak.h"

namespace ovist_events::pack {
namespace {

// A pack with `body` at its root (root keys, then any headers), completed by game and detection.
std::string pack_text(const std::string& body) {
  return "schema = 1\n" + body + "\n[game]\nid = \"g\"\nname = \"G\"\n[detection]\nprocesses = []\n";
}
std::string pack_fault(const std::string& body) {
  auto r = load::read_pack_file(pack_text(body));
  return r ? "read" : r.error().message;
}
RawPack pack_ok(const std::string& body) {
  auto r = load::read_pack_file(pack_text(body));
  EXPECT_TRUE(r) << (r ? "" : r.error().display());
  return r ? *r : RawPack{};
}
std::string games_fault(const std::string& text) {
  auto r = load::read_games_file(text);
  return r ? "read" : r.error().message;
}
std::string fixture(const char* name) {
  std::ifstream in(std::string(HALVANE_EVENTS_FIXTURES) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(PackRead, UndeclaredRootKeyRendersTheFiveLineBlock) {
  auto r = load::read_games_file("version = 1\n");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(),
            "TOML parse error at line 1, column 1\n"
            "  |\n"
            "1 | version = 1\n"
            "  | ^^^^^^^\n"
            "unknown field `version`, expected `schema` or `game`\n");
}

TEST(PackRead, KeysAreReadInByteOrderAndFaultsPointAtTheValue) {
  auto r = load::read_games_file("schema = 1\n[[game]]\nname = \"A\"\nid = 2\n[game.detection]\nprocesses = []\n");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(),
            "TOML parse error at line 4, column 6\n  |\n4 | id = 2\n  |      ^\n"
            "invalid type: integer `2`, expected a string\n");
  EXPECT_EQ(r.error().path, (std::vector<std::string>{"game", "id"}));
  // A missing key points at the table that should hold it; syntax faults render the same way.
  auto missing = load::read_games_file("schema = 1\n[[game]]\nid = \"a\"\nname = \"A\"\n");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(),
            "TOML parse error at line 2, column 1\n  |\n2 | [[game]]\n  | ^^^^^^^^\nmissing field `detection`\n");
  auto dup = load::read_games_file("schema = 1\nschema = 2\n");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().display(),
            "TOML parse error at line 2, column 1\n  |\n2 | schema = 2\n  | ^^^^^^\nduplicate key\n");
}

TEST(PackRead, GamesCatalogFaults) {
  struct Row {
    const char* text;
    const char* message;
  };
  const Row rows[] = {
      {"schema = 1\n", "read"},
      {"[[game]]\nid = \"a\"\nname = \"A\"\ndetection = { processes = [] }\n", "missing field `schema`"},
      {"[[game]]\nid = 1\nname = \"A\"\ndetection = {processes = []}\n", "invalid type: integer `1`, expected a string"},
      {"schema = 1\n[game]\nid = \"a\"\n", "invalid type: map, expected a sequence"},
      {"schema = 1\n[[game]]\nname = \"A\"\n", "missing field `id`"},
      {"schema = 1\n[[game]]\ntitle = \"A\"\n", "unknown field `title`, expected one of `id`, `name`, `detection`"},
      {"schema = 1\n[[game]]\nid = \"a\"\nname = \"A\"\n[game.detection]\nProcesses = []\n",
       "unknown field `Processes`, expected one of `processes`, `window_classes`, `window_title`, `steam_app_id`"},
      {"schema = 1\n[[game]]\nid = \"a\"\nname = \"A\"\n[game.detection]\nsteam_app_id = 1\n", "missing field `processes`"},
      {"schema = 1\n[[game]]\nid = \"a\"\nname = \"A\"\ndetection = {processes = [], steam_app_id = \"7\"}\n",
       "invalid type: string \"7\", expected u32"},
      {"schema = 1\ngame = [[\"a\", \"A\"]]\n", "invalid length 2, expected struct RawKnownGame with 3 elements"},
      {"schema = 1\ngame = [[\"a\", \"A\", [[\"a.exe\"], [], \"t\", 9, \"extra\", 1979-05-27]]]\n", "read"},
      {"schema = 1\ngame = [[\"a\", \"A\", [[\"a.exe\"], [], \"t\"]]]\n",
       "invalid length 3, expected struct RawDetection with 4 elements"},
      {"schema = 1\ngame = [1979-05-27]\n",
       "unknown field `$__toml_private_datetime`, expected one of `id`, `name`, `detection`"},
      {"schema = 1\ngame = [\"x\"]\n", "invalid type: string \"x\", expected struct RawKnownGame"},
      {"schema = 1.0\n", "invalid type: floating point `1.0`, expected u32"},
      {"schema = 1\n[[game]]\nid = \"a\"\nname = \"A\"\ndetection = 1979-05-27T07:32:00Z\n",
       "unknown field `$__toml_private_datetime`, expected one of `processes`, `window_classes`, `window_title`, "
       "`steam_app_id`"},
  };
  for (const auto& row : rows) EXPECT_EQ(games_fault(row.text), row.message) << row.text;
}

TEST(PackRead, IntegerAndFloatLadder) {
  struct Row {
    std::string body;
    const char* message;
  };
  auto det = [](const std::string& v) { return "[detection]\nprocesses = []\nsteam_app_id = " + v + "\n"; };
  auto events = [](const std::string& v) { return "[events]\nstreak_window_ms = " + v + "\n"; };
  auto port = [](const std::string& v) { return "[sources.cs2_gsi]\nport = " + v + "\n"; };
  auto rule = [](const std::string& key, const std::string& v) {
    return "[vision]\nreference = [1, 1]\nregions = []\n[[vision.rules]]\nid = \"r\"\nregion = \"x\"\n"
           "detector = { type = \"template\", template = \"t\" }\nemit = []\n" + key + " = " + v + "\n";
  };
  auto fps = [](const std::string& v) { return "[vision]\nreference = [1, 1]\nregions = []\nrules = []\nfps = " + v + "\n"; };
  const Row rows[] = {
      {det("-1"), "invalid value: integer `-1`, expected u32"},
      {det("4294967296"), "invalid value: integer `4294967296`, expected u32"},
      {det("18446744073709551615"), "invalid value: integer `18446744073709551615`, expected u32"},
      {det("\"7\""), "invalid type: string \"7\", expected u32"},
      {events("18446744073709551616"), "invalid type: integer `18446744073709551616` as i128, expected u64"},
      {events("-9223372036854775809"), "invalid type: integer `-9223372036854775809` as i128, expected u64"},
      {events("340282366920938463463374607431768211455"),
       "invalid type: integer `340282366920938463463374607431768211455` as u128, expected u64"},
      {events("340282366920938463463374607431768211456"), "integer number overflowed"},
      {events("2.0"), "invalid type: floating point `2.0`, expected u64"},
      {events("1e400"), "floating-point number overflowed"},
      {port("70000"), "invalid value: integer `70000`, expected u16"},
      {port("-1"), "invalid value: integer `-1`, expected u16"},
      {port("8080.0"), "invalid type: floating point `8080.0`, expected u16"},
      {rule("min_frames", "1e3"), "invalid type: floating point `1000.0`, expected u32"},
      {rule("cooldown_ms", "-1"), "invalid value: integer `-1`, expected u64"},
      {fps("1e400"), "floating-point number overflowed"},
      {fps("\"5\""), "invalid type: string \"5\", expected f32"},
  };
  for (const auto& row : rows) {
    // Bodies with their own [detection] replace the base one.
    std::string text = row.body.find("[detection]") != std::string::npos
                           ? "schema = 1\n[game]\nid = \"g\"\nname = \"G\"\n" + row.body
                           : pack_text(row.body);
    auto r = load::read_pack_file(text);
    EXPECT_EQ(r ? "read" : r.error().message, row.message) << row.body;
  }
  auto big = load::read_pack_file(pack_text("[events]\nstreak_window_ms = 18446744073709551615\n"));
  ASSERT_TRUE(big);
  EXPECT_EQ(big->events.streak_window_ms, 18446744073709551615ULL);
  EXPECT_EQ(pack_ok("[sources.cs2_gsi]\nport = 0xff\n").sources.cs2_gsi->port, 255);
  auto v = pack_ok("[vision]\nreference = [1, 1]\nregions = []\nrules = []\nfps = 1e300\n").vision;
  EXPECT_TRUE(std::isinf(v->fps));
  EXPECT_EQ(pack_ok("[vision]\nreference = [1, 1]\nregions = []\nrules = []\nfps = 1e-400\n").vision->fps, 0.0f);
  EXPECT_EQ(pack_ok("[vision]\nreference = [1, 1]\nregions = []\nrules = []\nfps = 10\n").vision->fps, 10.0f);
}

TEST(PackRead, RecordFaultsInKeyOrderAndPositionalForms) {
  struct Row {
    const char* body;
    const char* message;
  };
  const Row rows[] = {
      {"Vision = 1\nversion = 2", "unknown field `Vision`, expected one of `schema`, `game`, `detection`, `events`, "
                                  "`sources`, `vision`, `auto_clip`, `enrichment`"},
      {"auto_clip = 1\n[events]\nzzz = 1",
       "invalid type: integer `1`, expected a sequence"},
      {"events = [1, 2, 3]", "read"},
      {"events = 1979-05-27",
       "unknown field `$__toml_private_datetime`, expected `streak_window_ms` or `dedupe_window_ms`"},
      {"sources = []", "invalid length 0, expected struct RawSources with 3 elements"},
      {"sources = [{}]", "invalid length 1, expected struct RawSources with 3 elements"},
      {"sources = [\"x\", {}]", "invalid type: string \"x\", expected struct RawCs2Gsi"},
      {"[sources]\nlog = { id = \"a\" }", "invalid type: map, expected a sequence"},
      {"[sources]\nlog = 1\nlol_live_client = 2", "invalid type: integer `1`, expected a sequence"},
      {"[sources.cs2_gsi]\nPort = 1", "unknown field `Port`, expected `port` or `map_names`"},
      {"[sources.cs2_gsi]\nmap_names = { a = 1 }", "invalid type: integer `1`, expected a string"},
      {"[sources.cs2_gsi]\nmap_names = []", "invalid type: sequence, expected a map"},
      {"[sources]\nlol_live_client = 07:32:00",
       "unknown field `$__toml_private_datetime`, expected one of `base_url`, `poll_interval_ms`, `map_names`, "
       "`mode_names`"},
      {"[[sources.log]]\nid = 5\ncolour = 1\nrules = []", "unknown field `colour`, expected one of `id`, `path`, "
                                                          "`file_regex`, `from`, `poll_interval_ms`, `rules`"},
      {"[[sources.log]]\nid = 5\nzone = 1\nrules = []", "invalid type: integer `5`, expected a string"},
      {"[[sources.log]]\nid = \"a\"", "missing field `path`"},
      {"[[sources.log]]\nid = \"a\"\npath = \"p\"\nfrom = \"End\"\nrules = []",
       "unknown variant `End`, expected `end` or `start`"},
      {"[[sources.log]]\nid = \"a\"\npath = \"p\"\nfrom = { start = 1 }\nrules = []", "expected table, found integer"},
      {"[[sources.log]]\nid = \"a\"\npath = \"p\"\nfrom = {}\nrules = []", "wanted exactly 1 element, found 0 elements"},
      {"[[sources.log]]\nid = \"a\"\npath = \"p\"\nfrom = { end = [], start = [] }\nrules = []",
       "wanted exactly 1 element, more than 1 element"},
      {"[[sources.log]]\nid = \"a\"\npath = \"p\"\nfrom = { end = [1] }\nrules = []", "expected empty array"},
      {"[[sources.log]]\nid = \"a\"\npath = \"p\"\nfrom = 1\nrules = []", "wanted string or table"},
      // A date-time is no table to a unit choice: its private key never shows as a variant name.
      {"[[sources.log]]\nid = \"a\"\npath = \"p\"\nfrom = 1979-05-27\nrules = []", "wanted string or table"},
      {"[vision]\nreference = [1, 1]\nregions = [{ id = \"r\", rect = [0, 0, 1, 1], anchor = 07:32:00 }]\nrules = []",
       "wanted string or table"},
      {"sources = [{}, {}, [[\"a\", \"p\", \"r\", \"end\"]]]",
       "invalid length 5, expected struct RawLogSource with 6 elements"},
      {"[[sources.log]]\nid = \"a\"\npath = \"p\"\n[[sources.log.rules]]\nid = \"r\"\npattern = \"x\"\nemit = {}",
       "invalid type: map, expected a sequence"},
      {"sources = [{}, {}, [[\"a\", \"p\", \"r\", \"end\", 1, [[\"i\", \"p\"]]]]]",
       "invalid length 2, expected struct RawLogRule with 3 elements"},
      {"game = [\"g\"]", "duplicate key"},
      {"[vision]", "missing field `reference`"},
      {"vision = []", "invalid length 1, expected struct RawVision with 6 elements"},
      {"[vision]\nreference = [1]\nregions = []\nrules = []", "invalid length 1, expected struct RawSize with 2 elements"},
      {"[vision]\nreference = [1, 1]\nregions = [{ id = \"r\", rect = [0, 0, 1] }]\nrules = []",
       "invalid length 3, expected an array of length 4"},
      {"[vision]\nreference = [1, 1]\nregions = [{ id = \"r\", rect = {} }]\nrules = []",
       "invalid type: map, expected an array of length 4"},
      {"[vision]\nreference = [1, 1]\nregions = [{ id = \"r\", rect = [0, 0, 1, 1], anchor = \"Center-16x9\" }]\nrules = []",
       "unknown variant `Center-16x9`, expected `frame` or `center-16x9`"},
      {"[vision]\nreference = [1, 1]\nregions = [1979-05-27]\nrules = []",
       "unknown field `$__toml_private_datetime`, expected one of `id`, `rect`, `anchor`, `provisional`, `note`"},
      {"[vision]\nreference = [1, 1]\nregions = []\nrules = [[\"r\", \"x\", [\"template\", \"t\"]]]",
       "invalid length 3, expected struct RawVisionRule with 9 elements"},
      {"[vision]\nreference = [1, 1]\nregions = []\ntemplates = [[\"t\"]]\nrules = []",
       "invalid length 1, expected struct RawTemplate with 3 elements"},
      {"[[auto_clip]]\nid = 1\nTitle = \"x\"", "unknown field `Title`, expected one of `id`, `title`, `trigger`, "
                                               "`pre_ms`, `post_ms`"},
      {"[[auto_clip]]\ntitle = \"x\"", "missing field `id`"},
      {"auto_clip = [[\"a\", \"t\"]]", "invalid length 2, expected struct RawAutoClip with 5 elements"},
      {"[[auto_clip]]\nid = \"a\"\ntitle = \"{x\"\ntrigger = { type = \"death\" }", "unclosed brace in \"{x\""},
      {"enrichment = [{ leaderboard = \"l\" }]", "invalid length 1, expected struct RawEnrichment with 2 elements"},
      {"[enrichment]\nleague = 1", "unknown field `league`, expected `zenthra_leaderboard` or `corvane_rounds`"},
      {"[enrichment.zenthra_leaderboard]", "missing field `leaderboard`"},
      {"enrichment = [[], {}]", "invalid length 1, expected struct RawZenthraLeaderboard with 3 elements"},
      {"[enrichment.corvane_rounds]\nmaps = [[\"a\"]]", "invalid length 1, expected struct RawNameRule with 2 elements"},
      {"[enrichment.corvane_rounds]\nmaps = [{ contains = \"a\" }]", "missing field `name`"},
  };
  for (const auto& row : rows) EXPECT_EQ(pack_fault(row.body), row.message) << row.body;
}

// A vision rule with the given detector and emit list.
std::string rule_with(const std::string& detector, const std::string& emit = "[]") {
  return "[vision]\nreference = [1, 1]\nregions = []\n[[vision.rules]]\nid = \"r\"\nregion = \"x\"\ndetector = " +
         detector + "\nemit = " + emit + "\n";
}
std::string emit_with(const std::string& element) { return rule_with("[\"template\", \"t\"]", "[" + element + "]"); }
std::string trigger_with(const std::string& trigger) {
  return "[[auto_clip]]\nid = \"a\"\ntitle = \"t\"\ntrigger = " + trigger + "\n";
}

TEST(PackRead, TaggedValues) {
  struct Row {
    std::string body;
    const char* message;
  };
  const Row rows[] = {
      {emit_with("{ type = \"Kill\" }"), "unknown variant `Kill`, expected one of `matchStart`, `matchEnd`, "
                                         "`roundStart`, `roundEnd`, `kill`, `assist`, `death`, `objective`, `scene`, "
                                         "`custom`"},
      {emit_with("{ type = 4 }"), "invalid type: integer `4`, expected variant identifier"},
      {emit_with("{ type = 9223372036854775808 }"),
       "invalid value: integer `9223372036854775808`, expected variant index 0 <= i < 10"},
      {emit_with("{ type = \"kill\", headshot = \"true\" }"), "invalid type: string \"true\", expected a boolean"},
      {emit_with("{ type = \"kill\", name = \"x\" }"), "unknown field `name`, expected `headshot` or `weapon`"},
      {emit_with("{ name = 1, zzz = 2 }"), "missing field `type`"},
      {emit_with("{ type = \"kill\", aaa = 340282366920938463463374607431768211456 }"), "integer number overflowed"},
      {emit_with("{ type = \"kill\", aaa = 18446744073709551616 }"),
       "invalid type: integer `18446744073709551616` as i128, expected any value"},
      {emit_with("[\"kill\"]"), "invalid length 0, expected struct variant EventTemplate::Kill with 2 elements"},
      {emit_with("[\"assist\", 1]"), "invalid length 1, expected 0 elements in sequence"},
      {emit_with("[\"roundStart\", \"{r}\", 2]"), "invalid length 2, expected 1 element in sequence"},
      {emit_with("\"kill\""), "invalid type: string \"kill\", expected internally tagged enum EventTemplate"},
      {emit_with("{ type = \"roundStart\", round = -1 }"), "-1 is out of range"},
      {emit_with("{ type = \"roundStart\", round = 4294967296 }"), "4294967296 is out of range"},
      {emit_with("{ type = \"roundStart\", round = \"3\" }"),
       "expected exactly one placeholder such as \"{round}\", got \"3\""},
      {emit_with("{ type = \"roundStart\", round = \"{round} \" }"),
       "expected exactly one placeholder such as \"{round}\", got \"{round} \""},
      {emit_with("{ type = \"roundStart\", round = 2.5 }"),
       "invalid type: floating point `2.5`, expected a whole number or a single \"{capture}\" placeholder"},
      {emit_with("{ type = \"objective\", name = \"{x\" }"), "unclosed brace in \"{x\""},
      {emit_with("{ type = \"objective\", team = \"x\" }"), "unknown field `team`, expected `name`"},
      {emit_with("{ type = \"custom\", detail = \"x\" }"), "missing field `name`"},
      {emit_with("{ type = \"matchEnd\", result = \"won\" }"),
       "invalid type: string \"won\", expected internally tagged enum ResultTemplate"},
      {emit_with("{ type = \"matchEnd\", result = { type = \"placed\", place = 1 } }"), "missing field `of`"},
      {emit_with("{ type = \"matchEnd\", result = { type = \"won\", place = 1 } }"),
       "unknown field `place`, expected `score`"},
      {emit_with("{ type = \"matchEnd\", result = [\"won\", \"a\", \"b\"] }"),
       "invalid length 2, expected 1 element in sequence"},
      {emit_with("{ type = \"matchStart\" }") + "scenes = 1", "invalid type: integer `1`, expected a sequence"},
      {rule_with("{ template = \"t\" }"), "missing field `type`"},
      {rule_with("1979-05-27"), "missing field `type`"},
      {rule_with("{ type = \"Template\" }"), "unknown variant `Template`, expected one of `template`, `ocr`, `color`"},
      {rule_with("{ type = 0 }"), "invalid type: integer `0`, expected variant identifier"},
      {rule_with("{ type = \"template\", thresh = 1 }"), "unknown field `thresh`, expected `template` or `threshold`"},
      {rule_with("{ type = \"template\", template = \"t\", threshold = \"0.9\" }"),
       "invalid type: string \"0.9\", expected f32"},
      {rule_with("[\"template\", \"t\", 0.5, 1]"), "invalid length 3, expected 2 elements in sequence"},
      {rule_with("{ type = \"color\", rgb = [1, 2, 3] }"), "missing field `min_coverage`"},
      {rule_with("{ type = \"color\", tolerance = 1 }"), "missing field `rgb`"},
      {rule_with("{ type = \"color\", rgb = [1, 2], min_coverage = 0.5 }"),
       "invalid length 2, expected an array of length 3"},
      {rule_with("{ type = \"color\", rgb = [1, 2, 3, 4], min_coverage = 0.5 }"),
       "invalid length 4, expected 3 elements in sequence"},
      {rule_with("{ type = \"color\", rgb = [1, 256, 3], min_coverage = 0.5 }"),
       "invalid value: integer `256`, expected u8"},
      {rule_with("{ type = \"color\", rgb = [1, 2, 3], tolerance = 24.0, min_coverage = 0.5 }"),
       "invalid type: floating point `24.0`, expected u8"},
      {rule_with("[\"color\", [1, 2, 3]]"),
       "invalid length 2, expected struct variant RawDetector::Color with 3 elements"},
      {rule_with("[\"ocr\", []]"), "invalid length 4, expected struct variant RawDetector::Ocr with 5 elements"},
      {rule_with("{ type = \"ocr\", patterns = [], threshold = 300 }"), "invalid value: integer `300`, expected u8"},
      {rule_with("{ type = \"ocr\", Patterns = [] }"),
       "unknown field `Patterns`, expected one of `patterns`, `min_similarity`, `scale`, `invert`, `threshold`"},
      {rule_with("{ type = \"ocr\", patterns = [\"x\"] }"), "invalid type: string \"x\", expected struct RawOcrPattern"},
      {rule_with("{ type = \"ocr\", patterns = [[\"x\"]] }"),
       "invalid length 1, expected struct RawOcrPattern with 3 elements"},
      {rule_with("{ type = \"ocr\", patterns = [[\"x\", \"y\", \"z\", \"w\"]] }"),
       "invalid length 4, expected 3 elements in sequence"},
      {rule_with("{ type = \"ocr\", patterns = [{ txt = \"x\" }] }"),
       "unknown field `txt`, expected one of `text`, `regex`, `lang`"},
      {rule_with("{ type = \"ocr\", patterns = {} }"), "invalid type: map, expected a sequence"},
      {trigger_with("\"death\""), "invalid type: string \"death\", expected internally tagged enum AutoClipTrigger"},
      {trigger_with("{ type = \"kill_streak\" }"), "unknown variant `kill_streak`, expected one of `killStreak`, "
                                                   "`death`, `roundEnd`, `matchEnd`, `objective`, `custom`"},
      {trigger_with("{ type = \"killStreak\" }"), "missing field `min`"},
      {trigger_with("{ type = \"killStreak\", min = 4294967296 }"), "invalid value: integer `4294967296`, expected u32"},
      {trigger_with("{ type = \"killStreak\", min = 3, max = 4 }"), "unknown field `max`, expected `min`"},
      {trigger_with("{ type = \"custom\", name = \"x\", min = 1 }"), "unknown field `min`, expected `name`"},
      {trigger_with("[\"roundEnd\"]"),
       "invalid length 0, expected struct variant AutoClipTrigger::RoundEnd with 1 element"},
      {trigger_with("[\"killStreak\", 5, 6]"), "invalid length 2, expected 1 element in sequence"},
      {trigger_with("[\"death\", 1]"), "invalid length 1, expected 0 elements in sequence"},
      {trigger_with("{ type = \"roundEnd\", won = \"yes\" }"), "invalid type: string \"yes\", expected a boolean"},
  };
  for (const auto& row : rows) EXPECT_EQ(pack_fault(row.body), row.message) << row.body;
}

TEST(PackRead, WherePositionalAndTaggedFaultsPoint) {
  auto block = [](const std::string& body) {
    auto r = load::read_pack_file(pack_text(body));
    return r ? std::string("read") : r.error().display();
  };
  // Detection arrays: the number is the position of the first member that cannot be filled.
  auto det = load::read_pack_file("schema = 1\ngame = [\"g\", \"G\"]\ndetection = [[\"cs2.exe\"]]\n");
  ASSERT_FALSE(det);
  EXPECT_EQ(det.error().display(),
            "TOML parse error at line 3, column 13\n  |\n3 | detection = [[\"cs2.exe\"]]\n  |             ^^^^^^^^^^^^^\n"
            "invalid length 2, expected struct RawDetection with 4 elements\n");
  EXPECT_EQ(block("[enrichment]\nzenthra_leaderboard = []"),
            "TOML parse error at line 3, column 23\n  |\n3 | zenthra_leaderboard = []\n  |                       ^^\n"
            "invalid length 1, expected struct RawZenthraLeaderboard with 3 elements\n");
  // Variant faults have no place of their own: an emit fault points at the whole list, a
  // detector fault at the whole detector; tag faults point at the tag.
  EXPECT_EQ(block(emit_with("{ type = \"kill\", headshot = \"true\" }")),
            "TOML parse error at line 9, column 8\n  |\n9 | emit = [{ type = \"kill\", headshot = \"true\" }]\n"
            "  |        " + std::string(38, '^') + "\ninvalid type: string \"true\", expected a boolean\n");
  EXPECT_EQ(block(rule_with("{ type = \"color\", rgb = [1,2,3,4], min_coverage = 0.5 }")),
            "TOML parse error at line 8, column 12\n  |\n8 | detector = { type = \"color\", rgb = [1,2,3,4], "
            "min_coverage = 0.5 }\n  |            ^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^\n"
            "invalid length 4, expected 3 elements in sequence\n");
  EXPECT_EQ(block(rule_with("{ type = \"Ocr\" }")),
            "TOML parse error at line 8, column 21\n  |\n8 | detector = { type = \"Ocr\" }\n  |                     ^^^^^\n"
            "unknown variant `Ocr`, expected one of `template`, `ocr`, `color`\n");
}

TEST(PackRead, MinimalPackTakesEveryDefault) {
  RawPack p = pack_ok("");
  EXPECT_EQ(p.events, (RawEventSettings{10000, 2000}));
  EXPECT_EQ(p.sources, RawSources{});
  EXPECT_FALSE(p.sources.cs2_gsi);
  EXPECT_FALSE(p.vision);
  EXPECT_TRUE(p.auto_clip.empty());
  EXPECT_EQ(p.enrichment, RawEnrichment{});
  // Keyed and positional forms give the same defaults.
  struct Row {
    const char* keyed;
    const char* positional;
  };
  const Row rows[] = {
      {"[sources.cs2_gsi]", "sources = [[], [], []]"},
      {"[sources.lol_live_client]", "sources = [{}, []]"},
      {"[events]", "events = []"},
      {"[enrichment.zenthra_leaderboard]\nleaderboard = \"l\"", "enrichment = [[\"https://api.zenthra.gg\", \"l\"], {}]"},
      {"[[sources.log]]\nid = \"a\"\npath = \"p\"\nrules = []", "sources = [{}, {}, [[\"a\", \"p\", \"r\", \"end\", 250, []]]]"},
      {"[[auto_clip]]\nid = \"a\"\ntitle = \"t\"\ntrigger = { type = \"death\", extra = 1 }",
       "auto_clip = [[\"a\", \"t\", [\"death\"]]]"},
      {"[vision]\nreference = { width = 1, height = 2 }\nregions = [{ id = \"r\", rect = [0, 0, 1, 1, \"x\"] }]\n"
       "rules = [{ id = \"r\", region = \"r\", detector = { type = \"ocr\", patterns = [{}] }, emit = [{ type = \"kill\" }] }]",
       "vision = [5.0, [1, 2], [], [[\"r\", [0, 0, 1, 1]]], [], [[\"r\", \"r\", [\"ocr\", [{}], 0.8, 2, false, 0], "
       "[[\"kill\", false, \"\"]]]]]"},
  };
  for (const auto& row : rows) {
    RawPack keyed = pack_ok(row.keyed), positional = pack_ok(row.positional);
    if (keyed.sources.log.size()) positional.sources.log[0].file_regex.reset();
    if (keyed.vision) {
      positional.vision->rules[0].emit = keyed.vision->rules[0].emit;
      std::get<RawDetector::Ocr>(positional.vision->rules[0].detector.value).threshold.reset();
    }
    // The positional forms must write the optional parts that the keyed rows leave out.
    if (!keyed.sources.cs2_gsi) positional.sources.cs2_gsi.reset();
    if (!keyed.sources.lol_live_client) positional.sources.lol_live_client.reset();
    if (!keyed.enrichment.corvane_rounds) positional.enrichment.corvane_rounds.reset();
    EXPECT_EQ(keyed, positional) << row.keyed;
  }
  RawPack all = pack_ok(
      "[sources.cs2_gsi]\n[sources.lol_live_client]\n[[sources.log]]\nid = \"a\"\npath = \"p\"\nrules = []\n"
      "[vision]\nreference = [1, 1]\nregions = [{ id = \"r\", rect = [0, 0, 1, 1] }]\n"
      "rules = [{ id = \"r\", region = \"r\", detector = { type = \"template\", template = \"t\" }, emit = [] },"
      " { id = \"c\", region = \"r\", detector = { type = \"color\", rgb = [1, 2, 3], min_coverage = 0.5 }, emit = [] },"
      " { id = \"o\", region = \"r\", detector = { type = \"ocr\", patterns = [] }, emit = [] }]\n"
      "[[auto_clip]]\nid = \"a\"\ntitle = \"t\"\ntrigger = { type = \"roundEnd\" }\n"
      "[enrichment.zenthra_leaderboard]\nleaderboard = \"l\"\n[enrichment.corvane_rounds]\n");
  EXPECT_EQ(all.sources.cs2_gsi->port, 47101);
  EXPECT_EQ(all.sources.lol_live_client->base_url, "https://127.0.0.1:2999");
  EXPECT_EQ(all.sources.lol_live_client->poll_interval_ms, 1000u);
  EXPECT_EQ(all.sources.log[0].from, LogStart::end);
  EXPECT_EQ(all.sources.log[0].poll_interval_ms, 250u);
  const RawVision& v = *all.vision;
  EXPECT_EQ(v.fps, 5.0f);
  EXPECT_EQ(v.regions[0].anchor, Anchor::frame);
  EXPECT_EQ(v.rules[0].min_frames, 1u);
  EXPECT_EQ(v.rules[0].release_frames, 1u);
  EXPECT_EQ(std::get<RawDetector::Template>(v.rules[0].detector.value).threshold, 0.8f);
  EXPECT_EQ(std::get<RawDetector::Color>(v.rules[1].detector.value).tolerance, 24);
  const auto& ocr = std::get<RawDetector::Ocr>(v.rules[2].detector.value);
  EXPECT_EQ(ocr.min_similarity, 0.8f);
  EXPECT_EQ(ocr.scale, 2.0f);
  EXPECT_FALSE(ocr.threshold);
  EXPECT_EQ(all.auto_clip[0].pre_ms, 8000u);
  EXPECT_EQ(all.auto_clip[0].post_ms, 3000u);
  EXPECT_EQ(all.enrichment.zenthra_leaderboard->platform, "crossplay");
  EXPECT_EQ(all.enrichment.corvane_rounds, RawCorvaneRounds{});
}

TEST(PackRead, ShippedStylePacksRead) {
  auto games = load::read_games_file(fixture("games.toml"));
  ASSERT_TRUE(games) << games.error().display();
  ASSERT_EQ(games->game.size(), 6u);
  EXPECT_EQ(games->game[1].detection.steam_app_id, 252950u);
  EXPECT_EQ(games->game[2].detection.window_title, "^Apex Legends$");

  auto cs2 = load::read_pack_file(fixture("cs2.toml"));
  ASSERT_TRUE(cs2) << cs2.error().display();
  EXPECT_EQ(cs2->events.streak_window_ms, 12000u);
  EXPECT_EQ(cs2->sources.cs2_gsi->map_names.begin()->first, "de_ancient");  // held in key order
  const auto& rules = cs2->sources.log[0].rules;
  ASSERT_EQ(rules.size(), 3u);
  const auto& end = std::get<EventTemplate::MatchEnd>(rules[2].emit[0].value);
  EXPECT_EQ(std::get<ResultTemplate::Won>(end.result->value).score->parts.size(), 3u);
  EXPECT_EQ(cs2->vision->regions[0].anchor, Anchor::center_16x9);
  EXPECT_EQ(std::get<RawDetector::Ocr>(cs2->vision->rules[2].detector.value).threshold, 128);
  EXPECT_EQ(cs2->auto_clip[0].title.parts.back().text, "K on {map}");

  auto lol = load::read_pack_file(fixture("league.toml"));
  ASSERT_TRUE(lol) << lol.error().display();
  EXPECT_EQ(lol->sources.lol_live_client->base_url, "https://127.0.0.1:2999");
  EXPECT_EQ(lol->sources.log[0].from, LogStart::start);
  EXPECT_EQ(std::get<EventTemplate::Scene>(lol->sources.log[0].rules[2].emit[0].value).scene,
            "in-game {braces are plain}");
  EXPECT_EQ(lol->vision->reference, (RawSize{2560, 1440}));
  EXPECT_TRUE(lol->vision->regions[1].provisional);
  const auto& placed = std::get<ResultTemplate::Placed>(
      std::get<EventTemplate::MatchEnd>(lol->sources.log[0].rules[1].emit[1].value).result->value);
  EXPECT_EQ(placed.of, NumberTemplate{2u});
  EXPECT_EQ(lol->enrichment.zenthra_leaderboard->base_url, "https://api.zenthra.gg");
}

TEST(PackRead, DeepNestingInsideATaggedValueIsRefusedByTheParser) {
  std::string deep = "x = " + std::string(500, '[') + std::string(500, ']');
  EXPECT_EQ(pack_fault("[[auto_clip]]\nid = \"a\"\ntitle = \"t\"\ntrigger = { type = \"death\", " + deep + " }"),
            "recursion limit exceeded");
}

// The n-th of the shortest distinct bare keys: "A".."-", then "AA" and on.
std::string short_key(std::size_t n) {
  static constexpr std::string_view kBare = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";
  std::string key;
  for (++n; n > 0; n /= kBare.size()) key += kBare[--n % kBare.size()];
  return key;
}

// Texts at the caps of games.toml (4 MiB) and pack.toml (1 MiB) in the shapes that cost the tree
// most: the most values, tables and keys a byte can make, nesting as deep as allowed over and
// over, and keys that all share one std::hash value (two 8-byte blocks whose hashed words differ
// in the top bit only, so any even number of swaps keeps the hash). Each read holds at most 32
// times its text and 64 MiB beside, its peak included, and takes well under the ceiling; the long
// array held 104 bytes a value, and the shared hash made a table's index walk every key.
TEST(PackRead, WorstTreesAtTheCapsHoldLittleMoreThanTheirText) {
  constexpr std::size_t kGames = load::kMaxGamesFileBytes, kPack = load::kMaxPackFileBytes;
  const auto fill = [](std::size_t cap, std::string head, const std::function<std::string(std::size_t)>& unit,
                       std::string_view tail) {
    std::string s = std::move(head);
    for (std::size_t i = 0;; ++i) {
      std::string u = unit(i);
      if (s.size() + u.size() + tail.size() > cap) break;
      s += u;
    }
    return s + std::string(tail);
  };
  const auto same = [](std::string_view u) { return [u](std::size_t) { return std::string(u); }; };
  const std::string deepest_array = std::string(126, '[') + std::string(126, ']') + ",";
  std::string path;
  for (int i = 0; i < 126; ++i) path += ".a";
  const std::string a = "GokZnnaz", b = "Go(t\tT\t\t";  // tabs stand as they are in a basic string
  constexpr int kBlocks = 16;
  const auto colliding = [&](std::size_t n) {
    // Block k is b where bit k of the key's number is set, the last one evening the count.
    std::string key = "\"";
    int ones = 0;
    for (int k = 0; k + 1 < kBlocks; ++k) {
      const bool swap = (n >> k) & 1;
      ones += swap;
      key += swap ? b : a;
    }
    key += ones % 2 ? b : a;
    return key + "\" = 1\n";
  };
  struct Case {
    const char* what;
    std::string text;
    std::size_t cap;
    std::string outcome;
    double seconds = 10;  // each takes under a second here; the shared hash took 7.5 s when hashed
  };
  const std::vector<Case> cases = {
      {"the long array of small values", fill(kGames, "a = [", same("1,"), "]"), kGames, "unknown field `a`"},
      {"many empty inline tables", fill(kGames, "game = [", same("{},"), "]"), kGames, "missing field `id`"},
      {"many one-key inline tables", fill(kGames, "a = [", same("{a=1},"), "]"), kGames, "unknown field `a`"},
      {"the deepest arrays, again and again", fill(kGames, "a = [", same(deepest_array), "]"), kGames,
       "unknown field `a`"},
      {"the deepest header paths, again and again",
       fill(kGames, "", [&](std::size_t i) { return "[" + short_key(i) + path + "]\n"; }, ""), kGames,
       "unknown field `-`"},
      {"the most keys", fill(kGames, "", [](std::size_t i) { return short_key(i) + "=1\n"; }, ""), kGames,
       "unknown field `-`"},
      {"keys sharing a hash", fill(kGames, "", colliding, ""), kGames, "unknown field `Go(t", 2.5},
      {"a tagged trigger holding the long array",
       fill(kPack, "schema = 1\n[[auto_clip]]\nid = \"a\"\ntitle = \"t\"\ntrigger = { type = \"killStreak\", x = [",
            same("1,"), "] }\n"),
       kPack, "unknown field `x`"},
  };
  // The shared hash is what makes its row hostile; it holds for libstdc++'s std::hash.
  EXPECT_EQ(std::hash<std::string>{}(a + a), std::hash<std::string>{}(b + b));
  for (const auto& c : cases) {
    ASSERT_LE(c.text.size(), c.cap) << c.what;
    ASSERT_GT(c.text.size(), c.cap - 512) << c.what;
    const auto read = [&]() -> std::string {
      if (c.cap == kGames) {
        const auto r = load::read_games_file(c.text);
        return r ? "read" : r.error().message;
      }
      const auto r = load::read_pack_file(c.text);
      return r ? "read" : r.error().message;
    };
    EXPECT_TRUE(read().starts_with(c.outcome)) << c.what << ": " << read();
    const auto cost = ovist_runtime::testing::cost_of(read, 1);
    EXPECT_LT(cost.seconds, c.seconds * ovist_runtime::testing::kSanitizerSlowdown) << c.what;
    const std::size_t peak = ovist_runtime::testing::heap_peak_of(read);
    EXPECT_LE(peak, 32 * c.text.size() + (std::size_t{64} << 20)) << c.what << ": " << peak << " bytes";
  }
}

}  // namespace
}  // namespace ovist_events::pack
