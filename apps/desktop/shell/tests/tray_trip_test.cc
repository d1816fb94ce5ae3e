// The tray model's trip through halvane's own start-up in this process, on a private desktop with a
// private session bus and a simulated recorder: the main window's page hands the shell a model with
// set_tray and the native menu on the bus shows it, written as the shell stores it; a model the
// shell can't read is refused, naming the member at fault, and the menu stays as it was.
#include <gtest/gtest.h>
#include <glib.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "shell/run.h"
#include "support/fake_recorder.h"
#include "support/page.h"
#include "support/session.h"
#include "support/temp_dir.h"

namespace ovist_desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing;

// Read by scripts/with-desktop, which this binary re-runs itself under before main.
[[maybe_unused]] const bool kTripScreen = setenv("HALVANE_SCREEN", "1280x720x24", 0) == 0;

// A storage box's model with an unknown member, the role last and the header's detail left out.
constexpr std::string_view kBoxModel =
    R"({"icon":"paused","tooltip":"Halvane · Storage box · Vault","extra":[1,2],)"
    R"("header":{"label":"Storage box · Vault","enabled":false},)"
    R"("receiving":{"label":"Receiving paused","detail":"2 waiting","enabled":false},)"
    R"("pcs":[{"label":"Desk","detail":"Online","enabled":false}],)"
    R"("pause":{"label":"Resume receiving","detail":null,"enabled":true},)"
    R"("folder":{"label":"Open folder","detail":"/srv/clips","enabled":true},"role":"storageBox"})";

// The same model with its pause line greyed.
constexpr std::string_view kBoxPauseGreyed =
    R"({"icon":"paused","tooltip":"Halvane · Storage box · Vault",)"
    R"("header":{"label":"Storage box · Vault","enabled":false},)"
    R"("receiving":{"label":"Receiving paused","detail":"2 waiting","enabled":false},)"
    R"("pcs":[{"label":"Desk","detail":"Online","enabled":false}],)"
    R"("pause":{"label":"Resume receiving","detail":null,"enabled":false},)"
    R"("folder":{"label":"Open folder","detail":"/srv/clips","enabled":true},"role":"storageBox"})";

// The same model without its list of PCs, which a storage box's model must have.
constexpr std::string_view kBoxWithoutPcs =
    R"({"role":"storageBox","icon":"buffering","tooltip":"Halvane","header":{"label":"Storage box · Other","detail":null,"enabled":false},)"
    R"("receiving":{"label":"Nothing arriving","detail":null,"enabled":false},)"
    R"("pause":{"label":"Pause receiving","detail":null,"enabled":true},)"
    R"("folder":{"label":"Open folder","detail":null,"enabled":false}})";

std::vector<std::string> labels(const std::vector<MenuItem>& menu) {
  std::vector<std::string> out;
  for (const auto& m : menu) out.push_back(m.label);
  return out;
}

TEST(TrayTrip, TheMainWindowsModelReachesTheMenuAndARefusedOneChangesNothing) {
  PrivateBus bus;
  Watcher watcher;
  TempDir data;
  const fs::path recorder_program = Halvane::program().parent_path() / "ovist-recorder";
  ASSERT_TRUE(fs::exists(recorder_program)) << recorder_program;
  FakeRecorder recorder("exec " + shell_word(recorder_program.string()) + " \"$@\" --port 0 --simulated --sim-speed 10 --no-hotkeys --library-dir " +
                        shell_word((data / "Library").string()));
  setenv("OVIST_DATA_DIR", data.path().c_str(), 1);

  std::atomic<bool> ended{false};
  std::string failure, refusal, repeated, greyed_ran, enabled_ran;
  std::vector<std::string> before, stored, after;
  // Bridge calls the page may post that name nothing this shell runs, and their answers.
  const std::vector<std::pair<std::string, std::string>> unrunnable = {
      {"plugin:snap-layout|update_snap_bounds", R"({"err":"plugin snap-layout not found"})"},
      {"nowhere", R"({"err":"Command nowhere not found"})"},
  };
  std::vector<std::string> unrunnable_answers;
  std::thread driver([&] {
    const auto until = [&](const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
      return wait_until([&] { return ended || done(); }, limit) && !ended;
    };
    std::string name;
    const auto menu = [&] { return name.empty() ? std::vector<std::string>{} : labels(menu_items(name, "/MenuBar")); };
    // Hands the shell a model from the main window's page; "ok" or why it was refused.
    const auto set_tray = [&](std::string_view model) {
      in_page(R"(window.__trip = null; window.__HALVANE_SHELL__.invoke("set_tray", { model: )" + std::string(model) +
              R"( }).then(() => (window.__trip = "ok"), (e) => (window.__trip = "refused: " + String(e && e.message ? e.message : e))); "")");
      std::string outcome;
      until([&] { return (outcome = in_page("String(window.__trip)")) != "null" && !outcome.starts_with("error"); }, 20s);
      return outcome;
    };
    [&] {
      if (!until([&] { return !watcher.items().empty(); }, 60s)) return void(failure = "no tray item registered");
      name = watcher.items().front();
      if (!until([&] { return !page_fragment().empty(); }, 90s)) return void(failure = "no page in the main window");
      // The interface's own model first, once the recorder runs and nothing in it changes any more:
      // the same menu twice, a second apart.
      std::vector<std::string> seen;
      const bool steady = until(
          [&] {
            auto now = menu();
            const bool same = !now.empty() && now == seen && !now.front().ends_with("Connecting to the recorder");
            seen = std::move(now);
            if (!same) std::this_thread::sleep_for(1s);
            return same;
          },
          90s);
      if (!steady) return void(failure = "the interface's model never settled; the menu reads " + ::testing::PrintToString(seen));

      if (auto r = set_tray(kBoxModel); r != "ok") return void(failure = "set_tray: " + r);
      if (!until([&] { auto m = menu(); return !m.empty() && m.front().starts_with("Storage box"); }, 10s)) return void(failure = "the menu kept the recorder's rows");
      stored = menu();
      refusal = set_tray(kBoxWithoutPcs);
      // The bridge's own message, as a page can post it: the argument named twice, the second a
      // model the menu would show. Refused, as a member repeated in any record is.
      in_page(R"(window.__trip = null; window.webkit.messageHandlers.halvane.postMessage(')"
              R"({"command":"set_tray","args":{"model":)" + std::string(kBoxModel) + R"(,"model":)" + std::string(kBoxWithoutPcs).replace(std::string(kBoxWithoutPcs).find("\"pause\""), 0, "\"pcs\":[],") +
              R"(}}').then((t) => (window.__trip = t)); "")");
      until([&] { return (repeated = in_page("String(window.__trip)")) != "null" && !repeated.starts_with("error"); }, 20s);
      after = menu();
      for (const auto& [command, answer] : unrunnable) {
        in_page(R"(window.__trip = null; window.webkit.messageHandlers.halvane.postMessage('{"command":")" + command +
                R"(","args":{}}').then((t) => (window.__trip = t)); "")");
        std::string got;
        until([&] { return (got = in_page("String(window.__trip)")) != "null" && !got.starts_with("error"); }, 20s);
        unrunnable_answers.push_back(got);
      }

      // A click on a greyed line, as a panel may still send one, runs nothing; the same line
      // enabled again runs its action in the main window.
      in_page(R"(window.__trays = []; window.__listening = false; )"
              R"(window.__HALVANE_SHELL__.listen("tray", (p) => window.__trays.push(p)).then(() => (window.__listening = true)); "")");
      if (!until([&] { return in_page("String(window.__listening)") == "true"; }, 10s)) return void(failure = "the page couldn't listen to the tray");
      const auto click = [&](const std::string& label) {
        for (const auto& m : menu_items(name, "/MenuBar"))
          if (m.label == label) {
            GVariant* r = call(name, "/MenuBar", "com.canonical.dbusmenu", "Event", g_variant_new("(isvu)", m.id, "clicked", g_variant_new_int32(0), 0u));
            if (r) g_variant_unref(r);
            return true;
          }
        return false;
      };
      const auto trays = [&] { return in_page("JSON.stringify(window.__trays)"); };
      if (auto r = set_tray(kBoxPauseGreyed); r != "ok") return void(failure = "set_tray of the greyed model: " + r);
      if (!until([&] {
            for (const auto& m : menu_items(name, "/MenuBar"))
              if (m.label == "Resume receiving") return !m.enabled;
            return false;
          }, 10s))
        return void(failure = "the pause line never greyed");
      if (!click("Resume receiving")) return void(failure = "no pause line to click");
      std::this_thread::sleep_for(2s);
      greyed_ran = trays();
      if (auto r = set_tray(kBoxModel); r != "ok") return void(failure = "set_tray: " + r);
      until([&] {
        for (const auto& m : menu_items(name, "/MenuBar"))
          if (m.label == "Resume receiving") return m.enabled;
        return false;
      }, 10s);
      click("Resume receiving");
      until([&] { return trays() != "[]"; }, 10s);
      enabled_ran = trays();
    }();
    // Quit from the tray menu, as a person would; the recorder stops with the application.
    quit_from_tray(watcher, ended);
  });
  // However the driver fares, the application ends within its deadline.
  const int status = run_halvane_until_done(ended, driver, 240s);

  ASSERT_EQ(failure, "");
  EXPECT_EQ(status, 0);
  // The box's rows in their order, its fixed rows added; the missing detail reads as none.
  EXPECT_EQ(stored, (std::vector<std::string>{"Storage box · Vault", "-", "Receiving paused\t2 waiting", "Desk\tOnline", "Resume receiving", "-",
                                              "Open folder\t/srv/clips", "Pair a device", "Settings", "-", "Quit Halvane"}));
  EXPECT_TRUE(refusal.starts_with("refused: ") && refusal.find("pcs") != std::string::npos) << refusal;
  EXPECT_EQ(repeated, R"({"err":"invalid args `model` for command `set_tray`: duplicate field `model`"})");
  EXPECT_EQ(after, stored);
  for (std::size_t i = 0; i < unrunnable.size() && i < unrunnable_answers.size(); ++i)
    EXPECT_EQ(unrunnable_answers[i], unrunnable[i].second) << unrunnable[i].first;
  EXPECT_EQ(greyed_ran, "[]");
  EXPECT_EQ(enabled_ran, R"(["pauseReceiving"])");
}

}  // namespace
}  // namespace ovist_desktop
