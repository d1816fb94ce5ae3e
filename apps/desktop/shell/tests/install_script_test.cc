// scripts/install and the installed `uninstall` over stand-in programs, with the shell's own code
// between them: the log-in entry the shell writes for each prefix the install takes is gone after
// uninstall, a prefix the entries can't name is refused before anything is written, and a start
// that tidies the install folder while a downgrade install is held between moving its folder in
// and pointing `current` at it leaves that folder alone.
#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <thread>

#include "autostart/autostart.h"
#include "commands/commands.h"
#include "shell/install.h"
#include "support/patience.h"
#include "support/replies.h"
#include "support/temp_dir.h"
#include "updater/platform/installer.h"

extern char** environ;

namespace ovist_desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read;
using testing::TempDir;
using testing::write;

struct Ran {
  int status = -1;
  std::string output;
};

// `argv` with this process's environment less the XDG folders, plus `env`; its status and its
// output and errors together.
Ran run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    const auto name = entry.substr(0, entry.find('='));
    if (name.starts_with("XDG_") || env.contains(std::string(name))) continue;
    envs.emplace_back(entry);
  }
  for (const auto& [name, value] : env) envs.push_back(name + "=" + value);
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : envs) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  pid_t pid = -1;
  const int err = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  Ran ran;
  char buf[4096];
  ssize_t n;
  while (err == 0 && (n = ::read(out[0], buf, sizeof buf)) > 0) ran.output.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  if (err == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) ran.status = WEXITSTATUS(status);
  return ran;
}

// Stand-ins of the programs an install copies: `halvane` a script that says it ran.
fs::path stand_in_build(const TempDir& dir) {
  const fs::path bin = dir / "build" / "bin";
  write(bin / "halvane", "#!/bin/sh\necho halvane ran\n");
  ::chmod((bin / "halvane").c_str(), 0755);
  for (const char* p : {"ovist-recorder", "ovist-media.so", "ovist-steam-ticket"}) write(bin / p, p);
  return bin.parent_path();
}

const std::string kInstall = HALVANE_SOURCE_DIR "/scripts/install";

class InstallScript : public ::testing::Test {
 protected:
  std::map<std::string, std::string> env() const { return {{"HOME", home.path().string()}}; }
  TempDir work, home;
  const fs::path build = stand_in_build(work);
};

// Each prefix the install takes: the shell turns "Start when you log in" on for the installed
// copy, the desktop's launcher loads the entry, and uninstall takes it away, whatever quoting the
// entry needed. A prefix with % is refused before anything is written.
TEST_F(InstallScript, UninstallRemovesTheLogInEntryOfEveryPrefixTheInstallTakes) {
  const char* saved = std::getenv("XDG_CONFIG_HOME");
  const std::string restore = saved ? saved : "";
  setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  framework::App app(framework::AppOptions{"org.halvane.Test.InstallScript", "halvane-ui", "halvane-ui://localhost", "", "", false},
                     framework::AccessAuthority::builtin());
  const fs::path entry = home / ".config/autostart/halvane.desktop";
  const std::string prefixes[] = {"plain", "with space", "back\\slash", "q\"uote", "dollar $HOME", "back`tick`", "it's", "all \\ \" $x `y` 'z'"};
  for (const std::string& name : prefixes) {
    SCOPED_TRACE(name);
    const fs::path prefix = work / "prefixes" / name;
    const auto installed = run({kInstall, "--build", build.string(), "--prefix", prefix.string()}, env());
    ASSERT_EQ(installed.status, 0) << installed.output;
    // The shell as start-up sets it up for the installed program's real path.
    const auto kind = locate_install(fs::canonical(prefix / "lib/halvane/current/halvane"));
    ASSERT_TRUE(kind.installed);
    Shell shell{app};
    shell.installed = kind.installed;
    shell.program = kind.program;
    auto sink = std::make_shared<testing::CapturedReply>();
    commands::dispatch(shell, testing::page_call("main", "set_autostart", R"({"enabled":true})"), framework::Reply(sink));
    ASSERT_EQ(testing::wait_reply(sink), R"({"ok":{"type":"on"}})");
    const std::string text = read(entry);
    EXPECT_NE(text.find("\nX-Halvane-Install=" + autostart::string_value(fs::canonical(prefix).string()) + "\n"), std::string::npos) << text;
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
    EXPECT_NE(info, nullptr) << "GLib can't load " << text;
    if (info) g_object_unref(info);

    const auto removed = run({(prefix / "lib/halvane/current/uninstall").string()}, env());
    EXPECT_EQ(removed.status, 0) << removed.output;
    EXPECT_FALSE(fs::exists(entry)) << "left behind:\n" << text;
    EXPECT_FALSE(fs::exists(prefix / "lib/halvane"));
  }

  // An entry another install wrote stays.
  write(entry, "[Desktop Entry]\nType=Application\nName=Halvane\nExec=\"/opt/x/lib/halvane/current/halvane\" --minimized\nX-Halvane-Install=/opt/x\n");
  const fs::path prefix = work / "prefixes" / "mine";
  ASSERT_EQ(run({kInstall, "--build", build.string(), "--prefix", prefix.string()}, env()).status, 0);
  EXPECT_EQ(run({(prefix / "lib/halvane/current/uninstall").string()}, env()).status, 0);
  EXPECT_TRUE(fs::exists(entry));
  if (saved) setenv("XDG_CONFIG_HOME", restore.c_str(), 1);
  else unsetenv("XDG_CONFIG_HOME");

  for (const std::string name : {"50%", "%u"}) {
    const fs::path refused = work / "refused" / name;
    const auto ran = run({kInstall, "--build", build.string(), "--prefix", refused.string()}, env());
    EXPECT_EQ(ran.status, 2) << ran.output;
    EXPECT_EQ(ran.output,
              "scripts/install: a prefix with % can't go into a menu entry (the desktop can't start a program whose path holds %); "
              "choose another with --prefix\n");
    EXPECT_FALSE(fs::exists(work / "refused")) << name;
    EXPECT_FALSE(fs::exists(home / ".local/share/applications")) << name;
  }
}

// A start of version 0.1.2 tidies the install folder (older versions, then leftovers) while an
// install of 0.1.1 has moved its folder in but not yet pointed `current` at it: the folder stays,
// and once the install ends `current` names a version that runs.
TEST_F(InstallScript, AStartRacingADowngradeInstallLeavesTheVersionItIsPuttingInPlace) {
  const fs::path prefix = home / ".local";
  const fs::path lib = prefix / "lib/halvane";
  ASSERT_EQ(run({kInstall, "--build", build.string(), "--version", "0.1.2"}, env()).status, 0);
  // `ln` held where the install makes the new `current`, until the test lets it go.
  const fs::path shims = work / "shims", held = work / "held", release = work / "release";
  write(shims / "ln", "#!/bin/sh\ncase \"$*\" in *'/.current.'*) : >'" + held.string() + "'; while [ ! -e '" + release.string() +
                          "' ]; do sleep 0.05; done ;; esac\nexec /bin/ln \"$@\"\n");
  ::chmod((shims / "ln").c_str(), 0755);
  auto e = env();
  e["PATH"] = shims.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  Ran downgrade;
  std::thread installing([&] { downgrade = run({kInstall, "--build", build.string(), "--version", "0.1.1"}, e); });
  const bool was_held = testing::wait_until([&] { return fs::exists(held); });
  std::vector<std::string> said;
  if (was_held) {
    // The running 0.1.2's start, as run() does it.
    const auto folder = updater::platform::install_folder(fs::canonical(lib / "0.1.2/halvane"));
    EXPECT_TRUE(folder);
    if (folder) {
      said = updater::platform::remove_older_versions(*folder, *updater::Version::parse("0.1.2"));
      for (auto& line : updater::platform::remove_leftovers(*folder)) said.push_back(std::move(line));
    }
    EXPECT_TRUE(fs::exists(lib / "0.1.1/halvane")) << "the start removed the version being installed";
  }
  write(release, "");
  installing.join();
  ASSERT_TRUE(was_held) << downgrade.output;
  EXPECT_TRUE(said.empty());
  EXPECT_EQ(downgrade.status, 0) << downgrade.output;
  EXPECT_EQ(fs::read_symlink(lib / "current"), "0.1.1");
  EXPECT_EQ(run({(prefix / "bin/halvane").string()}, env()).output, "halvane ran\n");
}

}  // namespace
}  // namespace ovist_desktop
