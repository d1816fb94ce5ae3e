// One window of the application: a GTK window around one WebKit web view, its label, its page
// and the shell bridge of its page. Built and used on the main thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _GdkScreen GdkScreen;
typedef struct _WebKitWebView WebKitWebView;

namespace ovist_desktop::framework {

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

struct WindowSpec {
  std::string label;
  std::string title;
  std::string page;  // below the application origin: "index.html#/tray"
  int width = 800;   // logical pixels
  int height = 600;
  std::optional<std::pair<int, int>> min_size;
  bool resizable = true;
  bool decorated = true;
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool focus_on_map = true;
  bool accept_focus = true;
  bool click_through = false;
  bool centered = false;
  bool visible = false;  // shown once built
  // Override-redirect: no window manager places, frames or focuses it, and it stacks above
  // the windows they manage.
  bool popup = false;
  Rgba background{};
  // Runs on the new window before anything else is set (another display's screen, a
  // layer-shell role); the window is not yet realized.
  std::function<void(GtkWindow*)> prepare;
};

class App;

class Window {
 public:
  Window(App& app, WindowSpec spec);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const std::string& label() const { return spec_.label; }
  const WindowSpec& spec() const { return spec_; }
  GtkWindow* gtk() const;
  WebKitWebView* view() const { return view_; }

  bool visible() const;
  void show();
  void show_without_focus();
  void hide();
  void focus();
  void minimize();
  void unminimize();
  bool maximized() const;
  void toggle_maximize();
  bool fullscreen() const { return fullscreen_; }
  void set_fullscreen(bool on);
  // Physical pixels.
  void move(std::int32_t x, std::int32_t y);
  void resize(std::uint32_t width, std::uint32_t height);
  // Moves the window with the pointer, from the button press the page last saw.
  void start_dragging();
  // Puts the (hidden) window on `screen`, another display's as well: it is realized there again,
  // transparent and click-through as its `WindowSpec` says, and its page goes on as it was.
  void move_to_screen(GdkScreen* screen);

  // Runs a script in the page; false when it couldn't be handed over.
  bool eval(const std::string& script);

  // Listeners of the page's bridge, reset with each page load.
  std::uint64_t listen(std::string event);
  void unlisten(std::string_view event, std::uint64_t id);
  bool listening(std::string_view event) const;
  // Sends an event to the page when it listens for it.
  void emit(std::string_view event, std::string_view payload_json);

  // Page-load hook: called with true when a load finished.
  std::function<void(bool finished)> on_load;

 // Signal plumbing, called by the window's GTK and WebKit handlers.
  void app_dispatch(std::string text, class Reply reply);
  bool close_requested();  // true: the close is refused
  void focus_lost();
  void scale_changed();
  void pressed(int button, int x, int y, std::uint32_t time);
  void state_changed(bool fullscreen);
  void load_changed(bool started, bool finished);
  void load_committed();
  // The web process under the page ended without being asked to (a crash, its memory limit): the
  // page loads again where it was, at most three times a minute.
  void page_process_ended(bool asked);
  // A load the page starts (a script, a style, a picture, a fetch, its own document).
  void resource_load_started(std::string_view uri);
  bool navigation_allowed(std::string_view uri) const;
  // Why the page mustn't use the bridge now: one of its loads came from the development origin
  // while that origin's check failed, or it is a development page whose check fails now.
  // Nothing when it may.
  std::optional<std::string> bridge_refused() const;
  bool developer_tools() const;

 private:
  friend class App;
  // An empty input shape on the realized window, where its `WindowSpec` asks for click-through.
  void pass_clicks_through();
  App& app_;
  WindowSpec spec_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::map<std::string, std::set<std::uint64_t>, std::less<>> listeners_;
  std::uint64_t next_listener_ = 1;
  bool fullscreen_ = false;
  std::string committed_uri_;             // the address of the page shown now
  std::optional<std::string> refused_;    // why this page lost the bridge, until the next page
  struct Press {
    int button = 0;
    int x = 0, y = 0;
    std::uint32_t time = 0;
  };
  std::optional<Press> last_press_;
  std::vector<std::chrono::steady_clock::time_point> restarts_;  // when the page was loaded again after its process ended
};

}  // namespace ovist_desktop::framework
