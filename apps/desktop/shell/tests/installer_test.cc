#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <spawn.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/patience.h"
#include "support/pinned_process.h"
#include "support/temp_dir.h"
#include "support/update_feed.h"
#include "updater/platform/installer.h"

extern char** environ;

namespace ovist_desktop::updater::platform {
namespace {

namespace fs = std::filesystem;
using testing::read;
using testing::TarEntry;
using testing::tarball;
using testing::TempDir;
using Kind = TarEntry::Kind;

const TarEntry kProgram{"halvane", "#!/bin/sh\n", Kind::file, "", 0755};

InstallFolder installed(const TempDir& root) { return testing::make_install_folder(root); }

TEST(Installer, FindsTheInstallFolderOnlyWhereCurrentLinksToTheProgramsFolderAndItsMarkerLies) {
  TempDir root;
  testing::write(root / "0.1.2" / "halvane", "x");
  EXPECT_FALSE(install_folder(root / "0.1.2" / "halvane"));
  fs::create_directory_symlink("0.0.9", root / "current");
  fs::create_directories(root / "0.0.9");
  testing::write(root / "0.1.2" / "uninstall", "");
  EXPECT_FALSE(install_folder(root / "0.1.2" / "halvane"));
  fs::remove(root / "current");
  fs::create_directory_symlink(root / "0.1.2", root / "current");
  auto folder = install_folder(root / "0.1.2" / "halvane");
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->root, root.path());
  EXPECT_EQ(folder->running, root / "0.1.2");
  EXPECT_EQ(folder->program, root / "current" / "halvane");
  // No marker: a copy that only looks installed.
  fs::remove(root / "0.1.2" / "uninstall");
  EXPECT_FALSE(install_folder(root / "0.1.2" / "halvane"));
  fs::create_directory(root / "0.1.2" / "uninstall");
  EXPECT_FALSE(install_folder(root / "0.1.2" / "halvane"));
  EXPECT_FALSE(install_folder("halvane"));
}

// Started through {prefix}/bin/halvane, the program's real path (what /proc/self/exe gives) is the
// running version's; its install folder is {prefix}/lib/halvane.
TEST(Installer, FindsTheInstallOfAProgramStartedThroughThePrefixsLink) {
  TempDir prefix;
  const fs::path started = testing::make_install_prefix(prefix.path());
  const fs::path program = fs::canonical(started);
  EXPECT_EQ(program, fs::canonical(prefix.path()) / "lib" / "halvane" / "0.1.2" / "halvane");
  auto folder = install_folder(program);
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->root, fs::canonical(prefix.path()) / "lib" / "halvane");
  EXPECT_EQ(folder->program, folder->root / "current" / "halvane");
  // This test binary isn't installed anywhere.
  EXPECT_TRUE(running_program().is_absolute());
  EXPECT_FALSE(install_folder(running_program()));
}

TEST(Installer, TheNextStartRemovesOnlyOlderVersions) {
  struct Case {
    std::string running;  // the folder that runs, and its version
    std::string current;  // `current`'s target
    std::vector<std::string> kept;
  };
  // Beside the versions: a folder whose name only looks like one, a link named as one, a file, and
  // an install's leftovers.
  const std::vector<std::string> others{".0.2.0.unpacking-7", "0.0.1-link", "current", "notes", "v0.0.5"};
  const Case cases[] = {
      {"0.2.0", "0.2.0", {"0.2.0", "0.3.0-beta.1"}},
      {"0.1.2", "0.2.0", {"0.1.2", "0.2.0", "0.3.0-beta.1"}},  // an older copy started by its path keeps the newer
      {"0.3.0-beta.1", "0.3.0-beta.1", {"0.3.0-beta.1"}},
      {"0.1.2", "0.1.0", {"0.1.0", "0.1.2", "0.2.0", "0.3.0-beta.1"}},  // never `current`'s
  };
  for (const auto& c : cases) {
    TempDir root;
    for (const char* v : {"0.1.0", "0.1.2", "0.2.0", "0.3.0-beta.1"}) {
      testing::write(root / v / "halvane", v);
      testing::write(root / v / "uninstall", "");
      testing::write(root / v / "packs" / "cs2" / "pack.json", "{}");
    }
    fs::create_directories(root / "v0.0.5");
    fs::create_directories(root / ".0.2.0.unpacking-7");
    fs::create_directory_symlink("0.1.0", root / "0.0.1-link");
    testing::write(root / "notes", "");
    fs::create_directory_symlink(c.current, root / "current");
    const InstallFolder folder{root.path(), root / c.running, root / "current" / "halvane"};
    EXPECT_TRUE(remove_older_versions(folder, *Version::parse(c.running)).empty());
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(root.path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected = c.kept;
    expected.insert(expected.end(), others.begin(), others.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected) << c.running << " running, current " << c.current;
    EXPECT_EQ(read(root / c.running / "halvane"), c.running);
  }
}

TEST(Installer, UnpacksOnlyWhatStaysInsideItsFolder) {
  struct Case {
    std::vector<TarEntry> entries;
    std::string error;  // empty: unpacks
  };
  const Case cases[] = {
      {{{"./", "", Kind::folder}, {"./halvane", "#!/bin/sh\n", Kind::file, "", 04755}, {"lib", "", Kind::folder}, {"lib/libx.so", "elf"},
        {"lib/libx.so.1", "", Kind::symlink, "libx.so"}, {"lib/up", "", Kind::symlink, "../halvane"}, {"again", "", Kind::hardlink, "halvane"}},
       ""},
      {{kProgram, {"../evil", "x"}}, "the update package holds ../evil, which leads out of its folder"},
      {{kProgram, {"/tmp/evil", "x"}}, "the update package holds /tmp/evil, which leads out of its folder"},
      {{kProgram, {"lib/../../evil", "x"}}, "the update package holds lib/../../evil, which leads out of its folder"},
      {{kProgram, {"lib/etc", "", Kind::symlink, "../../etc"}}, "the update package holds lib/etc, which leads out of its folder"},
      {{kProgram, {"passwd", "", Kind::symlink, "/etc/passwd"}}, "the update package holds passwd, which leads out of its folder"},
      {{kProgram, {"evil", "", Kind::hardlink, "../outside"}}, "the update package holds evil, which leads out of its folder"},
      {{kProgram, {"pipe", "", Kind::fifo}}, "the update package holds pipe, which is neither a file, a folder nor a link"},
      {{kProgram, {"lib", "", Kind::folder}, {"via", "", Kind::symlink, "lib"}, {"via/x", "x"}}, "couldn't unpack via/x: "},
      // Each link points inside, but followed one after the other they lead out.
      {{kProgram, {"x", "", Kind::folder}, {"x/up", "", Kind::symlink, ".."}, {"esc", "", Kind::symlink, "x/up/.."}},
       "the update package holds esc, which leads out of its folder"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto r = unpack(tarball(c.entries), dir / "v");
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(read(dir / "v" / "lib" / "libx.so.1"), "elf");
      EXPECT_EQ(read(dir / "v" / "again"), "#!/bin/sh\n");
      struct stat st {};
      ASSERT_EQ(::stat((dir / "v" / "halvane").c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0755u);  // no set-id bit
    } else {
      ASSERT_FALSE(r) << c.entries.back().name;
      EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
    }
    EXPECT_FALSE(fs::exists(dir / "evil"));
    EXPECT_FALSE(fs::exists(dir.path().parent_path() / "evil"));
  }
  TempDir dir;
  EXPECT_TRUE(unpack("not a tarball", dir / "v").error().starts_with("the update package isn't a gzip tarball: "));
}

TEST(Installer, PutsTheNewVersionBesideTheOldAndSwitchesCurrent) {
  TempDir root;
  const auto folder = installed(root);
  testing::write(root / "0.2.0" / "stale", "left by an earlier attempt");
  ASSERT_TRUE(put_in_place(folder, tarball({kProgram, {"share/readme", "new"}}), "0.2.0"));
  EXPECT_EQ(fs::read_symlink(root / "current"), "0.2.0");
  EXPECT_EQ(read(root / "current" / "share" / "readme"), "new");
  EXPECT_FALSE(fs::exists(root / "0.2.0" / "stale"));
  EXPECT_EQ(read(root / "0.1.2" / "halvane"), "old");
  for (const auto& e : fs::directory_iterator(root.path())) EXPECT_FALSE(e.path().filename().string().starts_with(".")) << e.path();
  // The new version carries the running one's marker, unless it brings its own.
  EXPECT_EQ(read(root / "0.2.0" / "uninstall"), "#!/bin/sh\n");
  ASSERT_TRUE(put_in_place(*install_folder(root / "0.2.0" / "halvane"), tarball({kProgram, {"uninstall", "its own"}}), "0.3.0"));
  EXPECT_EQ(read(root / "current" / "uninstall"), "its own");
  EXPECT_EQ(fs::read_symlink(root / "current"), "0.3.0");
}

TEST(Installer, LeavesCurrentAloneWhenThePackageDoesntFit) {
  TempDir root;
  const auto folder = installed(root);
  EXPECT_EQ(put_in_place(folder, tarball({{"share/readme", "no program"}}), "0.2.0").error(), "the update package has no halvane at its top");
  EXPECT_EQ(put_in_place(folder, tarball({kProgram, {"../x", "x"}}), "0.2.0").error(), "the update package holds ../x, which leads out of its folder");
  EXPECT_EQ(put_in_place(folder, tarball({kProgram}), "0.1.2").error(), (root / "0.1.2").string() + " is the folder of the running version");
  EXPECT_EQ(put_in_place(folder, tarball({kProgram}), "..").error(), ".. can't name a version folder");
  EXPECT_EQ(fs::read_symlink(root / "current"), "0.1.2");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(root.path())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"0.1.2", "current"}));
}

// What a program prints, run with no arguments.
std::string program_output(const fs::path& program) {
  std::string out;
  if (FILE* p = ::popen(("'" + program.string() + "'").c_str(), "r")) {
    char buf[256];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// The names of one folder, sorted.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Installer, TheNextStartRemovesWhatAnInterruptedInstallLeftButNothingInUse) {
  TempDir root;
  const auto folder = installed(root);
  // What scripts/install and the updater work on, each stopped midway; names that only look
  // alike; and a twin of the install that `current` names.
  for (const char* left : {".0.2.0.unpacking-7", ".0.1.2.installing-41", ".0.1.2.replaced-41", ".0.1.2.twin-5"})
    testing::write(root / left / "halvane", "part");
  fs::create_directory_symlink("0.1.2", root / ".current.41");
  for (const char* kept : {".0.2.0.unpacking-x", ".hidden", "notes.installing-3"}) testing::write(root / kept, "");
  EXPECT_TRUE(remove_leftovers(folder).empty());
  EXPECT_EQ(names_in(root.path()), (std::vector<std::string>{".0.2.0.unpacking-x", ".hidden", "0.1.2", "current", "notes.installing-3"}));

  // A twin that `current` names after an interrupted install is the version in use.
  testing::write(root / ".0.1.2.twin-9" / "halvane", "twin");
  testing::write(root / ".0.1.2.twin-9" / "uninstall", "");
  fs::remove(root / "current");
  fs::create_directory_symlink(".0.1.2.twin-9", root / "current");
  const auto twin = install_folder(fs::canonical(root / ".0.1.2.twin-9" / "halvane"));
  ASSERT_TRUE(twin);
  EXPECT_TRUE(remove_leftovers(*twin).empty());
  EXPECT_EQ(read(root / "current" / "halvane"), "twin");

  // While another install holds the folder, its working folders are its own.
  testing::write(root / ".0.3.0.installing-77" / "halvane", "part");
  const int held = ::open(root.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  EXPECT_TRUE(remove_leftovers(*twin).empty());
  EXPECT_TRUE(fs::exists(root / ".0.3.0.installing-77"));
  ::close(held);
  EXPECT_TRUE(remove_leftovers(*twin).empty());
  EXPECT_FALSE(fs::exists(root / ".0.3.0.installing-77"));
}

// A copy still running from a version folder an install replaced, or from an older version (a
// second session's), keeps that folder, also once its program file is gone; once it has ended the
// next start removes it. A process table that can't be read keeps everything.
TEST(Installer, AFolderAProgramStillRunsFromStaysUntilItEnds) {
  TempDir root;
  const auto folder = installed(root);
  std::vector<pid_t> running;
  for (const char* name : {"0.1.0", ".0.1.2.replaced-41"}) {
    const fs::path program = root / name / "halvane";
    fs::create_directories(program.parent_path());
    fs::copy_file("/bin/sleep", program);
    testing::write(root / name / "uninstall", "");
    const std::string path = program.string();
    char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>("30"), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ), 0);
    running.push_back(pid);
  }
  // The replaced copy's own file went with an earlier clean-up; the process still runs from there.
  // Read while the child is unreaped, so its pid is still its own.
  testing::wait_until([&] { return fs::read_symlink("/proc/" + std::to_string(running[1]) + "/exe").filename() == "halvane"; });
  fs::remove(root / ".0.1.2.replaced-41" / "halvane");
  EXPECT_TRUE(programs_run_from(root / "0.1.0"));
  EXPECT_TRUE(programs_run_from(root / ".0.1.2.replaced-41"));
  EXPECT_FALSE(programs_run_from(root / "0.1.2"));
  EXPECT_TRUE(programs_run_from(root / "0.1.2", root / "no-proc"));
  EXPECT_TRUE(remove_older_versions(folder, *Version::parse("0.1.2")).empty());
  EXPECT_TRUE(remove_leftovers(folder).empty());
  EXPECT_EQ(names_in(root.path()), (std::vector<std::string>{".0.1.2.replaced-41", "0.1.0", "0.1.2", "current"}));
  for (const pid_t pid : running) {
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  EXPECT_TRUE(remove_older_versions(folder, *Version::parse("0.1.2")).empty());
  EXPECT_TRUE(remove_leftovers(folder).empty());
  EXPECT_EQ(names_in(root.path()), (std::vector<std::string>{"0.1.2", "current"}));
}

// While an install or update holds the folder, the start leaves the older versions too: a
// downgrade may be about to point `current` at one of them. Nor does it remove one while it can't
// tell whether `current` names it.
TEST(Installer, TheStartLeavesOlderVersionsWhileAnInstallHoldsTheFolderOrItCantTell) {
  TempDir root;
  const auto folder = installed(root);
  testing::write(root / "0.1.0" / "halvane", "older");
  const int held = ::open(root.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  EXPECT_TRUE(remove_older_versions(folder, *Version::parse("0.1.2")).empty());
  EXPECT_TRUE(fs::exists(root / "0.1.0" / "halvane"));
  ::close(held);
  fs::remove(root / "current");
  fs::create_directory_symlink("0.3.0", root / "current");
  EXPECT_TRUE(remove_older_versions(folder, *Version::parse("0.1.2")).empty());
  EXPECT_TRUE(fs::exists(root / "0.1.0" / "halvane"));
  fs::remove(root / "current");
  fs::create_directory_symlink("0.1.2", root / "current");
  EXPECT_TRUE(remove_older_versions(folder, *Version::parse("0.1.2")).empty());
  EXPECT_FALSE(fs::exists(root / "0.1.0"));
}

// A folder of the update's version that a program still runs from (a copy of it started before a
// downgrade) moves aside instead of going, and the program runs on.
TEST(Installer, AnUpdateMovesAsideAFolderOfItsVersionThatAProgramRunsFrom) {
  TempDir root;
  const auto folder = installed(root);
  const fs::path program = root / "0.2.0" / "halvane";
  fs::create_directories(program.parent_path());
  fs::copy_file("/bin/sleep", program);
  const std::string path = program.string();
  char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>("30"), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ), 0);
  const auto copy = ovist_runtime::testing::PinnedProcess::child(pid);
  ASSERT_TRUE(copy);
  testing::wait_until([&] { return programs_run_from(root / "0.2.0"); });
  ASSERT_TRUE(put_in_place(folder, tarball({kProgram}), "0.2.0"));
  EXPECT_EQ(read(root / "current" / "halvane"), "#!/bin/sh\n");
  // Read while the child is unreaped, so its pid is still its own.
  const std::string exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe").string();
  EXPECT_EQ(exe, (root / fmt::format(".0.2.0.replaced-{}", ::getpid()) / "halvane").string());
  EXPECT_FALSE(copy->ended()) << "the copy stopped running";
  copy->signal(SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(remove_leftovers(*install_folder(root / "0.2.0" / "halvane")).empty());
  EXPECT_EQ(names_in(root.path()), (std::vector<std::string>{"0.1.2", "0.2.0", "current"}));
}

// An update stopped dead after each of its steps (a child process ends with _exit there, as a
// kill would): `current` still names a whole version that runs, the next start leaves nothing of
// the update behind, and the update then goes through.
// Set in a fresh copy of this binary that runs only the test below: "{step} {root}", the
// update of the install under root to stop after. A fork of this process would share whatever
// threads earlier tests left running (GLib's, once a test has launched a desktop entry), which
// a forked child's allocations may deadlock on; a new program starts with none.
constexpr const char* kStoppedUpdate = "HALVANE_TEST_STOPPED_UPDATE";

TEST(Installer, AnUpdateStoppedAfterAnyStepLeavesCurrentRunnable) {
  const auto package = tarball({{"halvane", "#!/bin/sh\necho new\n", Kind::file, "", 0755}, {"share/readme", "new"}});
  if (const char* job = std::getenv(kStoppedUpdate)) {
    // The copy that runs the update, allocations and all, until the step it was given.
    const std::string_view text(job);
    const auto space = text.find(' ');
    const int stop_after = std::atoi(std::string(text.substr(0, space)).c_str());
    const auto folder = install_folder(fs::path(text.substr(space + 1)) / "0.1.2" / "halvane");
    if (!folder) ::_exit(5);
    auto placed = put_in_place(*folder, package, "0.2.0", [&](InstallStep step) {
      if (static_cast<int>(step) == stop_after) ::_exit(0);
    });
    ::_exit(placed ? 3 : 4);
  }
  const auto self = fs::read_symlink("/proc/self/exe");
  bool ran_through = false;
  for (int stop_after = 0; stop_after <= static_cast<int>(InstallStep::switched) + 1 && !ran_through; ++stop_after) {
    SCOPED_TRACE(fmt::format("stopped after step {}", stop_after));
    TempDir root;
    testing::write(root / "0.1.2" / "halvane", "#!/bin/sh\necho old\n");
    fs::permissions(root / "0.1.2" / "halvane", fs::perms::owner_all);
    testing::write(root / "0.1.2" / "uninstall", "#!/bin/sh\n");
    fs::create_directory_symlink("0.1.2", root / "current");
    ASSERT_TRUE(install_folder(root / "0.1.2" / "halvane"));
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (!std::string_view(*e).starts_with(std::string(kStoppedUpdate) + "=")) env.emplace_back(*e);
    env.push_back(fmt::format("{}={} {}", kStoppedUpdate, stop_after, root.path().string()));
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string filter = "--gtest_filter=Installer.AnUpdateStoppedAfterAnyStepLeavesCurrentRunnable";
    char* argv[] = {const_cast<char*>(self.c_str()), filter.data(), nullptr};
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, self.c_str(), &quiet, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&quiet);
    ASSERT_EQ(spawned, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_TRUE(WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 3) << WEXITSTATUS(status);
    ran_through = WEXITSTATUS(status) == 3;

    const fs::path program = fs::canonical(root / "current" / "halvane");
    const std::string said = program_output(program);
    EXPECT_TRUE(said == "old\n" || said == "new\n") << said;
    EXPECT_TRUE(fs::is_regular_file(program.parent_path() / "uninstall"));
    // The next start, as that version.
    const auto next = install_folder(program);
    ASSERT_TRUE(next);
    EXPECT_TRUE(remove_leftovers(*next).empty());
    for (const auto& name : names_in(root.path())) EXPECT_FALSE(name.starts_with(".")) << name;
    if (said == "old\n") {
      ASSERT_TRUE(put_in_place(*next, package, "0.2.0"));
      EXPECT_EQ(program_output(root / "current" / "halvane"), "new\n");
    }
  }
  EXPECT_TRUE(ran_through);
}

TEST(Installer, TheRelaunchWaitsForTheEndOfThisProcess) {
  TempDir dir;
  const fs::path marker = dir / "started";
  ASSERT_TRUE(unpack(testing::marker_package(marker), dir / "v"));
  const fs::path program = dir / "v" / "halvane";
  {
    auto waiting = relaunch_after_exit(program, {"--minimized", "a b"});
    ASSERT_TRUE(waiting) << waiting.error();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(fs::exists(marker));
  }  // the handle's end stands for this process's
  testing::wait_until([&] { return fs::exists(marker); });
  EXPECT_EQ(read(marker), "--minimized|a b|");
}

}  // namespace
}  // namespace ovist_desktop::updater::platform
