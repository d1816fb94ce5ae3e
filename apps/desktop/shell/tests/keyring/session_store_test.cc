// The session store against a real Secret Service (scripts/with-keyring).
#include <gtest/gtest.h>

#include <cstdlib>

#include "cloud/cloud.h"
#include "cloud/session_store.h"

namespace ovist_desktop::cloud {
namespace {

TEST(SystemSessionStore, KeepsOneTokenPerOriginAcrossOpenings) {
  ASSERT_NE(std::getenv("HALVANE_SECRET_SERVICE"), nullptr) << "run under scripts/with-keyring";
  auto store = open_system_session_store();
  ASSERT_TRUE(store) << store.error();
  auto& s = **store;
  EXPECT_EQ(*s.get("https://a.example"), std::nullopt);
  ASSERT_TRUE(s.set("https://a.example", "token-a"));
  ASSERT_TRUE(s.set("https://b.example:8443", "token-b"));
  ASSERT_TRUE(s.set("https://a.example", "token-a2"));  // replaces

  // A later run opens the store again and finds each origin's own session.
  auto again = open_system_session_store();
  ASSERT_TRUE(again);
  EXPECT_EQ(**(*again)->get("https://a.example"), "token-a2");
  EXPECT_EQ(**(*again)->get("https://b.example:8443"), "token-b");

  Cloud cloud("https://a.example", *again, HttpClient(HttpOptions{"ua"}));
  ASSERT_TRUE(cloud.forget());
  ASSERT_TRUE(cloud.forget());  // nothing left: still done
  EXPECT_EQ(cloud.session()->token, std::nullopt);
  EXPECT_EQ(**s.get("https://b.example:8443"), "token-b");
}

TEST(SystemSessionStore, WithoutASessionBusItCantOpen) {
  const std::string bus = std::getenv("DBUS_SESSION_BUS_ADDRESS") ? std::getenv("DBUS_SESSION_BUS_ADDRESS") : "";
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  EXPECT_EQ(open_system_session_store().error(), "no session bus");
  if (!bus.empty()) ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
}

}  // namespace
}  // namespace ovist_desktop::cloud
