// Installed games and their stored lists.
#include "protocol/games/resolved.h"

#include <gtest/gtest.h>

#include <string>

#include "read_helpers.h"

namespace ovist_protocol::games::testing {
namespace {

// Checks how installed games are read from and written to JSON, how a list of resolved games is
// stored, and how entries are removed by executable name. The first two tests use tables whose
// second column is either the text written back or the fault. The stored-list tests build their
// entries with a small helper, write the list, read it back and compare whole values. Removal
// works on the list in memory and is judged by the game identifiers that remain.
struct InstalledCase {
  std::string_view input;
  std::string_view output;  // written back, or the fault message
};

// In the raw string the doubled backslash is the JSON escape for a single one. The text is already
// in output form, so reading and writing it must give it back unchanged.
constexpr std::string_view kBare =
    R"({"game":"cs2","catalogued":true,"events":true,"name":"Counter-Strike 2","launcher":"steam","installPath":"C:\\Games\\cs2","exe":null,"icon":null})";

TEST(InstalledGame, ReadsAndWrites) {
  // exe and icon may be absent and are then written as null. Unknown members are skipped however
  // deeply they nest. A launcher may be an object with one null member, and both the game and its
  // icon may be arrays in output order.
  const InstalledCase cases[] = {
      {R"({"installPath":"C:\\Games\\cs2","launcher":"steam","name":"Counter-Strike 2","events":true,"catalogued":true,"game":"cs2"})",
       kBare},
      {kBare, kBare},
      {R"({"game":"x","catalogued":false,"events":false,"name":"X","launcher":{"battleNet":null},"installPath":"p","exe":"p\\x.exe","icon":{"size":64,"source":"steamLibrary"},"future":{"a":[1,{"b":null}]}})",
       R"({"game":"x","catalogued":false,"events":false,"name":"X","launcher":"battleNet","installPath":"p","exe":"p\\x.exe","icon":{"source":"steamLibrary","size":64}})"},
      {R"(["x",false,false,"X","fullscreen","p",null,["exe",4294967295]])",
       R"({"game":"x","catalogued":false,"events":false,"name":"X","launcher":"fullscreen","installPath":"p","exe":null,"icon":{"source":"exe","size":4294967295}})"},
  };
  for (const InstalledCase& c : cases) {
    EXPECT_EQ(round_trip<InstalledGame>(c.input), c.output) << c.input;
    EXPECT_EQ(round_trip_value<InstalledGame>(c.input), c.output) << "buffered: " << c.input;
  }
}

TEST(InstalledGame, Refusals) {
  // Launcher names must match exactly, so neither Steam nor battlenet is taken. A number does not
  // stand in for a boolean. The array form needs all eight elements, although icon may be left out
  // of an object.
  const InstalledCase cases[] = {
      {R"({"game":"cs2","catalogued":true,"events":true,"name":"n","launcher":"steam"})", "missing field `installPath`"},
      {R"({"game":"cs2","catalogued":true,"events":true,"name":"n","launcher":"Steam","installPath":"p"})",
       "unknown variant `Steam`, expected one of `steam`, `epic`, `riot`, `gog`, `ubisoft`, `battleNet`, `ea`, "
       "`added`, `fullscreen`"},
      {R"({"game":"cs2","catalogued":true,"events":true,"name":"n","launcher":"battlenet","installPath":"p"})",
       "unknown variant `battlenet`, expected one of `steam`, `epic`, `riot`, `gog`, `ubisoft`, `battleNet`, `ea`, "
       "`added`, `fullscreen`"},
      {R"({"game":"cs2","catalogued":1,"events":true,"name":"n","launcher":"steam","installPath":"p"})",
       "invalid type: integer `1`, expected a boolean"},
      {R"(["x",false,false,"X","fullscreen","p",null])", "invalid length 7, expected struct InstalledGame with 8 elements"},
      {R"({"game":"cs2","game":"cs2"})", "duplicate field `game`"},
  };
  for (const InstalledCase& c : cases) EXPECT_EQ(fault_of<InstalledGame>(c.input), c.output) << c.input;
  // With only two names to choose from, the message joins them with "or" and drops the "one of"
  // wording used for longer lists.
  const InstalledCase icons[] = {
      {R"({"source":"exe","size":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"source":"exe","size":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"source":"exe","size":1.5})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"source":"icon","size":1})", "unknown variant `icon`, expected `steamLibrary` or `exe`"},
      {R"(["exe"])", "invalid length 1, expected struct InstalledIcon with 2 elements"},
  };
  for (const InstalledCase& c : icons) EXPECT_EQ(fault_of<InstalledIcon>(c.input), c.output) << c.input;
}

// Builds an entry whose identifier also serves as its name, with fixed launcher and folder and no
// icon description. Tests therefore vary only the executable path and the stored icon file.
Resolved entry(std::string game, std::optional<std::string> exe, std::optional<std::string> icon_file = {}) {
  return Resolved{InstalledGame{GameId{game}, false, false, game, Launcher::fullscreen, "C:\\Games", std::move(exe), {}},
                  std::move(icon_file)};
}

TEST(StoredList, RoundTripsAndRefuses) {
  std::vector<Resolved> list{entry("a", "C:\\a.exe", "C:\\icons\\a.png"), entry("b", std::nullopt)};
  auto text = write_stored_list(list);
  ASSERT_TRUE(text) << text.error();
  EXPECT_NE(text->find(R"("icon_file":"C:\\icons\\a.png")"), std::string::npos) << *text;
  EXPECT_NE(text->find(R"("icon_file":null)"), std::string::npos) << *text;
  // White space after the list is accepted, while any other trailing text, such as the x below,
  // makes the read fail.
  auto back = read_stored_list(*text + " \n");
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, list);

  EXPECT_FALSE(read_stored_list(*text + " x"));
  // The first element is complete and the second lacks its game, so one bad element fails the
  // whole list.
  auto bad = read_stored_list(R"([{"game":)" + std::string(kBare) + R"(,"icon_file":null},{"icon_file":null}])");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "missing field `game`");
  EXPECT_EQ(fault_of<Resolved>("[" + std::string(kBare) + "]"), "invalid length 1, expected struct Resolved with 2 elements");

  // The byte 0xff cannot occur in UTF-8, so writing returns an error and does not store an altered
  // path.
  auto invalid = write_stored_list({entry("a", std::nullopt, std::string("C:\\icons\\\xff.png"))});
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error(), "path contains invalid UTF-8 characters");
}

TEST(StoredList, RemoveByExeNames) {
  // Only the last path component counts, with either slash and in any letter case. "Game.exe\"
  // still names Game.exe, whereas "Games\" and ".." name no listed file. another.exe ends in
  // other.exe but stays, so the whole name must match.
  std::vector<Resolved> list{
      entry("kept-no-exe", std::nullopt),     entry("gone", "C:\\Games\\Game.exe"),
      entry("kept-bak", "C:\\Games\\Game.exe.bak"), entry("gone-other", "D:/x/OTHER.EXE"),
      entry("kept-dir", "C:\\Games\\"),       entry("kept-dotdot", "C:\\Games\\.."),
      entry("gone-slash", "C:\\Games\\Game.exe\\"), entry("kept-other", "C:\\Games\\another.exe"),
  };
  // The names given are trimmed before comparison, including the no-break and ideographic spaces
  // around the second one.
  remove_by_exe_names(list, {"  GAME.EXE \t", "\u00a0other.exe\u3000"});
  std::vector<std::string> left;
  for (const Resolved& r : list) left.push_back(r.game.game.value);
  EXPECT_EQ(left, (std::vector<std::string>{"kept-no-exe", "kept-bak", "kept-dir", "kept-dotdot", "kept-other"}));
}

}  // namespace
}  // namespace ovist_protocol::games::testing
