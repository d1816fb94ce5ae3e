// The audio program list over tables of running programs: merging, filtering, names, categories,
// icon ids and order; the icon registry across listings; and the listAudioPrograms answer.
#include "recorder/audio_programs/audio_programs.h"

#include <gtest/gtest.h>

#include "runtime/runtime.h"
#include "test_support.h"

namespace ovist_recorder::audio_programs {
namespace {

using ovist_protocol::status::AudioProgramCategory;
using Cat = AudioProgramCategory;

// Builds one row of a process table. Rows that leave out pid all get 1, yet the tests still expect
// them as separate programs, so a shared pid must not be what joins rows into one program.
RunningProgram proc(std::string exe, std::optional<std::string> path, bool window, bool audio, std::uint32_t pid = 1) {
  return RunningProgram{.exe = std::move(exe), .path = std::move(path), .pid = pid, .has_window = window,
                        .playing_audio = audio};
}

// The part of a listed program that the big table test compares. Path and icon are left out and
// checked on their own. The defaulted comparison lets EXPECT_EQ judge whole vectors, so a missing,
// extra or misplaced program fails too.
struct Row {
  std::string exe;
  std::string name;
  Cat category;
  bool audio;
  bool window;
  bool operator==(const Row&) const = default;
};

// Keeps the order of the listing, so comparing the result also checks the sort.
std::vector<Row> rows(const Listing& l) {
  std::vector<Row> out;
  for (const auto& p : l.programs) out.push_back({p.exe, p.name, p.category, p.playing_audio, p.has_window});
  return out;
}

// Thirteen processes become eight programs: the two Discord processes merge, the three recorder
// and Halvane rows are dropped although they have a window and play audio, and sleeper is dropped
// because it has neither.
TEST(AudioPrograms, NamesCategoriesAndExclusions) {
  const std::vector<RunningProgram> running{
      proc("Discord", "/opt/discord/Discord", true, false, 10),
      proc("Discord", "/opt/discord/Discord", false, true, 11),
      proc("STEAMWEBHELPER", "/home/u/.steam/ubuntu12_64/STEAMWEBHELPER", true, false),
      proc("ovist-recorder", "/usr/bin/ovist-recorder", true, true),
      proc("halvane", "/usr/bin/halvane", true, true),
      proc("Halvane.exe", std::nullopt, true, true),
      proc("spotify.EXE", std::nullopt, false, true),
      proc("firefox-esr", "/usr/lib/firefox-esr/firefox-esr", true, false),
      proc("firefox", "/usr/lib/firefox/firefox", true, false),
      proc("game.x86_64", "/games/Game/game.x86_64", true, false),
      proc("sleeper", "/usr/bin/sleeper", false, false),
      // Two files: this machine's paths tell letter case apart.
      proc("tool", "/games/Tool/tool", true, false),
      proc("tool", "/games/tool/tool", true, false),
  };
  // The merged Discord entry takes its window from pid 10 and its audio from pid 11, so both flags
  // are true although neither process has both. The expected names lose endings such as .EXE and
  // .x86_64. Only the exact name firefox counts as a browser here; firefox-esr falls to other.
  const auto listed = list(running);
  EXPECT_EQ(rows(listed), (std::vector<Row>{
                              // Playing first, then by name.
                              {"Discord", "Discord", Cat::voice_chat, true, true},
                              {"spotify.EXE", "spotify", Cat::music, true, false},
                              {"firefox", "firefox", Cat::browser, false, true},
                              {"firefox-esr", "firefox-esr", Cat::other, false, true},
                              {"game.x86_64", "game", Cat::other, false, true},
                              {"STEAMWEBHELPER", "Steam", Cat::voice_chat, false, true},
                              {"tool", "tool", Cat::other, false, true},
                              {"tool", "tool", Cat::other, false, true},
                          }));
  // A program without a path has no icon.
  EXPECT_EQ(listed.programs[1].icon, std::nullopt);
  // Index 1 is spotify, which came with no path. The checks by index below rely on the order just
  // compared.
  EXPECT_EQ(listed.programs[1].path, std::nullopt);
  // Must stop the test on failure, because the icon is dereferenced further down.
  ASSERT_TRUE(listed.programs[0].icon);
  // Eight programs less the one without a path leave seven icons.
  EXPECT_EQ(listed.icons.size(), 7u);
  // The two tool entries, whose folders differ only in letter case.
  EXPECT_NE(listed.programs[6].icon, listed.programs[7].icon);
  // Two Discord processes share this file, and the icon list still holds the pair once.
  EXPECT_EQ(std::ranges::count(listed.icons, std::pair{*listed.programs[0].icon,
                                                       std::filesystem::path("/opt/discord/Discord")}),
            1);
}

// Names compare without letter case: by plain bytes, Bbb would come before aaa. Having a window
// does not count for the order, as zzz has none and still precedes aaa. Bbb without a path and bbb
// with one stay two programs.
TEST(AudioPrograms, PlayingProgramsSortFirstWhateverTheirNames) {
  const auto listed = list(std::vector<RunningProgram>{
      proc("aaa", std::nullopt, true, false),
      proc("zzz", std::nullopt, false, true),
      proc("Bbb", std::nullopt, true, false),
      proc("bbb", "/x/bbb", true, false),
      proc("Yyy", std::nullopt, true, true),
  });
  std::vector<std::string> order;
  for (const auto& p : listed.programs) order.push_back(p.exe);
  EXPECT_EQ(order, (std::vector<std::string>{"Yyy", "zzz", "aaa", "Bbb", "bbb"}));
}

TEST(AudioPrograms, IconIdsIgnoreCaseOnlyWhereThePathsFileSystemDoes) {
  // Paths that begin with a slash keep their letter case, so these are two files.
  EXPECT_NE(icon_id("/Games/A"), icon_id("/games/a"));
  EXPECT_NE(icon_id("/games/a"), icon_id("/games/b"));
  // A path with a drive letter is compared without letter case, and both kinds of slash count as
  // the same.
  EXPECT_EQ(icon_id("C:\\Games\\A.EXE"), icon_id("c:/games/a.exe"));
  // The SHA-256 of the path as its file system compares it.
  EXPECT_EQ(icon_id("/Games/A"), "1cb09a4cb43754c4f125a226b32eb38a182f3a0807bd6583a1433ea13d40a855");
  // The fixed digests catch a change in how a path is normalised before hashing, which would alter
  // the ids while the comparisons above could still hold.
  EXPECT_EQ(icon_id("C:\\Games\\A.exe"), "f71509d392a13b2f62e1caf74eed2a2a1bbee20f8aa8f392e63598cd3bf5de75");
}

TEST(AudioPrograms, DisplayNamesSkipGenericEngineNames) {
  // The first text is a generic engine name and the second is empty, so the name falls back to the
  // file name without its folder and ending.
  EXPECT_EQ(display_name(std::string("Unreal Engine"), std::string(""), "/g/Shooter.exe"), "Shooter");
  // Generic names are recognised despite outer spaces and letter case. The next text is trimmed,
  // and it wins over the file name, which would have given x.
  EXPECT_EQ(display_name(std::string("  UNITY player "), std::string(" My Game "), "/g/x.exe"), "My Game");
  EXPECT_EQ(display_name(std::nullopt, std::nullopt, "Tool.bin"), "Tool");
  // With nothing to go on, the result is an empty string, not a failure.
  EXPECT_EQ(display_name(std::nullopt, std::nullopt, ""), "");
}

TEST(AudioProgramIcons, AnIconIdStillResolvesAfterItsProgramExits) {
  ovist_runtime::Runtime rt(ovist_runtime::testing::small());
  auto registry = std::make_shared<IconRegistry>();
  std::vector<RunningProgram> running{proc("mpv", "/usr/bin/mpv", false, true)};
  // Captures the table by reference, so assigning to running changes what the second listing sees.
  // The table is replaced only after block_on has returned the first answer.
  const auto lister = [&running] { return running; };

  auto first = rt.block_on(answer_list(rt.blocking(), registry, lister));
  ASSERT_TRUE(first);
  // Gives null when the answer holds another kind of body, hence the check before use.
  const auto* body = first->get<ovist_protocol::api::bodies::AudioPrograms>();
  ASSERT_NE(body, nullptr);
  ASSERT_EQ(body->programs.size(), 1u);
  const std::string id = body->programs[0].icon.value();

  running = {proc("vlc", "/usr/bin/vlc", true, false)};
  auto second = rt.block_on(answer_list(rt.blocking(), registry, lister));
  ASSERT_TRUE(second);
  // mpv is no longer in the table, so this holds only if a listing adds to the registry and does
  // not replace what is there.
  EXPECT_EQ(registry->executable(id), std::filesystem::path("/usr/bin/mpv"));
  EXPECT_EQ(registry->executable(icon_id("/usr/bin/vlc")), std::filesystem::path("/usr/bin/vlc"));
  // An id that no listing produced resolves to nothing.
  EXPECT_EQ(registry->executable("0000"), std::nullopt);
}

TEST(AudioProgramIcons, AListingThatFailsIsAnInternalError) {
  ovist_runtime::Runtime rt(ovist_runtime::testing::small());
  auto registry = std::make_shared<IconRegistry>();
  // The return type is spelled out because the body only throws; otherwise it would be deduced as
  // void.
  auto got = rt.block_on(answer_list(rt.blocking(), registry, []() -> std::vector<RunningProgram> {
    throw std::runtime_error("no /proc");
  }));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, ovist_protocol::api::CommandErrorKind::internal);
  // The answer carries a fixed opening followed by the exception's own text, and the exception
  // does not escape block_on.
  EXPECT_TRUE(got.error().text.starts_with("listing the running programs failed: ")) << got.error().text;
  EXPECT_NE(got.error().text.find("no /proc"), std::string::npos) << got.error().text;
}

}  // namespace
}  // namespace ovist_recorder::audio_programs
