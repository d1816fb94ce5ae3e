// halvane itself on a private 1920×1080 desktop with a private session bus, a test
// StatusNotifierWatcher and a stand-in recorder.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string_view>

#include "support/fake_recorder.h"
#include "support/pinned_process.h"
#include "support/session.h"
#include "support/temp_dir.h"
#include "support/update_feed.h"

namespace ovist_desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing;

// Read by scripts/with-desktop, which this binary re-runs itself under before main.
[[maybe_unused]] const bool kScreen = setenv("HALVANE_SCREEN", "1920x1080x24", 0) == 0;

class Desktop : public ::testing::Test {
 protected:
  std::map<std::string, std::string> env() const { return {{"OVIST_DATA_DIR", data.path().string()}}; }

  // The one tray item, once halvane has registered it.
  std::string item() {
    EXPECT_TRUE(wait_until([&] { return !watcher.items().empty(); })) << "no tray item registered";
    const auto items = watcher.items();
    return items.empty() ? std::string() : items.front();
  }
  bool viewable(const std::string& role) {
    const auto w = find_window(role);
    return w && w->viewable;
  }
  bool recorder_up() { return fs::exists(data / "daemon.json"); }
  // Chooses the tray menu's Quit and waits for the shell to end with status 0.
  void quit_from_menu(Halvane& shell, const std::string& name) {
    // The menu is built again when its rows change: take the id from the layout as it stands.
    const auto menu = menu_items(name, "/MenuBar");
    ASSERT_FALSE(menu.empty());
    const int quit = menu.back().id;
    GVariant* r = call(name, "/MenuBar", "com.canonical.dbusmenu", "Event", g_variant_new("(isvu)", quit, "clicked", g_variant_new_int32(0), 0u));
    if (r) g_variant_unref(r);
    const auto status = shell.wait(30s);
    ASSERT_TRUE(status.has_value()) << shell.output();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << shell.output();
  }
  // The stand-in's process id, from the daemon.json it wrote.
  pid_t recorder_pid() {
    const auto text = read(data / "daemon.json");
    const auto at = text.find("\"pid\": ");
    return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + 7);
  }

  // The TCP ports `pid` itself listens on at 127.0.0.1.
  static std::vector<std::uint16_t> loopback_listeners(pid_t pid) {
    const std::string proc = "/proc/" + std::to_string(pid);
    std::set<std::string> inodes;
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator(proc + "/fd", ec)) {
      const auto target = fs::read_symlink(fd.path(), ec).string();
      if (!ec && target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
    }
    std::vector<std::uint16_t> ports;
    std::istringstream table(read(proc + "/net/tcp"));
    std::string line;
    std::getline(table, line);  // the column names
    while (std::getline(table, line)) {
      std::istringstream row(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeouts, inode;
      row >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeouts >> inode;
      if (state == "0A" && local.starts_with("0100007F:") && inodes.contains(inode))
        ports.push_back(static_cast<std::uint16_t>(std::stoul(local.substr(9), nullptr, 16)));
    }
    return ports;
  }
  // Whether something accepts a TCP connection on 127.0.0.1:port.
  static bool accepts(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return connected;
  }

  PrivateBus bus;
  Watcher watcher;
  TempDir data;
  FakeRecorder recorder{kAnsweringRecorder};
};

TEST_F(Desktop, StartsInTheTrayWhenMinimizedAndASecondStartShowsTheWindow) {
  Halvane shell({"--minimized"}, env());
  const std::string name = item();
  EXPECT_EQ(name, "org.kde.StatusNotifierItem-" + std::to_string(shell.pid()) + "-1");
  ASSERT_TRUE(wait_until([&] { return recorder_up(); })) << shell.output();
  ASSERT_TRUE(wait_until([&] { return find_window("main").has_value(); })) << shell.output();
  EXPECT_FALSE(viewable("main"));
  EXPECT_FALSE(find_window("splash").has_value());
  // The recorder's screen cast portal is told of the main window only while it is on screen.
  const fs::path parent = data / "parent-window";
  EXPECT_FALSE(fs::exists(parent));

  Halvane second({}, env());
  const auto status = second.wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << second.output();
  ASSERT_TRUE(wait_until([&] { return viewable("main"); })) << shell.output();
  const auto main = *find_window("main");
  EXPECT_EQ(main.width, 1440);
  EXPECT_EQ(main.height, 900);
  EXPECT_TRUE(wait_until([&] { return fs::exists(parent); }));
  std::ostringstream handle;
  handle << "x11:" << std::hex << main.id << "\n";
  std::ifstream in(parent);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), handle.str());
  EXPECT_EQ(fs::status(parent).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // Closing the window hides it; the shell stays in the tray.
  request_close(main.id);
  EXPECT_TRUE(wait_until([&] { return !viewable("main"); }));
  EXPECT_FALSE(shell.wait(500ms).has_value());
  EXPECT_FALSE(fs::exists(parent));
}

// The first start of this build on a PC where the earlier build's web view kept the interface's
// preferences: they are copied before any web view of this build has made its own folder, and
// the copy is said in the move log.
TEST_F(Desktop, TheFirstStartCarriesTheEarlierBuildsPreferencesOver) {
  TempDir local;
  write(local / "org.ovist.Desktop" / "localstorage" / "prefs.localstorage", "earlier");
  auto e = env();
  e["XDG_DATA_HOME"] = local.path().string();
  Halvane shell({"--minimized"}, e);
  (void)item();
  ASSERT_TRUE(wait_until([&] { return find_window("main").has_value(); })) << shell.output();
  const fs::path copied = local / "org.halvane.Desktop" / "localstorage";
  EXPECT_EQ(read(local / "org.halvane.Desktop" / "localstorage" / "prefs.localstorage"), "earlier") << shell.output();
  EXPECT_NE(read(data / "logs" / "data-move.log")
                .find("copied the UI preferences from " + (local / "org.ovist.Desktop" / "localstorage").string() + " to " + copied.string() + "\n"),
            std::string::npos)
      << shell.output();
}

TEST_F(Desktop, TheTrayMenuAndFlyoutAndQuitStopTheRecorder) {
  Halvane shell({"--minimized"}, env());
  const std::string name = item();
  ASSERT_TRUE(wait_until([&] { return recorder_up(); })) << shell.output();

  // Before the main window reports a model the menu shows the starting one.
  std::vector<MenuItem> menu;
  ASSERT_TRUE(wait_until([&] { return (menu = menu_items(name, "/MenuBar")).size() > 4; })) << menu.size() << shell.output();
  std::vector<std::string> labels;
  for (const auto& m : menu) labels.push_back(m.label);
  EXPECT_EQ(labels.back(), "Quit Halvane");
  const auto save = std::find_if(menu.begin(), menu.end(), [](const MenuItem& m) { return m.label.starts_with("Save 30s"); });
  ASSERT_NE(save, menu.end()) << ::testing::PrintToString(labels);
  EXPECT_FALSE(save->enabled);

  // A left click opens the flyout above the click, centred on it, at the size its page measured
  // (not the 324×364 it was built with).
  ASSERT_TRUE(wait_until([&] { return find_window("tray-flyout").has_value(); })) << shell.output();
  paint_root("#00a000");
  GVariant* r = call(name, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", 1700, 1060));
  ASSERT_NE(r, nullptr);
  g_variant_unref(r);
  ASSERT_TRUE(wait_until([&] { return viewable("tray-flyout"); })) << shell.output();
  std::optional<XWindow> flyout;
  EXPECT_TRUE(wait_until([&] {
    flyout = find_window("tray-flyout");
    return flyout && std::abs(flyout->x + flyout->width / 2 - 1700) <= 1 && flyout->y + flyout->height <= 1060 &&
           flyout->y + flyout->height >= 1040 && flyout->height != 364;
  })) << (flyout ? std::to_string(flyout->x) + "," + std::to_string(flyout->y) + " " + std::to_string(flyout->width) + "x" +
                        std::to_string(flyout->height)
                  : "no flyout")
       << shell.output();
  // Nothing composites this display: the panel shows and its transparent margin (12 px a side)
  // shows what lies beneath, never black.
  if (flyout) {
    const auto game = [](const std::optional<Rgb>& c) { return c && c->g > 120 && c->r < 60 && c->b < 60; };
    const int mx = flyout->x + flyout->width / 2, my = flyout->y + flyout->height / 2;
    EXPECT_TRUE(wait_until([&] { return screen_pixel(mx, my) && !game(screen_pixel(mx, my)); })) << "no panel";
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{{flyout->x + 3, my},
                                                               {flyout->x + flyout->width - 4, my},
                                                               {mx, flyout->y + 3},
                                                               {mx, flyout->y + flyout->height - 4},
                                                               {flyout->x + 1, flyout->y + 1}}) {
      const auto c = screen_pixel(x, y);
      EXPECT_TRUE(game(c)) << "the margin at " << x << "," << y << " shows "
                           << (c ? std::to_string(c->r) + "," + std::to_string(c->g) + "," + std::to_string(c->b) : "nothing");
    }
  }

  // Quit from the menu ends the shell, and the recorder with it.
  const auto ended = shell.wait(0ms);
  ASSERT_FALSE(ended.has_value()) << "the shell ended: " << *ended << shell.output();
  quit_from_menu(shell, name);
  EXPECT_FALSE(recorder_up());
}

TEST_F(Desktop, AWindowManagersCloseHidesTheFlyoutAndTheOverlayButNeverEndsThem) {
  Halvane shell({"--minimized"}, env());
  const std::string name = item();
  ASSERT_TRUE(wait_until([&] { return find_window("tray-flyout").has_value() && find_window("overlay").has_value(); })) << shell.output();
  const auto click_icon = [&] {
    GVariant* r = call(name, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", 1700, 1060));
    if (r) g_variant_unref(r);
  };
  click_icon();
  ASSERT_TRUE(wait_until([&] { return viewable("tray-flyout"); })) << shell.output();

  // Alt+F4 on the focused flyout, or the close of a task switcher, closes it as a click elsewhere
  // does; the next click on the icon opens it again.
  request_close(find_window("tray-flyout")->id);
  EXPECT_TRUE(wait_until([&] { return !viewable("tray-flyout"); })) << shell.output();
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(find_window("tray-flyout").has_value()) << "the flyout's window was destroyed";
  click_icon();
  EXPECT_TRUE(wait_until([&] { return viewable("tray-flyout"); }, 10s)) << "the icon no longer opens the flyout";

  // The overlay's window lasts the run whatever asks it to close.
  request_close(find_window("overlay")->id);
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(find_window("overlay").has_value()) << "the overlay's window was destroyed";

  quit_from_menu(shell, name);
}

TEST_F(Desktop, TheLoopbackMediaOriginListensWhileTheShellRunsAndStopsWithIt) {
  auto e = env();
  e["OVIST_CLOUD_URL"] = "https://cloud.example";  // never reached: nobody is signed in
  Halvane shell({"--minimized"}, e);
  const std::string name = item();
  ASSERT_TRUE(wait_until([&] { return find_window("main").has_value(); })) << shell.output();
  // The media origin is the shell's one loopback listener while no sign-in is under way.
  const auto ports = loopback_listeners(shell.pid());
  ASSERT_EQ(ports.size(), 1u) << shell.output();
  EXPECT_TRUE(accepts(ports[0]));
  quit_from_menu(shell, name);
  EXPECT_FALSE(accepts(ports[0]));
}

TEST_F(Desktop, ShowsTheSplashFirstThenTheMainWindow) {
  Halvane shell({}, env());
  ASSERT_TRUE(wait_until([&] { return viewable("splash"); })) << shell.output();
  const auto splash = *find_window("splash");
  EXPECT_EQ(splash.width, 440);
  EXPECT_EQ(splash.height, 280);
  EXPECT_EQ(splash.x, (1920 - 440) / 2);
  EXPECT_EQ(splash.y, (1080 - 280) / 2);
  // The splash gives way once the page says it is ready, after 15 s at the latest.
  ASSERT_TRUE(wait_until([&] { return viewable("main"); }, 30s)) << shell.output();
  EXPECT_TRUE(wait_until([&] { return !find_window("splash").has_value(); }));
}

TEST_F(Desktop, ARefusedCloudAddressTurnsTheCloudOffAndTheWindowStillOpens) {
  auto e = env();
  e["OVIST_CLOUD_URL"] = "https://x.example/path";
  Halvane shell({"--minimized"}, e);
  ASSERT_TRUE(wait_until([&] { return find_window("main").has_value(); })) << shell.output();
  EXPECT_TRUE(loopback_listeners(shell.pid()).empty());  // no cloud media to serve
  EXPECT_NE(shell.output().find("Halvane Cloud is off: https://x.example/path must be an http(s) origin without a path, query or credentials\n"),
            std::string::npos)
      << shell.output();
}

// halvane installed in a prefix as an install lays it out, started through {prefix}/bin/halvane,
// running 0.1.2 with 0.1.0, the version an earlier update replaced, still there; and the update
// feed's stable line offering 0.2.0, whose package's program writes `marker` when it runs. The
// program is the release build that takes its update feed and key from the test
// (halvane-with-test-feed). With the recorder's token the page's interface starts, checks for
// updates and, "Install updates" being "Automatically" at first, downloads at once.
struct InstalledWithAnUpdate {
  static constexpr const char* kPackage = "/packages/0.2.0.tar.gz";
  UpdateFeed feed;
  TestSigningKey key;
  TempDir prefix;
  fs::path lib = prefix / "lib/halvane";
  fs::path running = lib / "0.1.2" / "halvane";
  fs::path marker = prefix / "started";

  InstalledWithAnUpdate() {
    fs::create_directories(running.parent_path());
    std::error_code ec;
    const fs::path program = Halvane::program().parent_path() / "halvane-with-test-feed";
    fs::create_hard_link(program, running, ec);
    if (ec) fs::copy_file(program, running);
    for (const char* version : {"0.1.2", "0.1.0"}) write(lib / version / "uninstall", "#!/bin/sh\n");
    write(lib / "0.1.0" / "halvane", "the version before");
    fs::create_directory_symlink("0.1.2", lib / "current");
    fs::create_directories(prefix / "bin");
    fs::create_symlink("../lib/halvane/current/halvane", prefix / "bin" / "halvane");
    const std::string package = marker_package(marker);
    feed.serve(kPackage, package);
    feed.release("stable", feed.manifest("0.2.0", kPackage, key.sign_release(package, "0.2.0")));
  }
  Halvane start(const TempDir& data, std::map<std::string, std::string> e) {
    write(data / "token", "t0ken");
    e["HALVANE_TEST_UPDATE_KEY"] = key.public_key();
    e["HALVANE_TEST_UPDATE_ENDPOINT"] = feed.endpoint();
    e["SSL_CERT_FILE"] = feed.ca_file().string();
    return Halvane({"--minimized"}, e, prefix / "bin" / "halvane");
  }
};

// The version before goes at the start; a downloaded update installs at quit beside the running
// version, which stays, and nothing starts.
TEST_F(Desktop, QuittingWithADownloadedUpdateInstallsItAndStartsNothing) {
  InstalledWithAnUpdate install;
  const auto& lib = install.lib;
  Halvane shell = install.start(data, env());
  const std::string name = item();
  EXPECT_FALSE(fs::exists(lib / "0.1.0")) << shell.output();
  ASSERT_TRUE(wait_until([&] { return shell.output().find("Halvane 0.2.0 is downloaded; it installs when Halvane restarts or quits\n") != std::string::npos; },
                         90s))
      << shell.output() << ::testing::PrintToString(install.feed.seen());
  ASSERT_TRUE(wait_until([&] { return recorder_up(); })) << shell.output();
  EXPECT_EQ(fs::read_symlink(lib / "current"), "0.1.2");

  quit_from_menu(shell, name);
  EXPECT_FALSE(recorder_up());
  EXPECT_EQ(fs::read_symlink(lib / "current"), "0.2.0");
  EXPECT_TRUE(fs::is_regular_file(lib / "0.2.0" / "halvane"));
  EXPECT_TRUE(fs::is_regular_file(lib / "0.2.0" / "uninstall"));
  EXPECT_EQ(fs::canonical(install.prefix / "bin" / "halvane"), fs::canonical(lib / "0.2.0" / "halvane"));
  EXPECT_TRUE(fs::exists(install.running));
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(fs::exists(install.marker)) << "the new version was started";
}

// Quitting while the package is still coming (the feed holds it far longer than a quit may take):
// the download is abandoned, the shell ends without waiting for it, and nothing installs.
TEST_F(Desktop, QuittingDuringAnUpdateDownloadEndsTheShellAndInstallsNothing) {
  InstalledWithAnUpdate install;
  install.feed.hold(InstalledWithAnUpdate::kPackage, 300s);
  Halvane shell = install.start(data, env());
  const std::string name = item();
  ASSERT_TRUE(wait_until([&] { return install.feed.held(InstalledWithAnUpdate::kPackage); }, 90s))
      << shell.output() << ::testing::PrintToString(install.feed.seen());
  ASSERT_TRUE(wait_until([&] { return recorder_up(); })) << shell.output();

  quit_from_menu(shell, name);
  EXPECT_FALSE(recorder_up());
  EXPECT_EQ(fs::read_symlink(install.lib / "current"), "0.1.2");
  EXPECT_FALSE(fs::exists(install.lib / "0.2.0"));
  EXPECT_EQ(shell.output().find("is downloaded"), std::string::npos) << shell.output();
  EXPECT_FALSE(fs::exists(install.marker));
}

TEST_F(Desktop, AKilledShellTakesTheRecorderWithIt) {
  Halvane shell({"--minimized"}, env());
  ASSERT_TRUE(wait_until([&] { return recorder_up() && recorder_pid() > 0; })) << shell.output();
  // Pinned while it is the shell's child: once orphaned it is reaped by whoever adopts it.
  const auto recorder_process = ovist_runtime::testing::PinnedProcess::child(recorder_pid(), shell.pid());
  ASSERT_TRUE(recorder_process) << "daemon.json names no running child of the shell";
  kill(shell.pid(), SIGKILL);
  ASSERT_TRUE(shell.wait().has_value());
  EXPECT_TRUE(recorder_process->ends_within(10s));
}

}  // namespace
}  // namespace ovist_desktop
