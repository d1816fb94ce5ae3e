// halvane's own start-up in this process, on a private desktop with a private session bus and a
// simulated recorder holding a saved clip: its window driven by xdotool as a keyboard would, and
// the page's address read from the window's web view, on the thread of the application's loop.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <ranges>
#include <string_view>
#include <thread>

#include "shell/run.h"
#include "support/fake_recorder.h"
#include "support/loopback.h"
#include "support/page.h"
#include "support/pinned_signal.h"
#include "support/recorder_client.h"
#include "support/session.h"
#include "support/temp_dir.h"

namespace ovist_desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing;

// Read by scripts/with-desktop, which this binary re-runs itself under before main.
[[maybe_unused]] const bool kKeyboardScreen = setenv("HALVANE_SCREEN", "1920x1080x24", 0) == 0;

// A client of the recorder as the hotkey would be: starts a full session, saves its last 5 s once
// 6 s are recorded, waits for the clip to be ready, stops the session and prints the clip's id.
constexpr std::string_view kSaveClipSteps = R"py(
def within(what, seconds, check):
    deadline = time.time() + seconds
    while not (found := check()):
        if time.time() > deadline:
            sys.exit(what + ": not within " + str(seconds) + " s")
        time.sleep(0.2)
    return found
request({"type": "startSession"})
within("6 s recorded", 60, lambda: (lambda st: st["type"] == "recording" and st.get("elapsed", 0) >= 6000000)(request({"type": "getStatus"})["status"]["state"]))
request({"type": "saveReplay", "seconds": 5})
everything = {"sessionId": None, "game": None, "starred": None, "reviewed": None, "includeDeleted": False, "cursor": None, "limit": 50}
ready = within("a ready clip", 60, lambda: [c for c in request({"type": "listClips", "filter": everything})["clips"] if c["state"]["type"] == "ready"])
request({"type": "stopSession"})
print(ready[0]["id"])
)py";

TEST(HalvaneWindow, EscapeInAClipViewGoesBackToItsInboxRowWithFocusOnItAndLeavesCinemaFirst) {
  PrivateBus bus;
  Watcher watcher;
  TempDir data;
  const fs::path recorder_program = Halvane::program().parent_path() / "ovist-recorder";
  ASSERT_TRUE(fs::exists(recorder_program)) << recorder_program;
  // A port of its own: the recorder's usual one may be held by another test's recorder running at
  // the same time. The shell and the client below read the port from daemon.json.
  FakeRecorder recorder("exec " + shell_word(recorder_program.string()) + " \"$@\" --port 0 --simulated --sim-speed 10 --no-hotkeys --library-dir " +
                        shell_word((data / "Library").string()));
  const TempDir script_dir;
  const fs::path save_clip = script_dir / "save_clip.py";
  write(save_clip, std::string(kRecorderClient) + std::string(kSaveClipSteps));
  setenv("OVIST_DATA_DIR", data.path().c_str(), 1);

  // What the keyboard does, told by a thread of its own while the loop runs the application.
  std::atomic<bool> ended{false};
  std::vector<std::string> seen;
  std::string clip, failure;
  std::thread keyboard([&] {
    const auto fail = [&](std::string why) { failure = std::move(why) + " · at " + page_fragment(); };
    const auto until = [&](const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
      return wait_until([&] { return ended || done(); }, limit) && !ended;
    };
    [&] {
      // Past the shell's own 45 s for the recorder's start, so a slow start fails with the shell's
      // verdict; what the recorder wrote says why.
      if (!until([&] { return fs::exists(data / "daemon.json") && fs::exists(data / "token"); }, 60s)) {
        const std::string log = fs::exists(data / "logs" / "recorder.log") ? read(data / "logs" / "recorder.log") : "(no log)";
        return fail("the recorder did not start; its log ends:\n" + log.substr(log.size() > 4000 ? log.size() - 4000 : 0) + "\n");
      }
      clip = trimmed_output_of("timeout 120 python3 " + shell_word(save_clip.string()) + " " + shell_word(data.path().string()) + " 2>&1");
      if (clip.empty() || clip.find(' ') != std::string::npos) return fail("no clip: " + clip);
      if (!until([&] { return !page_fragment().empty(); }, 30s)) return fail("no page in the main window");
      // Past the first-run welcome, as a person who went through it once: then the Inbox.
      in_page(R"(localStorage.setItem("ovist.preferences.v1", JSON.stringify({ firstRunDone: true })); location.hash = "#/inbox"; location.reload(); "")");
      if (!until([&] { return in_page("String(document.querySelector('.inbox-row[data-select-id=\"" + clip + "\"]') !== null)") == "true"; }, 30s))
        return fail("the Inbox shows no row of the clip");
      const auto window = find_window("main");
      if (!window || std::system(("timeout 10 xdotool windowfocus --sync " + std::to_string(window->id)).c_str()) != 0) return fail("no main window to focus");

      // Enter opens the clip view on its heading; Escape goes back to the clip's row.
      const auto enter = [&] {
        if (!press("Return") || !until([&] { return page_fragment().starts_with("#/clip/" + clip); }, 10s)) return fail("Enter opened no clip view"), false;
        seen.push_back(page_fragment());
        if (!until([&] { return in_page("document.activeElement.tagName") == "H1"; }, 10s)) return fail("focus is not on the clip's heading"), false;
        return true;
      };
      const auto back = [&] {
        if (!press("Escape") || !until([&] { return page_fragment() == "#/inbox/" + clip; }, 10s)) return fail("Escape did not go back"), false;
        seen.push_back(page_fragment());
        if (!until([&] { return in_page("document.activeElement.dataset.selectId") == clip; }, 10s)) return fail("focus is not on the clip's row"), false;
        return true;
      };
      const auto view = [&] { return in_page("document.querySelector('.player').dataset.view"); };
      if (!enter() || !back() || !enter()) return;
      // In cinema, Escape leaves cinema and the clip view stays; the next one goes back.
      if (!press("c") || !until([&] { return view() == "cinema"; }, 10s)) return fail("C opened no cinema");
      if (!press("Escape") || !until([&] { return view() == "inline"; }, 10s)) return fail("Escape left cinema on");
      seen.push_back(page_fragment());
      back();
    }();
    // Quit from the tray menu, as a person would; the recorder stops with the application.
    quit_from_tray(watcher, ended);
  });
  // However the keyboard fares, the application ends within its deadline.
  const int status = run_halvane_until_done(ended, keyboard, 240s);

  EXPECT_EQ(failure, "");
  EXPECT_EQ(status, 0);
  const std::string opened = "#/clip/" + clip + "?from=%2Finbox", row = "#/inbox/" + clip;
  EXPECT_EQ(seen, (std::vector<std::string>{opened, row, "#/clip/" + clip + "?from=%2Finbox%2F" + clip, "#/clip/" + clip + "?from=%2Finbox%2F" + clip, row}));
  EXPECT_FALSE(fs::exists(data / "daemon.json"));
}

// The web process under the windows' pages ends by itself (seen: a crash of the software GL
// rasteriser under load): the main window's page comes back at the route it showed, with its
// bridge to the recorder, and the keyboard drives it as before.
TEST(HalvaneWindow, APageWhoseWebProcessEndsComesBackWhereItWasAndTheKeysStillWork) {
  PrivateBus bus;
  Watcher watcher;
  TempDir data;
  const fs::path recorder_program = Halvane::program().parent_path() / "ovist-recorder";
  ASSERT_TRUE(fs::exists(recorder_program)) << recorder_program;
  FakeRecorder recorder("exec " + shell_word(recorder_program.string()) + " \"$@\" --port 0 --simulated --sim-speed 10 --no-hotkeys --library-dir " +
                        shell_word((data / "Library").string()));
  const TempDir script_dir;
  const fs::path save_clip = script_dir / "save_clip.py";
  write(save_clip, std::string(kRecorderClient) + std::string(kSaveClipSteps));
  setenv("OVIST_DATA_DIR", data.path().c_str(), 1);

  std::atomic<bool> ended{false};
  std::string clip, failure;
  std::thread keyboard([&] {
    const auto fail = [&](std::string why) { failure = std::move(why) + " · at " + page_fragment(); };
    const auto until = [&](const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
      return wait_until([&] { return ended || done(); }, limit) && !ended;
    };
    const auto row_shown = [&] { return in_page("String(document.querySelector('.inbox-row[data-select-id=\"" + clip + "\"]') !== null)") == "true"; };
    // The web processes this one started (WebKit runs the pages' process as a child of the application).
    const auto web_processes = [] { return trimmed_output_of("pgrep -P " + std::to_string(getpid()) + " -f WebKitWebProcess"); };
    [&] {
      if (!until([&] { return fs::exists(data / "daemon.json") && fs::exists(data / "token"); }, 60s)) return fail("the recorder did not start");
      clip = trimmed_output_of("timeout 120 python3 " + shell_word(save_clip.string()) + " " + shell_word(data.path().string()) + " 2>&1");
      if (clip.empty() || clip.find(' ') != std::string::npos) return fail("no clip: " + clip);
      if (!until([&] { return !page_fragment().empty(); }, 30s)) return fail("no page in the main window");
      in_page(R"(localStorage.setItem("ovist.preferences.v1", JSON.stringify({ firstRunDone: true })); location.hash = "#/inbox/)" + clip + R"("; location.reload(); "")");
      if (!until(row_shown, 30s)) return fail("the Inbox shows no row of the clip");

      const std::string before = web_processes();
      if (before.empty()) return fail("no web process of this application");
      // WebKit reaps them itself: each is signalled only while it is still a child of this one.
      for (const auto& pid : std::views::split(before, '\n'))
        ovist_runtime::testing::signal_child(std::stoi(std::string(pid.begin(), pid.end())), SIGKILL);
      // A page marker set before the end is gone once the page has loaded again.
      if (!until([&] { const auto now = web_processes(); return !now.empty() && now != before && row_shown(); }, 30s)) return fail("the page did not come back");
      if (page_fragment() != "#/inbox/" + clip) return fail("the page came back elsewhere");

      const auto window = find_window("main");
      if (!window || std::system(("timeout 10 xdotool windowfocus --sync " + std::to_string(window->id)).c_str()) != 0) return fail("no main window to focus");
      if (!press("Return") || !until([&] { return page_fragment().starts_with("#/clip/" + clip); }, 10s)) return fail("Enter opened no clip view");
      if (!until([&] { return in_page("document.activeElement.tagName") == "H1"; }, 10s)) return fail("focus is not on the clip's heading");
    }();
    quit_from_tray(watcher, ended);
  });
  const int status = run_halvane_until_done(ended, keyboard, 240s);

  EXPECT_EQ(failure, "");
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(fs::exists(data / "daemon.json"));
}


// Quitting while the page's fetch through the shell waits on a cloud that never answers: the
// application ends without waiting out the fetch's 30 s, and the recorder stops with it.
TEST(HalvaneWindow, QuittingWhileAFetchWaitsOnTheCloudEndsTheApplicationAtOnce) {
  PrivateBus bus;
  Watcher watcher;
  TempDir data;
  FakeRecorder recorder{kAnsweringRecorder};
  SilentPeer cloud;
  setenv("OVIST_DATA_DIR", data.path().c_str(), 1);
  setenv("OVIST_CLOUD_URL", ("http://127.0.0.1:" + std::to_string(cloud.port())).c_str(), 1);

  std::atomic<bool> ended{false};
  std::string failure;
  std::chrono::steady_clock::time_point quit;
  std::thread driver([&] {
    [&] {
      if (!wait_until([&] { return ended || (fs::exists(data / "daemon.json") && in_page("String(!!window.__HALVANE_SHELL__)") == "true"); }, 60s) || ended)
        return (void)(failure = "no page with the shell's bridge");
      in_page("window.__HALVANE_SHELL__.invoke('plugin:http|fetch', { method: 'GET', url: '" + std::string(std::getenv("OVIST_CLOUD_URL")) +
              "/v1/me', headers: [], body: null }).then((id) => window.__HALVANE_SHELL__.invoke('plugin:http|fetch_send', { id })); ''");
      if (!cloud.take()) failure = "the fetch never reached the cloud";
    }();
    quit = std::chrono::steady_clock::now();
    quit_from_tray(watcher, ended);
  });
  const int status = run_halvane_until_done(ended, driver, 240s);
  const auto took = std::chrono::steady_clock::now() - quit;
  unsetenv("OVIST_CLOUD_URL");

  EXPECT_EQ(failure, "");
  EXPECT_EQ(status, 0);
  EXPECT_LT(took, 15s) << "from the quit to the application's end";
  EXPECT_FALSE(fs::exists(data / "daemon.json"));
}

}  // namespace
}  // namespace ovist_desktop
