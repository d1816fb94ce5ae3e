// The setup hook in-process on a private desktop, with a recorder that never answers so that
// the splash stays up: the application quits while it is, and once the shell is gone none of
// the threads its start-up began is left, and nothing they handed the main loop runs for it.
#include <gtest/gtest.h>
#include <glib.h>
#include <unistd.h>

#include <memory>
#include <set>

#include "framework/app.h"
#include "recorder/supervisor.h"
#include "shell/setup.h"
#include "shell/shell.h"
#include "splash/splash.h"
#include "support/fake_recorder.h"
#include "support/session.h"
#include "support/temp_dir.h"

namespace ovist_desktop {
namespace {

namespace fs = std::filesystem;
using testing::read;
using testing::TempDir;

// The threads of this process that carry the main thread's name: the plain ones it started
// (GLib, GDBus and WebKit name theirs).
std::set<std::string> plain_threads() {
  const std::string own = read("/proc/self/comm");
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/self/task", ec)) {
    const std::string tid = e.path().filename().string();
    if (tid != std::to_string(getpid()) && read(e.path() / "comm") == own) out.insert(tid);
  }
  return out;
}

// Runs the main context for `limit`: whatever is still queued on it runs.
void drain(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until)
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(5000);
}

framework::SchemeResponse page(std::string_view) {
  return {200, {{"Content-Type", "text/html"}}, "<!doctype html><p id=status></p><p id=version></p>"};
}

// A web view shown until it has loaded: the process-wide threads of the web engine and of the
// software renderer (some named as the main thread is) exist before any are counted.
void warm_up() {
  framework::App app(framework::AppOptions{"org.halvane.Test.WarmUp", "halvane-ui", "halvane-ui://localhost", "", "", false},
                     framework::AccessAuthority::builtin());
  app.on_scheme(page);
  ASSERT_TRUE(app.register_primary({"test"}));
  app.run([](framework::App& a) {
    framework::WindowSpec spec;
    spec.label = "warm";
    spec.page = "index.html";
    spec.visible = true;
    auto w = a.build_window(std::move(spec));
    if (!w) return false;
    (*w)->on_load = [&a](bool finished) {
      if (finished) a.exit(0);
    };
    return true;
  });
  drain(std::chrono::milliseconds(500));
}

enum class Quit { at_once, once_the_main_window_is_built };

TEST(ShellStartUp, QuittingWhileTheSplashIsUpLeavesNoThreadOfItBehind) {
  testing::PrivateBus bus;
  testing::Watcher watcher;
  TempDir data;
  testing::FakeRecorder recorder("exec cat >/dev/null");  // runs until its input closes, never answers
  warm_up();
  int n = 0;
  for (const Quit quit : {Quit::at_once, Quit::once_the_main_window_is_built}) {
    SCOPED_TRACE(quit == Quit::at_once ? "at once" : "once the main window is built");
    const auto before = plain_threads();
    auto app = std::make_unique<framework::App>(
        framework::AppOptions{"org.halvane.Test.StartUp" + std::to_string(n++), "halvane-ui", "halvane-ui://localhost", "", (data / "web").string(), false},
        framework::AccessAuthority::builtin());
    app->on_scheme(page);
    auto shell = std::make_unique<Shell>(*app);
    shell->supervisor = std::make_shared<recorder::Supervisor>(data.path(), recorder::BuildKind::release);
    ASSERT_TRUE(app->register_primary({"test"}));
    bool set_up = false, main_built = false, splash_up = false;
    const int status = app->run([&](framework::App& a) {
      set_up = setup(*shell, {});
      if (quit == Quit::at_once) {
        a.exit(0);
        return set_up;
      }
      struct Watch {
        framework::App* app;
        bool* built;
        int polls = 0;
      };
      g_timeout_add_full(G_PRIORITY_DEFAULT, 20, +[](gpointer p) -> gboolean {
        auto* w = static_cast<Watch*>(p);
        *w->built = w->app->window("main") != nullptr;
        if (!*w->built && ++w->polls < 500) return G_SOURCE_CONTINUE;
        w->app->exit(0);
        return G_SOURCE_REMOVE;
      }, new Watch{&a, &main_built}, +[](gpointer p) { delete static_cast<Watch*>(p); });
      return set_up;
    });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(set_up);
    if (quit == Quit::once_the_main_window_is_built) {
      EXPECT_TRUE(main_built);
    }
    {
      std::lock_guard guard(shell->splash->lock);
      splash_up = shell->splash->visible;
    }
    EXPECT_TRUE(splash_up);
    // The exit hook's part: the recorder stops.
    shell->supervisor->stop();
    shell.reset();
    EXPECT_EQ(plain_threads(), before) << "start-up threads outlive the shell";
    // Nothing queued for the shell runs now that it is gone.
    drain(std::chrono::milliseconds(300));
    // Nor does the splash page's load when it ends only now, as on a loaded machine: the window
    // is the app's and outlives the shell.
    auto* splash_window = app->window(splash::kLabel);
    ASSERT_NE(splash_window, nullptr);
    ASSERT_TRUE(splash_window->on_load);
    splash_window->on_load(true);
    app.reset();
  }
}

}  // namespace
}  // namespace ovist_desktop
