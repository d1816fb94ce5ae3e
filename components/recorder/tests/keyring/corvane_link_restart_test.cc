// The Corvane link of the running program across a restart, kept in a real Secret Service (a
// private gnome-keyring started by scripts/with-keyring).
#include <cstdlib>

#include "corvane_program.h"

namespace ovist_recorder::testing {
namespace {

// The session bus of the wrapper, for the program.
std::vector<std::string> bus_env() {
  std::vector<std::string> out;
  for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"})
    if (const char* value = std::getenv(name)) out.push_back(std::string(name) + "=" + value);
  return out;
}

TEST_F(CorvaneProgram, TheLinkOutlivesARestartInTheKeyring) {
  if (!std::getenv("HALVANE_SECRET_SERVICE")) GTEST_FAIL() << "run through scripts/with-keyring";
  launch(true, bus_env());
  link_cloud();
  const std::string reply = request(1, R"({"type":"linkCorvane","platform":"steam"})");
  ASSERT_TRUE(reply.starts_with(R"({"type":"ok","body":{"type":"corvaneLink","link":{"type":"linked","platform":"steam","corvaneId":"Player#0042","expiresAt":)"))
      << reply;
  stop();

  // Without the game, and with Corvane's sign-in refused from now on: the kept link is served.
  corvane_.script(Corvane::Route::token, Corvane::Reply{401, "{}", false});
  launch(false, bus_env());
  EXPECT_EQ(request(2, R"({"type":"getCorvaneLink"})"), reply);
  EXPECT_EQ(output().find(kClientSecret), std::string::npos);
  stop();
}

}  // namespace
}  // namespace ovist_recorder::testing
