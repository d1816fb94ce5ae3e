// halvane's own start-up in this process, on a private desktop with a private session bus and
// this tree's recorder (simulated, on a port of its own unless the test names one): the start-up
// screen says why the recorder can't start in its own words, "Try again" by keyboard connects; a
// recorder killed with SIGKILL is started again and the page is back within 15 s; and with the
// killed recorder's port held by another user's program that passes for a recorder, the page
// (a recorded session's, playing) hands it no token, its media included, while the bar names the
// cause, until a recorder of this user runs again, nor in the 20 s of playing after that; a
// recorder stopped with SIGSTOP is named in the bar until a fresh one replaces it.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "shell/run.h"
#include "support/default_port_lock.h"
#include "support/fake_recorder.h"
#include "support/impostor.h"
#include "support/page.h"
#include "support/pinned_process.h"
#include "support/port_holder.h"
#include "support/session.h"
#include "support/temp_dir.h"

namespace ovist_desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing;
using ovist_runtime::testing::PinnedProcess;

// Read by scripts/with-desktop, which this binary re-runs itself under before main.
[[maybe_unused]] const bool kReconnectScreen = setenv("HALVANE_SCREEN", "1920x1080x24", 0) == 0;

// The port and process id daemon.json names; zeros without one.
std::pair<int, int> runtime_file(const fs::path& data) {
  const std::string text = read(data / "daemon.json");
  const auto number = [&](const std::string& key) {
    const auto at = text.find("\"" + key + "\": ");
    return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + key.size() + 4);
  };
  return {number("port"), number("pid")};
}

// The recorder daemon.json names, pinned while it runs as a child of this process (the shell's
// start-up runs here); none when there is no such recorder.
std::optional<PinnedProcess> named_recorder(const fs::path& data) { return PinnedProcess::child(runtime_file(data).second); }

// Whether daemon.json names a running recorder other than `old`: `old` has ended, so a live child
// at the named pid is another process, even one that was given the same pid.
bool replaced(const fs::path& data, const std::optional<PinnedProcess>& old) {
  return (!old || old->ended()) && named_recorder(data).has_value();
}

// Whether some socket of this machine holds an established connection to 127.0.0.1:port.
bool connected_to(int port) {
  std::istringstream table(read("/proc/net/tcp"));
  std::string line;
  std::getline(table, line);
  char remote[16];
  std::snprintf(remote, sizeof remote, "0100007F:%04X", port);
  while (std::getline(table, line)) {
    std::istringstream row(line);
    std::string slot, local, peer, state;
    row >> slot >> local >> peer >> state;
    if (state == "01" && peer == remote) return true;
  }
  return false;
}

TEST(HalvaneWindow, AKilledRecorderIsStartedAgainAndAnotherUsersListenerGetsNoToken) {
  Impostor at_start;
  if (!at_start.unavailable().empty()) GTEST_SKIP() << at_start.unavailable();
  PrivateBus bus;
  Watcher watcher;
  TempDir data;
  const TempDir scripts;
  const fs::path recorder_program = Halvane::program().parent_path() / "ovist-recorder";
  ASSERT_TRUE(fs::exists(recorder_program)) << recorder_program;
  // The port the recorder asks for: its own, unless the file `port` names one, as --port does
  // for a recorder that mustn't move off it.
  const fs::path port_file = scripts / "port";
  FakeRecorder recorder("port=$(cat " + shell_word(port_file.string()) + " 2>/dev/null || echo 0); exec " + shell_word(recorder_program.string()) +
                        " \"$@\" --port \"$port\" --simulated --no-hotkeys --library-dir " + shell_word((data / "Library").string()));
  write(port_file, std::to_string(at_start.port()));
  setenv("OVIST_DATA_DIR", data.path().c_str(), 1);

  std::atomic<bool> ended{false};
  std::string failure;
  std::chrono::milliseconds back_within{0};
  std::string cause_shown, impostor_saw;
  std::size_t tokens_sent = 0;
  std::size_t tokens_before_back = 0;
  std::size_t tokens_before_the_page_knew = 0;
  std::thread person([&] {
    const auto until = [&](const std::function<bool()>& done, std::chrono::milliseconds limit) {
      return wait_until([&] { return ended || done(); }, limit) && !ended;
    };
    const auto fail = [&](std::string why) {
      const std::string log = read(data / "logs" / "recorder.log");
      failure = std::move(why) + " · page at " + page_fragment() + " · the recorder's log ends:\n" + log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
    };
    const auto text_of = [&](const std::string& selector) {
      return in_page("document.querySelector('" + selector + "')?.textContent ?? ''");
    };
    const auto connected = [&] {
      return in_page("String(document.querySelector('.connection-notice') === null && document.querySelector('button[aria-label^=\"Record screen\"]') !== null)") == "true" &&
             connected_to(runtime_file(data.path()).first);
    };
    [&] {
      // The recorder can't have its port: the screen says so in its words.
      const std::string refused = "cannot listen on 127.0.0.1:" + std::to_string(at_start.port()) +
                                  ": Address already in use (held by a process of uid 65534)";
      if (!until([&] { return text_of(".startup-message p") == refused; }, 60s))
        return fail("the start-up screen doesn't say why: " + text_of(".startup-message"));
      if (text_of(".startup-message h1") != "Halvane's recorder couldn't start") return fail("start-up title: " + text_of(".startup-message h1"));
      // "Try again", by keyboard, once the recorder may take a port of its own.
      fs::remove(port_file);
      std::optional<XWindow> window;
      until([&] { return (window = find_window("main")) && window->viewable; }, 20s);
      if (!window || !window->viewable || std::system(("timeout 10 xdotool windowfocus --sync " + std::to_string(window->id)).c_str()) != 0) return fail("no main window to focus");
      for (int i = 0; i < 6 && in_page("document.activeElement?.textContent") != "Try again"; ++i) press("Tab");
      if (in_page("document.activeElement?.textContent") != "Try again" || !press("Return")) return fail("Try again can't be reached by keyboard");
      if (!until([&] { return fs::exists(data / "daemon.json") && !page_fragment().empty(); }, 60s)) return fail("Try again started no recorder");
      // Past the first-run welcome, as a person who went through it once.
      in_page(R"(window.beforeReload = true; localStorage.setItem("ovist.preferences.v1", JSON.stringify({ firstRunDone: true })); location.hash = "#/inbox"; location.reload(); "")");
      if (!until([&] { return in_page("String(window.beforeReload === undefined)") == "true" && connected(); }, 60s))
        return fail("the page never connected");

      // Killed: a new recorder answers, and the page is back.
      const auto first = named_recorder(data.path());
      if (!first) return fail("daemon.json names no running recorder of the shell");
      const auto killed_at = std::chrono::steady_clock::now();
      first->signal(SIGKILL);
      if (!until([&] { return replaced(data.path(), first) && connected(); }, 30s)) return fail("the page didn't come back after the recorder was killed");
      back_within = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - killed_at);

      // A session recorded, its page open and playing, as a person watches it.
      const auto click = [&](const std::string& selector) {
        return in_page("((b) => (b ? (b.click(), 'clicked') : 'none'))(document.querySelector('" + selector + "'))") == "clicked";
      };
      if (!click("button[aria-label^=\"Record screen\"]")) return fail("no Record screen button");
      if (!until([&] { return in_page("String(document.querySelector('button[aria-label^=\"Recording\"]') !== null)") == "true"; }, 30s))
        return fail("the recording didn't start");
      std::this_thread::sleep_for(8s);  // a few segments sealed
      in_page("location.hash = '#/sessions'; ''");
      if (!until([&] { return in_page("String(document.querySelector('button.session-open') !== null)") == "true"; }, 30s)) return fail("no session listed");
      if (!click("button.session-open")) return fail("no session to open");
      if (!until([&] { return page_fragment().find("/session/") != std::string::npos; }, 30s)) return fail("the session page didn't open: " + page_fragment());
      // A video holds one of the session's segments at the recorder's port of the moment.
      const auto playing = [&] {
        return in_page("String([...document.querySelectorAll('video')].some((v) => (v.getAttribute('src') ?? '').includes(':" +
                       std::to_string(runtime_file(data.path()).first) + "/v1/sessions/')))") == "true";
      };
      if (!until([&] { return (click("button[aria-label=\"Play\"]") || true) && playing(); }, 30s))
        return fail("the session doesn't play: " + in_page("[...document.querySelectorAll('video')].map((v) => v.getAttribute('src')).join(' ')"));

      // Killed again, and its port taken by another user's program that answers as a recorder.
      const int port = runtime_file(data.path()).first;
      write(port_file, std::to_string(port));
      if (const auto second = named_recorder(data.path())) second->signal(SIGKILL);
      std::unique_ptr<Impostor> impostor;
      wait_until(
          [&] {
            impostor = std::make_unique<Impostor>(static_cast<std::uint16_t>(port));
            return impostor->unavailable().empty();
          },
          kPatience, 20ms);
      if (!impostor->unavailable().empty()) return fail("the other user couldn't take the port: " + impostor->unavailable());
      if (!until([&] { return text_of(".connection-notice").find("(held by a process of uid 65534)") != std::string::npos; }, 30s))
        return fail("the bar doesn't name the cause: " + text_of(".connection-notice"));
      cause_shown = text_of(".connection-notice");
      tokens_before_the_page_knew = impostor->with_token();
      // Several attempts go by, each through the shell.
      std::this_thread::sleep_for(15s);
      // Meanwhile the session page holds no address with the token.
      const std::string held = in_page(
          "[...document.querySelectorAll('*')].flatMap((e) => [e.getAttribute('src') ?? '', e.getAttribute('style') ?? '', e.getAttribute('poster') ?? '']).filter((u) => u.includes('token=')).join(' ')");
      if (held != "") return fail("the page still holds media addresses with the token: " + held);
      // Then the recorder may take a port of its own again.
      fs::remove(port_file);
      if (!until(connected, 60s)) return fail("the page didn't come back once the recorder could start");
      tokens_before_back = impostor->with_token();
      impostor_saw = impostor->requests();
      // The session page shows its media from the recorder's new port (its segments, or its
      // storyboard where the playhead has left them), however long it is watched.
      const auto from_new_port = [&] {
        return in_page("String([...document.querySelectorAll('*')].some((e) => [e.getAttribute('src'), e.getAttribute('style')].some((u) => (u ?? '').includes(':" +
                       std::to_string(runtime_file(data.path()).first) + "/v1/sessions/'))))") == "true";
      };
      if (!until([&] { return (click("button[aria-label=\"Play\"]") || true) && from_new_port(); }, 30s))
        return fail("the session page shows nothing from the recorder's new port");
      std::this_thread::sleep_for(20s);
      tokens_sent = impostor->with_token();
      impostor_saw = impostor->requests();
    }();
    // Quit from the tray menu, as a person would; the recorder stops with the application.
    quit_from_tray(watcher, ended);
  });
  const int status = run_halvane_until_done(ended, person, 300s);

  EXPECT_EQ(failure, "");
  EXPECT_EQ(status, 0);
  RecordProperty("back_after_kill_ms", static_cast<int>(back_within.count()));
  EXPECT_GT(back_within.count(), 0);
  EXPECT_LE(back_within, 15s);
  EXPECT_NE(cause_shown.find("Recorder unreachable: cannot listen on 127.0.0.1:"), std::string::npos) << cause_shown;
  // The page's own reconnects never went there. Media loads already under way when the recorder
  // died may still reach whoever took its port before the page hears of the drop; from then on
  // none does, neither while the recorder is away nor once the page is back elsewhere.
  EXPECT_EQ(impostor_saw.find("/v1/ws"), std::string::npos) << impostor_saw;
  RecordProperty("tokens_before_the_page_knew", static_cast<int>(tokens_before_the_page_knew));
  EXPECT_EQ(tokens_before_back, tokens_before_the_page_knew) << impostor_saw;
  EXPECT_EQ(tokens_sent, tokens_before_back) << impostor_saw;
  EXPECT_EQ(at_start.with_token(), 0u) << at_start.requests();
}

// A recorder stopped with SIGSTOP keeps its socket open and answers nothing. The bar names it by
// its pid from the moment the page's question goes unanswered, and says so in every sample until
// the page is connected to a fresh recorder, which the shell starts once the stopped one has been
// silent for 30 s and ended (SIGTERM, then SIGKILL after 5 s); the stopped one's log is kept,
// saying why it ended.
TEST(HalvaneWindow, AStoppedRecorderIsNamedInTheBarUntilAFreshOneIsConnected) {
  PrivateBus bus;
  Watcher watcher;
  TempDir data;
  const fs::path recorder_program = Halvane::program().parent_path() / "ovist-recorder";
  ASSERT_TRUE(fs::exists(recorder_program)) << recorder_program;
  FakeRecorder recorder("exec " + shell_word(recorder_program.string()) + " \"$@\" --port 0 --simulated --no-hotkeys --library-dir " +
                        shell_word((data / "Library").string()));
  setenv("OVIST_DATA_DIR", data.path().c_str(), 1);

  std::atomic<bool> ended{false};
  std::string failure;
  std::optional<PinnedProcess> stopped;
  std::chrono::milliseconds named_after{0}, replaced_after{0};
  std::string named;
  std::set<std::string> meanwhile;  // every other notice shown between the naming and the reconnect
  std::thread person([&] {
    const auto until = [&](const std::function<bool()>& done, std::chrono::milliseconds limit) {
      return wait_until([&] { return ended || done(); }, limit) && !ended;
    };
    const auto fail = [&](std::string why) {
      const std::string log = read(data / "logs" / "recorder.log");
      failure = std::move(why) + " · page at " + page_fragment() + " · the recorder's log ends:\n" + log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
    };
    const auto notice = [&] { return in_page("document.querySelector('.connection-notice')?.textContent ?? ''"); };
    const auto connected = [&] {
      return in_page("String(document.querySelector('.connection-notice') === null && document.querySelector('button[aria-label^=\"Record screen\"]') !== null)") == "true" &&
             connected_to(runtime_file(data.path()).first);
    };
    [&] {
      if (!until([&] { return fs::exists(data / "daemon.json") && !page_fragment().empty(); }, 60s)) return fail("no recorder started");
      in_page(R"(window.beforeReload = true; localStorage.setItem("ovist.preferences.v1", JSON.stringify({ firstRunDone: true })); location.hash = "#/inbox"; location.reload(); "")");
      if (!until([&] { return in_page("String(window.beforeReload === undefined)") == "true" && connected(); }, 60s)) return fail("the page never connected");

      stopped = named_recorder(data.path());
      if (!stopped || !stopped->signal(SIGSTOP)) return fail("couldn't stop the recorder");
      const auto stopped_at = std::chrono::steady_clock::now();
      named = "the recorder (pid " + std::to_string(stopped->pid()) + ") isn't answering";
      // The page's question goes unanswered 25 s after the last frame at most.
      std::set<std::string> before_naming;
      if (!until(
              [&] {
                const std::string now = notice();
                before_naming.insert(now);
                return now.find(named) != std::string::npos;
              },
              90s)) {
        std::string seen;
        for (const auto& t : before_naming) seen += " | " + t;
        return fail("the bar never names the stopped recorder; it said" + seen);
      }
      named_after = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - stopped_at);
      // Sampled every 250 ms until a fresh recorder is connected.
      const auto back = until(
          [&] {
            if (replaced(data.path(), stopped) && connected()) return true;
            const std::string now = notice();
            if (now.find(named) == std::string::npos) meanwhile.insert(now.empty() ? "(no notice, not connected to a fresh recorder)" : now);
            std::this_thread::sleep_for(250ms);
            return false;
          },
          150s);
      if (!back) return fail("the page didn't come back to a fresh recorder: " + notice());
      replaced_after = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - stopped_at);
    }();
    quit_application();
  });
  const int status = run_halvane_until_done(ended, person, 300s);

  EXPECT_EQ(failure, "");
  EXPECT_EQ(status, 0);
  RecordProperty("named_after_stop_ms", static_cast<int>(named_after.count()));
  RecordProperty("replaced_after_stop_ms", static_cast<int>(replaced_after.count()));
  EXPECT_TRUE(meanwhile.empty()) << [&] {
    std::string all;
    for (const auto& m : meanwhile) all += "\n" + m;
    return all;
  }();
  // Ended only after its 30 s of silence to the shell, which began when the first page (the main
  // window's or the overlay's) asked after its question went unanswered.
  EXPECT_GE(replaced_after, 30s);
  if (stopped) {
    EXPECT_TRUE(stopped->ended()) << "the stopped recorder is still there";
    const std::string kept = read(data / "logs" / "recorder.1.log");
    EXPECT_TRUE(kept.ends_with("halvane: the recorder (pid " + std::to_string(stopped->pid()) + ") didn't answer for 30 s; ended it with SIGKILL, 5 s after SIGTERM\n"))
        << kept.substr(kept.size() > 2000 ? kept.size() - 2000 : 0);
  }
}

// Whatever holds the default port when the recorder starts, another user's listener, one of
// theirs on :: that takes IPv4 too, a socket of theirs only bound, or a connection of theirs
// that drew the port from the ephemeral range: the recorder listens on a free port, daemon.json
// names it, and the window is connected there. Each holder in turn takes the port while the
// recorder is killed, so the shell's start meets it.
TEST(HalvaneWindow, AnyHolderOfTheDefaultPortLeavesTheWindowConnectedOnAFreePort) {
  using Holder = ovist_runtime::testing::PortHolder;
  if (::geteuid() != 0) GTEST_SKIP() << "a second user needs root";
  const ovist_runtime::testing::DefaultPortLock lock;
  constexpr std::uint16_t kDefaultPort = 47820;
  const Holder::Kind kinds[] = {Holder::Kind::listener, Holder::Kind::dual_stack_listener, Holder::Kind::bound, Holder::Kind::connection_from};
  // A listener takes the port past TIME_WAIT leftovers; the port lock keeps this machine's other
  // test runs off it meanwhile.
  auto holder = std::make_unique<Holder>(kinds[0], kDefaultPort);
  if (!holder->unavailable().empty()) GTEST_SKIP() << "127.0.0.1:47820 can't be held for the test: " << holder->unavailable();
  PrivateBus bus;
  Watcher watcher;
  TempDir data;
  const fs::path recorder_program = Halvane::program().parent_path() / "ovist-recorder";
  ASSERT_TRUE(fs::exists(recorder_program)) << recorder_program;
  // No --port: the recorder asks for the default one.
  FakeRecorder recorder("exec " + shell_word(recorder_program.string()) + " \"$@\" --simulated --no-hotkeys --library-dir " +
                        shell_word((data / "Library").string()));
  setenv("OVIST_DATA_DIR", data.path().c_str(), 1);

  std::atomic<bool> ended{false};
  std::string failure;
  std::vector<std::string> connected_on;
  std::thread person([&] {
    const auto until = [&](const std::function<bool()>& done, std::chrono::milliseconds limit) {
      return wait_until([&] { return ended || done(); }, limit) && !ended;
    };
    const auto connected = [&] {
      const int port = runtime_file(data.path()).first;
      return port != 0 &&
             in_page("String(document.querySelector('.connection-notice') === null && document.querySelector('button[aria-label^=\"Record screen\"]') !== null)") == "true" &&
             connected_to(port);
    };
    [&] {
      for (std::size_t i = 0; i < std::size(kinds); ++i) {
        const std::string name = Holder::name(kinds[i]);
        const auto fail = [&](std::string why) {
          const std::string log = read(data / "logs" / "recorder.log");
          failure = name + ": " + std::move(why) + " · page at " + page_fragment() + " · the recorder's log ends:\n" + log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
        };
        if (i == 0) {
          if (!until([&] { return fs::exists(data / "daemon.json") && !page_fragment().empty(); }, 60s)) return fail("no recorder started");
          in_page(R"(window.beforeReload = true; localStorage.setItem("ovist.preferences.v1", JSON.stringify({ firstRunDone: true })); location.hash = "#/inbox"; location.reload(); "")");
          if (!until([&] { return in_page("String(window.beforeReload === undefined)") == "true" && connected(); }, 60s)) return fail("the page never connected");
        } else {
          // The next holder takes the port, and the recorder is killed: the shell starts another.
          holder.reset();
          // Another test's connections to the port may linger in TIME_WAIT for up to a minute.
          const auto give_up = std::chrono::steady_clock::now() + 90s;
          while (!holder || (!holder->unavailable().empty() && std::chrono::steady_clock::now() < give_up)) {
            holder = std::make_unique<Holder>(kinds[i], kDefaultPort);
            if (!holder->unavailable().empty()) std::this_thread::sleep_for(100ms);
          }
          if (!holder->unavailable().empty()) return fail("couldn't take the port: " + holder->unavailable());
          const auto killed = named_recorder(data.path());
          if (!killed) return fail("daemon.json names no running recorder of the shell");
          killed->signal(SIGKILL);
          if (!until([&] { return replaced(data.path(), killed) && connected(); }, 60s)) return fail("the window didn't connect again");
        }
        const int port = runtime_file(data.path()).first;
        if (port == kDefaultPort) return fail("the recorder has the default port");
        connected_on.push_back(name);
      }
    }();
    quit_application();
  });
  const int status = run_halvane_until_done(ended, person, 300s);

  EXPECT_EQ(failure, "");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(connected_on.size(), std::size(kinds));
}

}  // namespace
}  // namespace ovist_desktop
