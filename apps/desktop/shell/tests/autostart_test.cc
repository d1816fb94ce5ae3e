#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "autostart/autostart.h"
#include "support/temp_dir.h"

namespace ovist_desktop::autostart {
namespace {

namespace fs = std::filesystem;
using testing::read;
using testing::TempDir;
using testing::write;

struct Desk {
  TempDir root;
  Folders folders{root / "config/autostart", {root / "xdg/autostart"}};
  fs::path program = root / "opt/Halvane/halvane";
};

std::string json_of(const std::expected<AutostartState, std::string>& s) { return s ? json::to_json(*s) : "error: " + s.error(); }

TEST(StartWithWindows, ADevelopmentCopyNeverRegisters) {
  Desk d;
  EXPECT_FALSE(installed(d.program));
  EXPECT_EQ(json_of(state(false, d.folders)), R"({"type":"unavailable","reason":"Development builds don't start when you log in"})");
  EXPECT_EQ(json_of(set(false, d.folders, d.program, true)), R"({"type":"unavailable","reason":"Development builds don't start when you log in"})");
  EXPECT_FALSE(fs::exists(d.folders.user));
  write(d.program.parent_path() / "uninstall", "");
  EXPECT_TRUE(installed(d.program));
}

TEST(StartWithWindows, AnEntryThatCantBeWrittenSaysSoInTheLoginsWords) {
  Desk d;
  write(d.root / "config", "");  // a file where the autostart folder's parent should be
  const auto refused = set(true, d.folders, d.program, true);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("couldn't change whether Halvane starts when you log in: ")) << refused.error();
}

TEST(StartWithWindows, WritesTheUsersEntryAndReadsItsSwitches) {
  Desk d;
  EXPECT_EQ(json_of(state(true, d.folders)), R"({"type":"off"})");
  EXPECT_EQ(json_of(set(true, d.folders, d.program, true)), R"({"type":"on"})");
  const auto entry = read(d.folders.user / "halvane.desktop");
  EXPECT_NE(entry.find("Type=Application\n"), std::string::npos);
  EXPECT_NE(entry.find("Name=Halvane\n"), std::string::npos);
  EXPECT_NE(entry.find("Exec=\"" + d.program.string() + "\" --minimized\n"), std::string::npos) << entry;
  write(d.folders.user / "halvane.desktop", entry + "Hidden=true\n");
  EXPECT_EQ(json_of(state(true, d.folders)), R"({"type":"off"})");
  EXPECT_EQ(json_of(set(true, d.folders, d.program, true)), R"({"type":"on"})");
  EXPECT_EQ(json_of(set(true, d.folders, d.program, false)), R"({"type":"off"})");
  EXPECT_EQ(json_of(set(true, d.folders, d.program, false)), R"({"type":"off"})");  // nothing to remove is no failure
}

// The entry's Exec as GLib's launcher reads it: the key file's string escapes, the field codes
// (%% is a per cent sign, any other stands for nothing here), then the quoting.
std::vector<std::string> launched_argv(const fs::path& entry) {
  GKeyFile* file = g_key_file_new();
  std::vector<std::string> out;
  if (g_key_file_load_from_file(file, entry.c_str(), G_KEY_FILE_NONE, nullptr)) {
    if (gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr)) {
      std::string expanded;
      for (const char* c = exec; *c; ++c) {
        if (c[0] != '%') expanded += *c;
        else if (c[1] == '%') expanded += *++c;
        else if (c[1]) ++c;  // a field code: nothing to put there at sign-in
      }
      gchar** argv = nullptr;
      if (g_shell_parse_argv(expanded.c_str(), nullptr, &argv, nullptr))
        for (gchar** a = argv; *a; ++a) out.emplace_back(*a);
      g_strfreev(argv);
      g_free(exec);
    }
  }
  g_key_file_free(file);
  return out;
}

TEST(StartWithWindows, TheEntryStartsTheProgramWhateverItsPathHolds) {
  const std::string paths[] = {"/opt/Halvane/halvane", "/home/a b/100%/halvane", "/home/$USER/`id`/halvane", "/srv/back\\slash/halvane",
                               "/home/two\nlines/halvane", "/home/%u/halvane"};
  for (const auto& path : paths) {
    Desk d;
    ASSERT_EQ(json_of(set(true, d.folders, path, true)), R"({"type":"on"})") << path;
    const fs::path entry = d.folders.user / "halvane.desktop";
    EXPECT_EQ(launched_argv(entry), (std::vector<std::string>{path, "--minimized"})) << read(entry);
    const std::string validate = "desktop-file-validate '" + entry.string() + "' >/dev/null";
    EXPECT_EQ(std::system(validate.c_str()), 0) << read(entry);
  }
  EXPECT_EQ(exec_argument("/a b/50%$`\\"), R"("/a b/50%%\\$\\`\\\\")");
}

TEST(StartWithWindows, ASystemEntryCountsUnlessTheUsersOneTurnsItOff) {
  Desk d;
  write(d.folders.system[0] / "halvane.desktop", "[Desktop Entry]\nType=Application\nExec=halvane --minimized\n");
  EXPECT_EQ(json_of(state(true, d.folders)), R"({"type":"on"})");
  // Turning it off only removes the user's entry; the system's stays in force.
  EXPECT_EQ(json_of(set(true, d.folders, d.program, false)), R"({"type":"on"})");
  write(d.folders.user / "halvane.desktop", "[Desktop Entry]\nType=Application\nX-GNOME-Autostart-enabled=false\n");
  EXPECT_EQ(json_of(state(true, d.folders)), R"({"type":"off"})");
}

TEST(LegacyEntry, RecognisesTheEarlierBuildsCommand) {
  struct Case {
    const char* exec;
    bool legacy;
  };
  const Case cases[] = {
      {R"("/opt/Ovist/ovist" --minimized)", true},
      {"/opt/ovist/ovist --minimized", true},
      {"/OPT/OVIST/OVIST --MINIMIZED", true},
      {R"("/opt/Ovist/ovist")", false},
      {"/opt/ovist/ovistx --minimized", false},
      {"ovist --minimized", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_legacy_autostart_command(c.exec), c.legacy) << c.exec;
}

TEST(LegacyEntry, AnEnabledOneIsReplacedADisabledOneRemoved) {
  Desk d;
  const std::string legacy = "[Desktop Entry]\nType=Application\nName=Ovist\nExec=\"/opt/Ovist/ovist\" --minimized\n";
  EXPECT_TRUE(std::holds_alternative<Unchanged>(*replace_legacy_autostart(false, d.folders, d.program)));
  write(d.folders.user / "ovist.desktop", legacy);
  auto r = replace_legacy_autostart(true, d.folders, d.program);
  ASSERT_TRUE(r);
  EXPECT_TRUE(std::get<Replaced>(*r).now_on);
  EXPECT_FALSE(fs::exists(d.folders.user / "ovist.desktop"));
  EXPECT_EQ(json_of(state(true, d.folders)), R"({"type":"on"})");

  Desk off;
  write(off.folders.user / "ovist.desktop", legacy + "Hidden=true\n");
  r = replace_legacy_autostart(true, off.folders, off.program);
  EXPECT_FALSE(std::get<Replaced>(*r).now_on);
  EXPECT_FALSE(fs::exists(off.folders.user / "ovist.desktop"));
  EXPECT_FALSE(fs::exists(off.folders.user / "halvane.desktop"));

  Desk other;
  write(other.folders.user / "ovist.desktop", "[Desktop Entry]\nExec=/opt/Ovist/ovist\n");
  EXPECT_TRUE(std::holds_alternative<Unchanged>(*replace_legacy_autostart(true, other.folders, other.program)));
  EXPECT_TRUE(fs::exists(other.folders.user / "ovist.desktop"));
}

}  // namespace
}  // namespace ovist_desktop::autostart
