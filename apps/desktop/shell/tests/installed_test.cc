// The copy scripts/install makes, in a fresh HOME on a private desktop with a private session
// bus and a stand-in recorder: its sign-in entry (written, launched, turned on and off) and
// halvane: links opened with xdg-open, which start it or reach the running copy.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "commands/commands.h"
#include "shell/install.h"
#include "shell/shell.h"
#include "support/fake_recorder.h"
#include "support/pinned_process.h"
#include "support/replies.h"
#include "support/session.h"
#include "support/temp_dir.h"

namespace ovist_desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing;
using ovist_runtime::testing::PinnedProcess;

// Read by scripts/with-desktop, which this binary re-runs itself under before main.
[[maybe_unused]] const bool kInstalledScreen = setenv("HALVANE_SCREEN", "1920x1080x24", 0) == 0;

std::string output_of(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  return out;
}

// The NUL-separated arguments of a process.
std::vector<std::string> command_line(pid_t pid) {
  std::vector<std::string> args;
  std::string text = read("/proc/" + std::to_string(pid) + "/cmdline");
  for (std::size_t at = 0; at < text.size();) {
    const auto end = text.find('\0', at);
    args.push_back(text.substr(at, end - at));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return args;
}

class Installed : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path build = Halvane::program().parent_path().parent_path();
    const std::string command = "env -u XDG_CONFIG_HOME -u XDG_DATA_HOME HOME='" + home.path().string() + "' '" HALVANE_SOURCE_DIR
                                "/scripts/install' --build '" + build.string() + "' >'" + (home / "install.log").string() + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << read(home / "install.log");
    version_dir = fs::canonical(lib / "current");
  }

  std::map<std::string, std::string> env() const {
    return {{"HOME", home.path().string()},
            {"XDG_CONFIG_HOME", (home / ".config").string()},
            {"XDG_DATA_HOME", (home / ".local/share").string()},
            {"XDG_CURRENT_DESKTOP", ""},
            {"OVIST_DATA_DIR", data.path().string()}};
  }
  fs::path autostart_entry() const { return home / ".config/autostart/halvane.desktop"; }

  // The one tray item, once a copy has registered it, and that copy's process id.
  std::string item() {
    EXPECT_TRUE(wait_until([&] { return !watcher.items().empty(); })) << "no tray item registered";
    const auto items = watcher.items();
    return items.empty() ? std::string() : items.front();
  }
  static pid_t pid_of(const std::string& item) {
    const std::string prefix = "org.kde.StatusNotifierItem-";
    return item.starts_with(prefix) ? std::atoi(item.c_str() + prefix.size()) : -1;
  }
  // The copy that registered `item`, pinned while it runs the installed program (another
  // process given its pid later runs something else); none once it has ended.
  std::optional<PinnedProcess> installed_copy(const std::string& item) const {
    return PinnedProcess::pin(pid_of(item), [&](pid_t p) {
      std::error_code ec;
      return fs::read_symlink("/proc/" + std::to_string(p) + "/exe", ec) == version_dir / "halvane";
    });
  }
  bool viewable(const std::string& role) {
    const auto w = find_window(role);
    return w && w->viewable;
  }
  // Chooses the tray menu's Quit; the copy ends.
  void quit(const std::string& name, const std::optional<PinnedProcess>& copy) {
    ASSERT_TRUE(copy);
    const auto menu = menu_items(name, "/MenuBar");
    ASSERT_FALSE(menu.empty());
    GVariant* r = call(name, "/MenuBar", "com.canonical.dbusmenu", "Event", g_variant_new("(isvu)", menu.back().id, "clicked", g_variant_new_int32(0), 0u));
    if (r) g_variant_unref(r);
    EXPECT_TRUE(copy->ends_within(30s));
  }

  PrivateBus bus;
  Watcher watcher;
  TempDir home, data;
  FakeRecorder recorder{kAnsweringRecorder};
  const fs::path lib = home / ".local/lib/halvane";
  const fs::path bin = home / ".local/bin/halvane";
  fs::path version_dir;
};

TEST_F(Installed, TakesOverTheEarlierEntryAndItsOwnEntryStartsItInTheTray) {
  // An earlier build's enabled entry: the installed copy replaces it with its own at start.
  write(home / ".config/autostart/ovist.desktop", "[Desktop Entry]\nType=Application\nName=Ovist\nExec=\"/opt/Ovist/ovist\" --minimized\n");
  {
    Halvane shell({"--minimized"}, env(), bin);
    const std::string name = item();
    ASSERT_TRUE(wait_until([&] { return fs::exists(autostart_entry()) && !fs::exists(home / ".config/autostart/ovist.desktop"); })) << shell.output();
    const std::string entry = read(autostart_entry());
    EXPECT_NE(entry.find("\nExec=\"" + (lib / "current/halvane").string() + "\" --minimized\n"), std::string::npos) << entry;
    EXPECT_EQ(std::system(("desktop-file-validate '" + autostart_entry().string() + "'").c_str()), 0) << entry;
    EXPECT_TRUE(wait_until([&] {
      return read(data / "logs/data-move.log").find("replaced the log-in entry Ovist (now on)") != std::string::npos;
    })) << shell.output();
    quit(name, PinnedProcess::child(shell.pid()));
    ASSERT_TRUE(shell.wait().has_value());
  }
  // The desktop starts the entry at sign-in as gio does: the installed program, minimized.
  Halvane launcher({"launch", autostart_entry().string()}, env(), "/usr/bin/gio");
  const std::string name = [&] {
    std::string n;
    EXPECT_TRUE(wait_until([&] {
      for (const auto& i : watcher.items())
        if (pid_of(i) != launcher.pid() && installed_copy(i)) n = i;
      return !n.empty();
    })) << launcher.output();
    return n;
  }();
  ASSERT_FALSE(name.empty());
  const auto started = installed_copy(name);
  ASSERT_TRUE(started) << "the copy the entry started doesn't run the installed program";
  // Read while it is pinned and running, so the pid is still its own.
  EXPECT_EQ(command_line(started->pid()), (std::vector<std::string>{(lib / "current/halvane").string(), "--minimized"}));
  ASSERT_TRUE(wait_until([&] { return find_window("main").has_value(); }));
  EXPECT_FALSE(viewable("main"));
  EXPECT_FALSE(find_window("splash").has_value());
  quit(name, started);
}

TEST_F(Installed, StartingAtLogInTurnsOnAndOffForTheInstalledCopyOnly) {
  const char* saved = std::getenv("XDG_CONFIG_HOME");
  const std::string restore = saved ? saved : "";
  setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  framework::App app(framework::AppOptions{"org.halvane.Test.Installed", "halvane-ui", "halvane-ui://localhost", "", "", false},
                     framework::AccessAuthority::builtin());
  auto run = [&](const InstallKind& kind, std::string command, std::string_view args) {
    Shell shell{app};
    shell.installed = kind.installed;
    shell.program = kind.program;
    auto sink = std::make_shared<CapturedReply>();
    commands::dispatch(shell, page_call("main", std::move(command), args), framework::Reply(sink));
    return wait_reply(sink);
  };
  // Start-up's reading of the installed program's real path.
  const auto installed = locate_install(version_dir / "halvane");
  EXPECT_TRUE(installed.installed);
  EXPECT_EQ(installed.program, lib / "current/halvane");
  EXPECT_EQ(run(installed, "autostart_state", "{}"), R"({"ok":{"type":"off"}})");
  EXPECT_EQ(run(installed, "set_autostart", R"({"enabled":true})"), R"({"ok":{"type":"on"}})");
  EXPECT_NE(read(autostart_entry()).find("\nExec=\"" + (lib / "current/halvane").string() + "\" --minimized\n"), std::string::npos)
      << read(autostart_entry());
  EXPECT_EQ(run(installed, "autostart_state", "{}"), R"({"ok":{"type":"on"}})");
  EXPECT_EQ(run(installed, "set_autostart", R"({"enabled":false})"), R"({"ok":{"type":"off"}})");
  EXPECT_FALSE(fs::exists(autostart_entry()));
  // The build's own program has no `uninstall` beside it.
  const auto built = locate_install(fs::canonical(Halvane::program()));
  EXPECT_FALSE(built.installed);
  EXPECT_EQ(run(built, "set_autostart", R"({"enabled":true})"), R"({"ok":{"type":"unavailable","reason":"Development builds don't start when you log in"}})");
  EXPECT_FALSE(fs::exists(autostart_entry()));
  if (saved) setenv("XDG_CONFIG_HOME", restore.c_str(), 1);
  else unsetenv("XDG_CONFIG_HOME");
}

TEST_F(Installed, ALinkStartsTheInstalledCopyAndReachesItOnceItRuns) {
  // Not running: xdg-open starts the program of the menu entry with the link (and waits for it).
  const std::string first = "halvane://clip/01J9Z3QF";
  Halvane opener({first}, env(), "/usr/bin/xdg-open");
  const std::string name = item();
  const auto started = installed_copy(name);
  ASSERT_TRUE(started) << "the copy the link started doesn't run the installed program";
  // Read while it is pinned and running, so the pid is still its own.
  EXPECT_EQ(command_line(started->pid()), (std::vector<std::string>{bin.string(), first}));
  ASSERT_TRUE(wait_until([&] { return viewable("main"); }, 30s)) << opener.output();
  // The window is the one the menu entry names.
  const auto main = *find_window("main");
  const std::string wm_class = output_of("xprop -id " + std::to_string(main.id) + " WM_CLASS");
  const std::string entry = read(home / ".local/share/applications/halvane.desktop");
  EXPECT_NE(entry.find("\nStartupWMClass=Halvane\n"), std::string::npos);
  EXPECT_NE(wm_class.find(", \"Halvane\"\n"), std::string::npos) << wm_class;

  // Running, with its window closed to the tray: a link raises it, and its copy ends at once.
  request_close(main.id);
  ASSERT_TRUE(wait_until([&] { return !viewable("main"); }));
  Halvane again({"halvane://clip/02ABCD"}, env(), "/usr/bin/xdg-open");
  const auto status = again.wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << again.output();
  EXPECT_TRUE(wait_until([&] { return viewable("main"); })) << opener.output();
  EXPECT_EQ(watcher.items(), std::vector<std::string>{name});

  quit(name, started);
  const auto ended = opener.wait(30s);
  ASSERT_TRUE(ended.has_value());
  EXPECT_TRUE(WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0) << opener.output();
}

}  // namespace
}  // namespace ovist_desktop
