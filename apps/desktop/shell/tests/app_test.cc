// The application framework's own object, without a display: what it leaves to the main loop
// after it is gone, and where its pages come from.
#include <gtest/gtest.h>
#include <glib.h>

#include <memory>
#include <optional>
#include <string>

#include "framework/app.h"

namespace ovist_desktop::framework {
namespace {

// exit() and the events hand their work to the main loop. An application destroyed before the
// loop runs that work (a test's deadline and its page's report both ending one run, the next
// run's loop picking it up) must not be touched by it: under AddressSanitizer this reads freed
// memory when the work holds the application's address.
TEST(App, WorkLeftToTheMainLoopForAnApplicationThatIsGoneIsDropped) {
  auto app = std::make_unique<App>(AppOptions{"org.halvane.Test.AppGone", "halvane-ui", "halvane-ui://localhost", "", "", false},
                                   AccessAuthority::builtin());
  app->exit(0);
  app->exit(1);
  app->emit("main", "tray", "null");
  app->emit_all("tray", "null");
  app.reset();
  int ran = 0;
  while (g_main_context_iteration(nullptr, FALSE) && ran < 100) ++ran;
  EXPECT_GE(ran, 1);  // the work was there, and ran against nothing
}

// A development build's pages come from its development server only while the check finds it
// this user's, asked anew at each navigation: otherwise the window's page is the built-in copy,
// and no navigation reaches the server, a reload included; every load from there (a script, a
// fetch) is checked as it starts.
TEST(App, PagesComeFromTheDevelopmentServerOnlyWhileItsCheckPasses) {
  App app(AppOptions{"org.halvane.Test.DevOrigin", "halvane-ui", "halvane-ui://localhost", "http://127.0.0.1:5174", "", true},
          AccessAuthority::builtin());
  std::optional<std::string> refusal = "127.0.0.1:5174 is held by a program of another user (uid 1001), not by your development server";
  int asked = 0;
  app.on_dev_origin_check([&] {
    ++asked;
    return refusal;
  });
  EXPECT_EQ(app.page_uri("index.html"), "halvane-ui://localhost/index.html");
  EXPECT_FALSE(app.navigation_allowed("http://127.0.0.1:5174/index.html#/inbox"));
  EXPECT_TRUE(app.navigation_allowed("halvane-ui://localhost/index.html"));
  EXPECT_EQ(app.dev_origin_refused(), refusal);
  refusal.reset();
  EXPECT_EQ(app.page_uri("index.html"), "http://127.0.0.1:5174/index.html");
  EXPECT_TRUE(app.navigation_allowed("http://127.0.0.1:5174/index.html#/inbox"));
  EXPECT_FALSE(app.navigation_allowed("http://127.0.0.1:51740/index.html"));
  // Every load from there is checked as it starts, each asking anew; no other address is.
  refusal = "127.0.0.1:5174 is held by a program of another user (uid 1001), not by your development server";
  int before = asked;
  EXPECT_EQ(app.dev_load_refused("http://127.0.0.1:5174/src/main.tsx?t=1"), refusal);
  EXPECT_EQ(app.dev_load_refused("http://127.0.0.1:5174"), refusal);
  EXPECT_EQ(asked, before + 2);
  before = asked;
  for (const char* other : {"halvane-ui://localhost/index.html", "http://127.0.0.1:51740/x.js", "http://127.0.0.1:47820/v1/health", "ovist-media://localhost/v1/clips/a"})
    EXPECT_EQ(app.dev_load_refused(other), std::nullopt) << other;
  EXPECT_EQ(asked, before);
  refusal.reset();
  EXPECT_EQ(app.dev_load_refused("http://127.0.0.1:5174/src/main.tsx"), std::nullopt);
  // The splash is always the built-in one, and asks nothing.
  before = asked;
  EXPECT_EQ(app.page_uri("splash.html"), "halvane-ui://localhost/splash.html");
  EXPECT_EQ(asked, before);
}

}  // namespace
}  // namespace ovist_desktop::framework
