// The menu a right-click opens in halvane's own window, on a private desktop with a private
// session bus and a simulated recorder: the mouse driven by xdotool as a person's would be, the
// menus shown read from the application's windows on the thread of its loop.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <utility>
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
[[maybe_unused]] const bool kContextMenuScreen = setenv("HALVANE_SCREEN", "1920x1080x24", 0) == 0;

// The labels of the rows of the pop-up menu the application shows now, mnemonics taken out;
// none while it shows no menu.
std::optional<std::vector<std::string>> shown_menu() {
  return on_loop<std::optional<std::vector<std::string>>>([](auto done) {
           std::optional<std::vector<std::string>> found;
           GList* windows = gtk_window_list_toplevels();
           for (GList* w = windows; w && !found; w = w->next) {
             GtkWidget* child = gtk_bin_get_child(GTK_BIN(w->data));
             if (!gtk_widget_get_visible(GTK_WIDGET(w->data)) || !child || !GTK_IS_MENU(child)) continue;
             found.emplace();
             GList* rows = gtk_container_get_children(GTK_CONTAINER(child));
             for (GList* r = rows; r; r = r->next) {
               if (!GTK_IS_MENU_ITEM(r->data) || GTK_IS_SEPARATOR_MENU_ITEM(r->data) || !gtk_widget_get_visible(GTK_WIDGET(r->data))) continue;
               const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(r->data));
               std::string text = label ? label : "";
               std::erase(text, '_');
               found->push_back(text);
             }
             g_list_free(rows);
           }
           g_list_free(windows);
           done->set_value(std::move(found));
         })
      .value_or(std::nullopt);
}

std::string joined(const std::vector<std::string>& rows) {
  std::string out;
  for (const auto& r : rows) out += (out.empty() ? "" : ", ") + r;
  return out;
}

// The palette's search field keeps the menu of a text field (cut, copy, paste, and no page
// navigation); a spot of the page that takes no text opens no menu, whether the page stops it or
// not; Escape closes the menu and leaves the palette open under it.
TEST(HalvaneWindow, ARightClickOpensTheTextMenuInATextFieldAndNoMenuElsewhere) {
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
  std::optional<std::vector<std::string>> on_text, elsewhere, after_escape, unhandled;
  std::thread mouse([&] {
    const auto fail = [&](std::string why) { failure = std::move(why) + " · at " + page_fragment(); };
    const auto until = [&](const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
      return wait_until([&] { return ended || done(); }, limit) && !ended;
    };
    // The centre of the first element matching `selector`, on the screen.
    const auto centre_now = [&](const std::string& selector) -> std::optional<std::pair<int, int>> {
      const auto origin = page_origin();
      const std::string at = in_page("(() => { const r = document.querySelector('" + selector +
                                     "')?.getBoundingClientRect(); return r ? Math.round(r.x + r.width / 2) + ' ' + Math.round(r.y + r.height / 2) : ''; })()");
      int x = 0, y = 0;
      if (!origin || std::sscanf(at.c_str(), "%d %d", &x, &y) != 2) return std::nullopt;
      return std::pair{origin->first + x, origin->second + y};
    };
    // Once it has stayed there for half a second: a dialog grows into its place as it opens, and
    // moves as its rows come.
    const auto centre_of = [&](const std::string& selector) {
      std::optional<std::pair<int, int>> was, now = centre_now(selector);
      for (int i = 0, same = 0; i < 100 && (!now || same < 5); ++i) {
        std::this_thread::sleep_for(100ms);
        was = std::exchange(now, centre_now(selector));
        same = now && now == was ? same + 1 : 0;
      }
      return now;
    };
    // A right-click on the element; the tag of the input or footer the page saw it on.
    const auto right_click = [&](const std::string& selector) -> std::string {
      const auto at = centre_of(selector);
      if (!at) return "nothing: no " + selector + " on the screen";
      in_page("window.rightClicked = ''; ''");
      if (std::system(("timeout 10 xdotool mousemove --sync " + std::to_string(at->first) + " " + std::to_string(at->second) + " click 3").c_str()) != 0)
        return "nothing: xdotool could not right-click";
      wait_until([] { return in_page("window.rightClicked") != ""; }, 5s);
      return in_page("window.rightClicked");
    };
    [&] {
      if (!until([&] { return fs::exists(data / "daemon.json") && fs::exists(data / "token"); }, 60s)) return fail("the recorder did not start");
      if (!until([&] { return !page_fragment().empty(); }, 30s)) return fail("no page in the main window");
      in_page(R"(window.beforeReload = true; localStorage.setItem("ovist.preferences.v1", JSON.stringify({ firstRunDone: true })); location.hash = "#/inbox"; location.reload(); "")");
      if (!until([&] { return in_page("String(!window.beforeReload && document.querySelector('.top-bar .search-button') !== null)") == "true"; }, 30s))
        return fail("the page shows no search in its top bar: " + in_page("document.body.innerText.slice(0, 600)"));
      std::optional<XWindow> window;
      until([&] { return (window = find_window("main")) && window->viewable; }, 20s);
      if (!window || !window->viewable || std::system(("timeout 10 xdotool windowfocus --sync " + std::to_string(window->id)).c_str()) != 0) return fail("no main window to focus");
      if (!press("ctrl+k") || !until([&] { return in_page("String(document.activeElement?.matches('.palette-search input') ?? false)") == "true"; }, 10s))
        return fail("Ctrl+K opened no palette with the focus in its search");

      in_page("window.addEventListener('contextmenu', (e) => { window.rightClicked = e.target.closest('input, footer')?.tagName ?? e.target.tagName; }, true); ''");
      if (const auto on = right_click(".palette-foot"); on != "FOOTER") return fail("the right-click on the palette's foot came on " + on);
      // No menu comes: a while for one to show, then the text field.
      wait_until([] { return shown_menu().has_value(); }, 2s);
      elsewhere = shown_menu();
      if (const auto on = right_click(".palette-search input"); on != "INPUT") return fail("the right-click on the palette's search came on " + on);
      until([] { return shown_menu().has_value(); }, 5s);
      on_text = shown_menu();
      if (!on_text) return;
      if (!press("Escape")) return fail("xdotool could not press Escape");
      until([] { return !shown_menu().has_value(); }, 5s);
      after_escape = shown_menu();
      if (in_page("String(document.querySelector('.palette-search input') !== null)") != "true") return fail("Escape closed the palette under the menu");
      // The window itself stops the menu where the page's own handler does not run (a page whose
      // script failed): here one ahead of it keeps it from seeing the click.
      in_page("window.addEventListener('contextmenu', (e) => { e.stopPropagation(); setTimeout(() => { window.menuLeftOpen = !e.defaultPrevented; }); }, true); ''");
      if (const auto on = right_click(".palette-foot"); on != "FOOTER") return fail("the right-click on the palette's foot came on " + on);
      if (!until([] { return in_page("String(window.menuLeftOpen)") == "true"; }, 5s)) return fail("the page still stopped the menu itself");
      wait_until([] { return shown_menu().has_value(); }, 2s);
      unhandled = shown_menu();
    }();
    quit_from_tray(watcher, ended);
  });
  const int status = run_halvane_until_done(ended, mouse, 240s);

  EXPECT_EQ(failure, "");
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(elsewhere.has_value()) << "a menu on a spot that takes no text: " << joined(elsewhere.value_or(std::vector<std::string>{}));
  ASSERT_TRUE(on_text.has_value()) << "no menu on the palette's search field";
  for (const std::string row : {"Copy", "Paste"})
    EXPECT_NE(std::ranges::find(*on_text, row), on_text->end()) << row << " is not in: " << joined(*on_text);
  for (const std::string row : {"Back", "Forward", "Reload", "Stop"})
    EXPECT_EQ(std::ranges::find(*on_text, row), on_text->end()) << row << " is in: " << joined(*on_text);
  EXPECT_FALSE(after_escape.has_value()) << "Escape left the menu open";
  EXPECT_FALSE(unhandled.has_value()) << "a menu where the page did not stop it: " << joined(unhandled.value_or(std::vector<std::string>{}));
  EXPECT_FALSE(fs::exists(data / "daemon.json"));
}

}  // namespace
}  // namespace ovist_desktop
