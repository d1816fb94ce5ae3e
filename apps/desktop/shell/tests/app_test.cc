// The application framework's own object, without a display: what it leaves to the main loop
// after it is gone.
#include <gtest/gtest.h>
#include <glib.h>

#include <memory>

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

}  // namespace
}  // namespace ovist_desktop::framework
