// Splash state and window.
#include "splash/splash.h"

#include "context/config.h"
#include "framework/bridge_script.h"

namespace ovist_desktop::splash {
namespace {

// The page has loaded: it gets the status so far, and whoever waits for the load hears of it.
void page_loaded(framework::App& app, Splash& s) {
  {
    std::lock_guard guard(s.lock);
    s.loaded = true;
    if (auto* w = app.window(kLabel)) w->eval(status_script(s.status, s.version));
  }
  s.loaded_changed.notify_all();
}

}  // namespace

std::string status_script(std::string_view status, std::string_view version) {
  return "(()=>{const s=document.getElementById('status'),v=document.getElementById('version');if(s)s.textContent=" +
         framework::js_string(status) + ";if(v)v.textContent=" + framework::js_string(version) + ";})()";
}

std::expected<void, std::string> show(Shell& shell) {
  auto state = std::make_shared<Splash>();
  state->version = "Halvane " + std::string(context::kVersion);
  shell.splash = state;
  framework::WindowSpec w;
  w.label = kLabel;
  w.title = "Halvane";
  w.page = "splash.html";
  w.width = 440;
  w.height = 280;
  w.resizable = false;
  w.decorated = false;
  w.centered = true;
  w.visible = true;
  w.background = {8, 9, 10, 255};
  auto built = shell.app.build_window(w);
  if (!built) {
    std::lock_guard guard(state->lock);
    state->visible = false;
    return std::unexpected(built.error());
  }
  // The window is the app's and can finish loading after the shell has gone (a quit while the
  // splash is up); the state it holds goes with the shell, and the load then does nothing.
  (*built)->on_load = [weak = std::weak_ptr<Splash>(state), &app = shell.app](bool finished) {
    if (auto s = weak.lock(); s && finished) page_loaded(app, *s);
  };
  return {};
}

void set_status(Shell& shell, std::string text) {
  auto s = shell.splash;
  if (!s) return;
  std::lock_guard guard(s->lock);
  if (!s->visible) return;
  s->status = std::move(text);
  if (s->loaded) {
    const std::string script = status_script(s->status, s->version);
    shell.threads.post([&shell, script] {
      if (auto* w = shell.app.window(kLabel)) w->eval(script);
    });
  }
}

bool take(Shell& shell) {
  auto s = shell.splash;
  if (!s) return false;
  std::lock_guard guard(s->lock);
  if (!s->visible) return false;
  s->visible = false;
  return true;
}

void leave(Shell& shell) {
  bool handed = false;
  shell.threads.on_main([&shell, &handed] {
    auto* w = shell.app.window(kLabel);
    handed = w && w->eval("document.body.classList.add('leaving')");
  });
  if (handed) shell.threads.wait_for(std::chrono::milliseconds(160));
}

void wait_loaded(Shell& shell, std::chrono::milliseconds limit) {
  auto s = shell.splash;
  if (!s) return;
  std::unique_lock guard(s->lock);
  s->loaded_changed.wait_for(guard, limit, [&] { return s->loaded || !s->visible; });
}

}  // namespace ovist_desktop::splash
