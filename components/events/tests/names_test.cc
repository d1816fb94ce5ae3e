// Recognising a game's program by its file name and window, and the names of round maps and modes.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "events/names.h"
#include "events/pack/detection.h"

namespace ovist_events {
namespace {

using pack::Detection;
using pack::ProgramProbe;

Detection rule(std::vector<std::string> processes, std::vector<std::string> classes = {},
               std::optional<std::string> title = std::nullopt) {
  Detection d;
  d.processes = std::move(processes);
  d.window_classes = std::move(classes);
  if (title) {
    auto re = pack::Regex::compile(*title);
    EXPECT_TRUE(re) << *title;
    if (re) d.window_title = *re;
  }
  return d;
}

TEST(MatchesExe, FileNameWindowClassAndTitle) {
  const auto s = [](const char* t) { return std::optional<std::string>(t); };
  struct Row {
    const char* what;
    Detection detection;
    ProgramProbe probe;
    bool matches;
  };
  const std::vector<Row> rows = {
      {"capitals, mixed separators", rule({"cs2.exe"}), {"C:\\Games/CS2.EXE", {}, {}}, true},
      {"backslashes only", rule({"cs2.exe"}), {"C:\\Games\\cs2.exe", {}, {}}, true},
      {"bare file name", rule({"cs2.exe"}), {"cs2.exe", {}, {}}, true},
      {"listed name in capitals", rule({"CS2.exe"}), {"/opt/cs2.EXE", {}, {}}, true},
      {"directory named like the game", rule({"cs2.exe"}), {"/games/cs2.exe/launcher", {}, {}}, false},
      {"trailing separator", rule({"cs2.exe"}), {"/games/cs2.exe/", {}, {}}, false},
      {"prefix of the listed name", rule({"cs2.exe"}), {"cs2.ex", {}, {}}, false},
      {"empty exe", rule({"cs2.exe"}), {"", {}, {}}, false},
      {"empty processes", rule({}), {"cs2.exe", {}, {}}, false},
      {"empty processes, window rules pass", rule({}, {"SDL_app"}, "Counter"), {"cs2.exe", s("SDL_app"), s("Counter")},
       false},
      {"non-ASCII case differs", rule({"\xC3\xA9t\xC3\xA9.exe"}), {"\xC3\x89T\xC3\x89.EXE", {}, {}}, false},
      {"non-ASCII same case", rule({"\xC3\xA9t\xC3\xA9.exe"}), {"D:/\xC3\xA9T\xC3\xA9.EXE", {}, {}}, true},
      {"listed class", rule({"cs2.exe"}, {"SDL_app"}), {"cs2.exe", s("SDL_app"), {}}, true},
      {"unlisted class", rule({"cs2.exe"}, {"SDL_app"}), {"cs2.exe", s("Other"), {}}, false},
      {"class in other case", rule({"cs2.exe"}, {"SDL_app"}), {"cs2.exe", s("sdl_app"), {}}, false},
      {"no class", rule({"cs2.exe"}, {"SDL_app"}), {"cs2.exe", {}, {}}, true},
      {"class with no class list", rule({"cs2.exe"}), {"cs2.exe", s("Anything"), {}}, true},
      {"title found anywhere", rule({"t.exe"}, {}, "Strike"), {"t.exe", {}, s("Counter-Strike 2")}, true},
      {"title not found", rule({"t.exe"}, {}, "^Strike"), {"t.exe", {}, s("Counter-Strike 2")}, false},
      {"no title", rule({"t.exe"}, {}, "^Strike"), {"t.exe", {}, {}}, true},
      {"title with no title rule", rule({"t.exe"}), {"t.exe", {}, s("whatever")}, true},
      {"class fails before title", rule({"t.exe"}, {"A"}, "x"), {"t.exe", s("B"), s("x")}, false},
  };
  for (const auto& r : rows) EXPECT_EQ(r.detection.matches_exe(r.probe), r.matches) << r.what;
}

TEST(NameKey, SquashesSeparatorsAndAsciiCase) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"Old_Harbor - Night", "oldharbornight"},
      {"DM HARBOR 2", "dmharbor2"},
      {"__ - ", ""},
      {"", ""},
      {"\xC3\x89t\xC3\xA9_Nord", "\xC3\x89t\xC3\xA9nord"},  // É keeps its case
      {"Tab\tDot.Plus+", "tab\tdot.plus+"},
  };
  for (const auto& [in, out] : rows) EXPECT_EQ(names::name_key(in), out) << in;
}

TEST(NamePieces, SplitsAndDropsFillerWords) {
  using Pieces = std::vector<std::string_view>;
  const std::vector<std::pair<std::string, Pieces>> rows = {
      {"MapVariant_Harbor_02", {"Harbor"}},
      {"Harbor-Old Town", {"Harbor", "Old", "Town"}},
      {"DA_MV_GM", {}},
      {"Map", {}},
      {"2024", {}},
      {"", {}},
      {"_Harbor__Town-", {"Harbor", "Town"}},
      {"mapvariant_map_da", {"mapvariant", "map", "da"}},
      {"Maps_DAY_V2", {"Maps", "DAY", "V2"}},
      {"\xEF\xBC\x92\xEF\xBC\x90", {"\xEF\xBC\x92\xEF\xBC\x90"}},  // full-width digits
      {"Harbor\tTown", {"Harbor\tTown"}},                          // a tab does not split
  };
  for (const auto& [in, out] : rows) EXPECT_EQ(names::name_pieces(in), out) << in;

  const std::string id = "DA_Harbor";
  const auto pieces = names::name_pieces(id);
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(pieces[0].data(), id.data() + 3);  // a view into the identifier, not a copy
}

TEST(DisplayName, RulesFirstThenPieces) {
  using Rules = std::vector<pack::RawNameRule>;
  const Rules harbor = {{"Harbor-2", "Harbor Two"}};
  const Rules two = {{"harbor", "First"}, {"HARBOR_2", "Second"}};
  const Rules catch_all = {{" - ", "Anything"}};  // squashes to nothing
  struct Row {
    const char* id;
    Rules rules;
    const char* name;
  };
  const std::vector<Row> rows = {
      {"dm_harbor_2", harbor, "Harbor Two"},
      {"DM HARBOR 2", harbor, "Harbor Two"},
      {"harbor3", harbor, "harbor3"},
      {"dm_harbor_2", two, "First"},
      {"Pier", catch_all, "Anything"},
      {"DA_MapVariant_Harbor_01", {}, "Harbor"},
      {"GM_Team_Fight", {}, "Team Fight"},
      {"GM_Team_Fight", harbor, "Team Fight"},
      {"MV_01", {}, "MV_01"},
      {"", {}, ""},
      {"Harbor-Old Town", {}, "Harbor Old Town"},
      {"\xC3\x89TANG_Nord", {{"\xC3\xA9tang", "lower"}}, "\xC3\x89TANG Nord"},  // only ASCII folds
  };
  for (const auto& r : rows) EXPECT_EQ(names::display_name(r.id, r.rules), r.name) << r.id;
}

}  // namespace
}  // namespace ovist_events
