/*
 * Exercises the log-in entry code against temporary folders: most tests build a Desk, call state,
 * set or replace_legacy_autostart on its folders, then compare the answer as JSON text or look at
 * the files left on disk. One test swaps the real file calls for ForgetfulOps, which records what
 * has not been synced and undoes it at a simulated power cut. Another hands the written entry to
 * GLib and starts a small script through it, so quoting is judged by a launcher as well as by
 * string comparison. The last tests cover entries under the ovist name.
 */
#include <gio/gdesktopappinfo.h>
#include <glib.h>
#include <sys/stat.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>

#include "autostart/autostart.h"
#include "support/patience.h"
#include "support/temp_dir.h"

namespace ovist_desktop::autostart {
namespace {

namespace fs = std::filesystem;
namespace files = ovist_runtime::files;
using testing::read;
using testing::TempDir;
using testing::write;

// One test's own set of paths. root is declared first because folders and program are initialised
// from it in declaration order. The struct creates nothing below root, so a test starts with no
// user entry, no system entry and no program file.
struct Desk {
  TempDir root;
  Folders folders{root / "config/autostart", {root / "xdg/autostart"}};
  fs::path program = root / "opt/Halvane/halvane";
};

// Folds both outcomes into one string, so a single comparison covers either the state's JSON or
// the error text behind "error: ".
std::string json_of(const std::expected<AutostartState, std::string>& s) { return s ? json::to_json(*s) : "error: " + s.error(); }

TEST(LogInEntry, ADevelopmentCopyNeverRegisters) {
  Desk d;
  EXPECT_FALSE(installed(d.program));
  EXPECT_EQ(json_of(state(false, d.folders)), R"({"type":"unavailable","reason":"Development builds don't start when you log in"})");
  EXPECT_EQ(json_of(set(false, d.folders, d.program, true)), R"({"type":"unavailable","reason":"Development builds don't start when you log in"})");
  // Refusing leaves no trace: not even the user's autostart folder is created.
  EXPECT_FALSE(fs::exists(d.folders.user));
  // An empty file named uninstall beside the program is enough to make installed() true; the
  // program file itself doesn't exist here.
  write(d.program.parent_path() / "uninstall", "");
  EXPECT_TRUE(installed(d.program));
}

TEST(LogInEntry, AnEntryThatCantBeWrittenSaysSoInTheLoginsWords) {
  Desk d;
  write(d.root / "config", "");  // a file where the autostart folder's parent should be
  // The folder config/autostart can't be made below a regular file. The failure has to come back
  // as an error, not as a state saying off.
  const auto refused = set(true, d.folders, d.program, true);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("couldn't change whether Halvane starts when you log in: ")) << refused.error();
}

TEST(LogInEntry, WritesTheUsersEntryAndReadsItsSwitches) {
  Desk d;
  EXPECT_EQ(json_of(state(true, d.folders)), R"({"type":"off"})");
  EXPECT_EQ(json_of(set(true, d.folders, d.program, true)), R"({"type":"on"})");
  const auto entry = read(d.folders.user / "halvane.desktop");
  EXPECT_NE(entry.find("Type=Application\n"), std::string::npos);
  EXPECT_NE(entry.find("Name=Halvane\n"), std::string::npos);
  // The program path is quoted, while --minimized stands outside the quotes as an argument of its
  // own.
  EXPECT_NE(entry.find("Exec=\"" + d.program.string() + "\" --minimized\n"), std::string::npos) << entry;
  // A program outside an install folder names no install.
  EXPECT_EQ(entry.find(kInstallKey), std::string::npos) << entry;
  // Hidden=true switches the entry off while its file stays. Turning it on again has to clear that
  // switch, not just find a file there.
  write(d.folders.user / "halvane.desktop", entry + "Hidden=true\n");
  EXPECT_EQ(json_of(state(true, d.folders)), R"({"type":"off"})");
  EXPECT_EQ(json_of(set(true, d.folders, d.program, true)), R"({"type":"on"})");
  EXPECT_EQ(json_of(set(true, d.folders, d.program, false)), R"({"type":"off"})");
  EXPECT_EQ(json_of(set(true, d.folders, d.program, false)), R"({"type":"off"})");  // nothing to remove is no failure
  // An entry the session can't start is off, and turning it on writes a whole one.
  for (const char* broken : {"", "[Desktop Entry]\nType=Application\nName=Halvane\n", "Exec=/usr/bin/halvane --minimized\n",
                             "[Desktop Entry]\nExec=\n"}) {
    // The four texts lack, in turn, everything, an Exec key, the group header and an Exec value.
    // Each reads as off without an error.
    write(d.folders.user / "halvane.desktop", broken);
    EXPECT_EQ(json_of(state(true, d.folders)), R"({"type":"off"})") << broken;
    EXPECT_EQ(json_of(set(true, d.folders, d.program, true)), R"({"type":"on"})") << broken;
  }
}

// The real file calls on a disk that loses power: at cut(), a file written since its last sync
// goes back to empty, a name made (created or renamed into place) since its folder's last sync
// is gone, and a file removed since then is back.
class ForgetfulOps final : public files::FileOps {
  using Path = fs::path;
  template <class T>
  using R = files::IoResult<T>;

 public:
  // The order matters: a path can be in both unsynced sets, so by the time files are emptied some
  // are already gone, hence the exists check. The records aren't cleared, so a second cut works on
  // whatever no sync has taken out since.
  void cut() {
    for (const auto& p : unsynced_names_) fs::remove(p);
    for (const auto& [p, text] : unsynced_removals_) testing::write(p, text);
    for (const auto& p : unsynced_data_)
      if (fs::exists(p)) fs::resize_file(p, 0);
  }

  R<int> open_read(const Path& p) override { return real_.open_read(p); }
  R<int> open_existing(const Path& p) override { return real_.open_existing(p); }
  R<files::FileStatus> status(int fd) override { return real_.status(fd); }
  R<std::size_t> read(int fd, char* b, std::size_t n) override { return real_.read(fd, b, n); }
  R<void> set_mode(int fd, mode_t m) override { return real_.set_mode(fd, m); }
  R<files::FileStatus> folder_status(const Path& p) override { return real_.folder_status(p); }
  R<void> create_directory(const Path& p, mode_t m) override {
    auto r = real_.create_directory(p, m);
    // Only a call that succeeded is recorded; a failed one left nothing for a cut to undo.
    if (r) unsynced_names_.insert(p);
    return r;
  }
  R<int> create_new(const Path& p, mode_t m) override {
    auto fd = real_.create_new(p, m);
    if (fd) {
      // The map is filled only here, so data written through a descriptor from open_existing is
      // passed on without being tracked.
      files_[*fd] = p;
      unsynced_names_.insert(p);
    }
    return fd;
  }
  R<std::size_t> write(int fd, std::string_view d) override {
    // Marked before the real write runs, so a failed or partial write counts as unsynced too.
    if (files_.contains(fd)) unsynced_data_.insert(files_[fd]);
    return real_.write(fd, d);
  }
  R<std::size_t> write_at(int fd, std::string_view d, std::uint64_t at) override {
    if (files_.contains(fd)) unsynced_data_.insert(files_[fd]);
    return real_.write_at(fd, d, at);
  }
  R<void> truncate(int fd, std::uint64_t size) override { return real_.truncate(fd, size); }
  R<void> sync(int fd) override {
    auto r = real_.sync(fd);
    // Syncing a file settles its contents only. Its name stays in unsynced_names_ until the parent
    // folder is synced, so code that skips either sync is left with an empty file or none after a
    // cut.
    if (r && files_.contains(fd)) unsynced_data_.erase(files_[fd]);
    return r;
  }
  R<void> close(int fd) override {
    // The system may hand the same number out again, so the mapping ends with the close. The
    // path's unsynced data stays recorded, because closing is not syncing.
    files_.erase(fd);
    return real_.close(fd);
  }
  R<void> rename(const Path& a, const Path& b) override {
    auto r = real_.rename(a, b);
    if (r) {
      // Unsynced contents follow the file to its new name: a temporary file renamed into place
      // without a sync leaves b empty after a cut. b also counts as a new name until its folder is
      // synced.
      if (unsynced_data_.erase(a)) unsynced_data_.insert(b);
      unsynced_names_.erase(a);
      unsynced_names_.insert(b);
    }
    return r;
  }
  R<void> rename_no_replace(const Path& a, const Path& b) override { return real_.rename_no_replace(a, b); }
  R<void> remove(const Path& p) override {
    // The text has to be read before the real removal, as it is what a cut writes back.
    const std::string text = fs::is_regular_file(p) ? testing::read(p) : std::string();
    auto r = real_.remove(p);
    // A name that was never synced is just forgotten, since after a cut it would be gone either
    // way.
    if (r && !unsynced_names_.erase(p)) unsynced_removals_[p] = text;
    return r;
  }
  R<void> remove_folder(const Path& p) override { return real_.remove_folder(p); }
  R<void> sync_directory(const Path& p) override {
    auto r = real_.sync_directory(p);
    if (r) {
      // A folder sync settles only names directly inside it. Syncing config/autostart keeps
      // halvane.desktop, but a newly made autostart folder needs config synced as well.
      std::erase_if(unsynced_names_, [&](const Path& n) { return n.parent_path() == p; });
      std::erase_if(unsynced_removals_, [&](const auto& e) { return e.first.parent_path() == p; });
    }
    return r;
  }
  R<int> lock_directory(const Path& p) override { return real_.lock_directory(p); }

 private:
  files::PosixFileOps real_;
  // The path each descriptor was created with. rename doesn't update it, so the bookkeeping counts
  // on a file being written and synced before it is renamed.
  std::map<int, Path> files_;
  std::set<Path> unsynced_names_, unsynced_data_;
  // A removed file's text, put back at a cut until its folder is synced.
  std::map<Path, std::string> unsynced_removals_;
};

// Once the switch is answered, a power cut keeps it: a written entry stays whole (never an empty
// file starting nothing while the switch said on) and a removed one stays gone.
TEST(LogInEntry, TheAnsweredStateSurvivesAPowerCut) {
  Desk d;
  ForgetfulOps disk;
  // enable and disable take the file calls as an argument, which lets the test put ForgetfulOps
  // between them and the disk.
  ASSERT_TRUE(enable(disk, d.folders, d.program));
  disk.cut();
  EXPECT_EQ(json_of(state(true, d.folders)), R"({"type":"on"})");
  const auto entry = read_user_entry(d.folders, kEntryName);
  // Both layers must hold a value before exec can be read. The exact command then shows the text
  // survived, not just the name.
  ASSERT_TRUE(entry && *entry);
  EXPECT_EQ((*entry)->exec, "\"" + d.program.string() + "\" --minimized");
  // Turned off, it stays off.
  ASSERT_TRUE(disable(disk, d.folders));
  // This holds only if the removal was synced: otherwise cut() would write the entry back and the
  // state would read on.
  disk.cut();
  EXPECT_EQ(json_of(state(true, d.folders)), R"({"type":"off"})");
}

// The entry as the desktop's own launcher loads and starts it (GLib's GDesktopAppInfo, as `gio
// launch` and the session's autostart do): the program is started with --minimized whatever its
// path holds, and a path the launcher can't start (one holding %) is refused with nothing written.
TEST(LogInEntry, TheEntryStartsTheProgramWhateverItsPathHolds) {
  // After the plain first name, each holds something a shell, Exec quoting or the key file's
  // escaping treats specially. A newline, for one, can't stand raw in a one-line value.
  const std::string folders[] = {"Halvane", "a b", "$USER", "`id`", "back\\slash", "q\"uote\"", "it's", "two\nlines", "tab\there"};
  for (const auto& folder : folders) {
    Desk d;
    const fs::path program = d.root / folder / "halvane";
    // The script plays the program: it writes its own path and then each argument on a line of its
    // own to a file named started, one folder up, which is the Desk's root.
    write(program, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" >\"$(dirname \"$0\")/../started\"\n");
    ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
    ASSERT_EQ(json_of(set(true, d.folders, program, true)), R"({"type":"on"})") << folder;
    const fs::path entry = d.folders.user / "halvane.desktop";
    // Single quotes are enough because the entry lies below config/autostart, so the odd folder
    // name isn't part of its path. The expectation also fails where the validator isn't installed.
    const std::string validate = "desktop-file-validate '" + entry.string() + "' >/dev/null";
    EXPECT_EQ(std::system(validate.c_str()), 0) << read(entry);
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
    ASSERT_NE(info, nullptr) << "GLib can't load " << read(entry);
    GError* error = nullptr;
    EXPECT_TRUE(g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error)) << (error ? error->message : "");
    if (error) g_error_free(error);
    g_object_unref(info);
    // The launch returns without waiting for the script, and the shell creates started before
    // printf fills it. Hence the wait for the file and then 20 ms more before reading.
    testing::wait_until([&] { return fs::exists(d.root / "started"); });
    g_usleep(20'000);
    EXPECT_EQ(read(d.root / "started"), program.string() + "\n--minimized\n") << read(entry);
  }
  // In an Exec line % begins a field code. A lone % and one that looks like a code are refused
  // alike.
  for (const std::string folder : {"100%", "%u"}) {
    Desk d;
    const fs::path program = d.root / folder / "halvane";
    EXPECT_EQ(json_of(set(true, d.folders, program, true)),
              "error: couldn't change whether Halvane starts when you log in: the desktop can't start a program whose path holds % (" +
                  program.string() + ")");
    EXPECT_FALSE(fs::exists(d.folders.user / "halvane.desktop"));
  }
  // Two layers of escaping: Exec quoting turns $ into \$ and the key file doubles that backslash,
  // giving \\$; a single backslash becomes four. % is doubled here even though set refuses such a
  // path.
  EXPECT_EQ(exec_argument("/a b/50%$`\\"), R"("/a b/50%%\\$\\`\\\\")");
}

TEST(LogInEntry, ASystemEntryCountsUnlessTheUsersOneTurnsItOff) {
  Desk d;
  write(d.folders.system[0] / "halvane.desktop", "[Desktop Entry]\nType=Application\nExec=halvane --minimized\n");
  // No user file exists yet, so the entry of the same name in the system folder decides.
  EXPECT_EQ(json_of(state(true, d.folders)), R"({"type":"on"})");
  // Turning it off only removes the user's entry; the system's stays in force.
  EXPECT_EQ(json_of(set(true, d.folders, d.program, false)), R"({"type":"on"})");
  // The user's entry takes the place of the system's even though it has no Exec of its own.
  write(d.folders.user / "halvane.desktop", "[Desktop Entry]\nType=Application\nX-GNOME-Autostart-enabled=false\n");
  EXPECT_EQ(json_of(state(true, d.folders)), R"({"type":"off"})");
  // The switches in each spelling GLib's key files take for a boolean, as the session reads them.
  for (const char* off : {"Hidden=true", "Hidden=1", "X-GNOME-Autostart-enabled=false", "X-GNOME-Autostart-enabled=0"}) {
    // Exec is present this time, so the switch alone accounts for the off.
    write(d.folders.user / "halvane.desktop", std::string("[Desktop Entry]\nType=Application\nExec=halvane --minimized\n") + off + "\n");
    EXPECT_EQ(json_of(state(true, d.folders)), R"({"type":"off"})") << off;
  }
}

TEST(LogInEntry, WithoutAUserFolderNothingInTheWorkingFolderCounts) {
  Desk d;
  // An empty folder joined with a file name gives the bare relative path halvane.desktop, which
  // would resolve to the file written below once the working folder is changed.
  const Folders none{{}, {d.root / "xdg/autostart"}};
  write(d.root / "halvane.desktop", "[Desktop Entry]\nType=Application\nExec=halvane --minimized\n");
  const auto was = fs::current_path();
  fs::current_path(d.root.path());
  EXPECT_EQ(json_of(state(true, none)), R"({"type":"off"})");
  EXPECT_EQ(json_of(set(true, none, d.program, false)), R"({"type":"off"})");
  EXPECT_TRUE(fs::exists(d.root / "halvane.desktop"));
  EXPECT_EQ(json_of(set(true, none, d.program, true)),
            "error: couldn't change whether Halvane starts when you log in: no folder for log-in entries: neither XDG_CONFIG_HOME nor HOME is set");
  // The working folder belongs to the whole process, so it is put back for the tests that follow.
  fs::current_path(was);
}

TEST(LegacyEntry, RecognisesTheEarlierBuildsCommand) {
  struct Case {
    const char* exec;
    bool legacy;
  };
  // Quotes and letter case don't matter, but the full path must match and --minimized must follow.
  // A longer program name, a bare command or the path alone is not recognised.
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
  // A switched-off legacy entry is removed with nothing put in its place, so a user who turned it
  // off isn't turned on again.
  write(off.folders.user / "ovist.desktop", legacy + "Hidden=true\n");
  r = replace_legacy_autostart(true, off.folders, off.program);
  EXPECT_FALSE(std::get<Replaced>(*r).now_on);
  EXPECT_FALSE(fs::exists(off.folders.user / "ovist.desktop"));
  EXPECT_FALSE(fs::exists(off.folders.user / "halvane.desktop"));

  Desk other;
  // The file has the legacy name but its command lacks --minimized. The command decides, so the
  // file stays.
  write(other.folders.user / "ovist.desktop", "[Desktop Entry]\nExec=/opt/Ovist/ovist\n");
  EXPECT_TRUE(std::holds_alternative<Unchanged>(*replace_legacy_autostart(true, other.folders, other.program)));
  EXPECT_TRUE(fs::exists(other.folders.user / "ovist.desktop"));
}

}  // namespace
}  // namespace ovist_desktop::autostart
