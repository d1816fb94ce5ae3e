// The fullscreen-program denylist: the built-in list, the reader's faults and the path check.
#include <gtest/gtest.h>

#include "recorder/games/denylist.h"

namespace ovist_recorder::fullscreen {
namespace {

// The names land in a set, so a name repeated in the built-in list would collapse into one element
// and leave the size short of 167. The count has to change together with the list.
TEST(Denylist, TheBuiltInListNamesEveryEntryOnce) {
  const auto list = load_denylist();
  EXPECT_EQ(list.exes.size(), 160u + 7u);
  EXPECT_EQ(list.extensions, (std::unordered_set<std::string>{"scr"}));
  for (const char* name : {"explorer", "nvidia overlay", "soffice.bin", "playnite.desktopapp", "firefox-esr", "xfreerdp"})
    EXPECT_TRUE(list.exes.contains(name)) << name;
}

TEST(Denylist, PathsAreJudgedByExtensionThenWholeName) {
  const auto list = load_denylist();
  struct Case {
    const char* path;
    bool denied;
  };
  // One extension at most is taken off before the whole remaining name is compared:
  // "chrome.exe.exe" leaves "chrome.exe", which is no entry, and "Chrome Beta" does not match on
  // its first word. Case, directories with either slash and a leading space don't matter.
  // "/tmp/.scr" is a name that starts with a dot, not a file with the extension scr.
  const Case cases[] = {
      {"/usr/lib/firefox/FIREFOX.EXE", true},
      {"notepad++.exe", true},
      {"C:\\Windows\\Video.UI.exe", true},
      {"NVIDIA Overlay.exe", true},
      {"/opt/libreoffice/program/soffice.bin", true},
      {"/home/u/.wine/drive_c/Bubbles.SCR", true},
      {"chrome", true},
      {" cmd.exe", true},
      {"/usr/bin/totem", true},
      {"chrome.exe.exe", false},
      {"/tmp/.scr", false},
      {"chrome.exe.bak", false},
      {"Chrome Beta.exe", false},
      {"", false},
      {"/usr/bin/..", false},
      {"/", false},
      {"/games/cool/Cool Game!.exe", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_denied(list, c.path), c.denied) << '"' << c.path << '"';
}

TEST(Denylist, EntriesAreNormalised) {
  // The second group has only a name, so the two lists are optional; the name itself is not, as
  // the faults below show.
  const auto list = parse_denylist(R"([[group]]
name = "a"
exes = [" Foo.EXE ", "ÉCRAN"]
extensions = ["..SCR", " bin"]

[[group]]
name = "empty"
)");
  ASSERT_TRUE(list) << list.error().debug();
  // " Foo.EXE " is trimmed, lowercased and loses its extension. Lowercasing reaches beyond ASCII,
  // so É becomes é.
  EXPECT_EQ(list->exes, (std::unordered_set<std::string>{"foo", "écran"}));
  EXPECT_EQ(list->extensions, (std::unordered_set<std::string>{"scr", " bin"}));
  EXPECT_TRUE(is_denied(*list, "/x/foo.exe"));
  EXPECT_TRUE(is_denied(*list, "/x/Écran"));
  EXPECT_TRUE(is_denied(*list, "saver.Scr"));
  EXPECT_FALSE(is_denied(*list, "tool.bin")) << "a leading space is kept in extensions";
}

TEST(Denylist, ReaderFaultsNameTheField) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"[[group]]\nname = \"a\"\nexe = [\"x\"]\n", "unknown field `exe`, expected one of `name`, `exes`, `extensions`"},
      {"title = \"x\"\n", "unknown field `title`, expected `group`"},
      {"", "missing field `group`"},
      {"[[group]]\nexes = []\n", "missing field `name`"},
      {"[[group]]\nname = \"a\"\nexes = \"chrome\"\n", "invalid type: string \"chrome\", expected a sequence"},
  };
  for (const auto& c : cases) {
    const auto r = parse_denylist(c.text);
    // This has to be an ASSERT, because the lines after it read error(), which exists only when
    // parsing failed.
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().error.message, c.message) << c.text;
    EXPECT_TRUE(r.error().debug().starts_with("DenylistError(")) << r.error().debug();
  }
}

}  // namespace
}  // namespace ovist_recorder::fullscreen
