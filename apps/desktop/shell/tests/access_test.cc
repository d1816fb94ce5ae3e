/*
 * Checks which commands the built-in permissions give to which window. The catalog tests turn
 * permission identifiers into lists of commands and URL scopes; the access tests ask an authority
 * about a command together with a window label. Each access test starts from its own built-in
 * authority, so a grant added in one doesn't reach the other.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "framework/access.h"
#include "framework/catalog.h"

namespace ovist_desktop::framework {

// Reads the size of the authority's command table under its lock. It stands outside the unnamed
// namespace, where a friend declaration in the enclosing namespace can name it.
struct AccessAuthorityProbe {
  static std::size_t command_count(const AccessAuthority& a) {
    std::lock_guard guard(a.lock_);
    return a.allowed_.size();
  }
};

namespace {

TEST(Catalog, HoldsEveryPluginsPermissions) {
  const auto& c = Catalog::builtin();
  // Exact totals: adding or dropping a plugin manifest or a permission changes them, and the
  // numbers here must follow.
  EXPECT_EQ(c.manifests().size(), 18u);
  std::size_t permissions = 0;
  for (const auto& m : c.manifests()) permissions += m.permissions.size();
  EXPECT_EQ(permissions, 401u);
}

TEST(Catalog, ResolvesDefaultSetsAndNamedPermissions) {
  const auto& c = Catalog::builtin();
  auto http = c.resolve("http:default");
  ASSERT_TRUE(http);
  // Vectors compare in order, so the sequence of the commands counts as well as their presence.
  EXPECT_EQ(http->allow, (std::vector<std::string>{"plugin:http|fetch", "plugin:http|fetch_cancel", "plugin:http|fetch_send",
                                                   "plugin:http|fetch_read_body", "plugin:http|fetch_cancel_body"}));
  EXPECT_EQ(c.resolve("websocket:default")->allow, (std::vector<std::string>{"plugin:websocket|connect", "plugin:websocket|send"}));
  // Three permissions lead to one command, so granting any of them allows the same call.
  for (auto id : {"dialog:allow-ask", "dialog:allow-confirm", "dialog:allow-message"})
    EXPECT_EQ(c.resolve(id)->allow, std::vector<std::string>{"plugin:dialog|message"}) << id;
  // This permission carries URL patterns only: it widens a scope and allows no command by itself.
  auto urls = c.resolve("opener:allow-default-urls");
  EXPECT_TRUE(urls->allow.empty());
  EXPECT_EQ(urls->scope_urls, (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
  auto core = c.resolve("core:default");
  auto has = [&](std::string_view k) { return std::find(core->allow.begin(), core->allow.end(), k) != core->allow.end(); };
  EXPECT_TRUE(has("plugin:window|inner_size"));
  EXPECT_TRUE(has("plugin:event|listen"));
  EXPECT_FALSE(has("plugin:window|set_size"));
  EXPECT_EQ(c.resolve("core:window:allow-nothing").error(), "unknown permission core:window:allow-nothing");
  EXPECT_FALSE(c.resolve("nowhere:default"));
}

TEST(Access, GrantsEachWindowItsCommandsOnly) {
  auto a = AccessAuthority::builtin();
  EXPECT_EQ(AccessAuthorityProbe::command_count(a), 111u);
  // The same command is allowed for one label and refused for another: the window decides, not the
  // command alone.
  EXPECT_TRUE(a.resolve("plugin:window|start_dragging", "overlay"));
  EXPECT_FALSE(a.resolve("plugin:window|start_dragging", "tray-flyout"));
  EXPECT_EQ(not_allowed("plugin:window|start_dragging"), "Command plugin:window|start_dragging not allowed by ACL");
  EXPECT_TRUE(a.resolve("plugin:event|listen", "tray-flyout"));
  EXPECT_TRUE(a.resolve("plugin:event|unlisten", "tray-flyout"));
  EXPECT_FALSE(a.resolve("plugin:window|close", "main"));
  EXPECT_FALSE(a.resolve("plugin:window|set_size", "main"));
  EXPECT_FALSE(a.resolve("plugin:nothing|here", "main"));
  EXPECT_FALSE(a.resolve("plugin:window|show", "splash"));
  // Refused with the built-in grants alone; the next test adds a capability that allows this same
  // call.
  EXPECT_FALSE(a.resolve("plugin:http|fetch", "main"));
}

TEST(Access, ARunTimeGrantReachesOnlyItsWindow) {
  auto a = AccessAuthority::builtin();
  // The capability names its windows, then each permission with its URL scopes. The websocket
  // entry has none, and its commands are allowed all the same.
  ASSERT_TRUE(a.add(Capability{"ovist-cloud", {"main"}, {{"http:default", {"https://cloud.example/*"}}, {"websocket:default", {}}}}));
  auto grants = a.resolve("plugin:http|fetch", "main");
  ASSERT_TRUE(grants);
  EXPECT_EQ(grants->front().scope_urls, std::vector<std::string>{"https://cloud.example/*"});
  EXPECT_FALSE(a.resolve("plugin:http|fetch", "overlay"));
  EXPECT_TRUE(a.resolve("plugin:websocket|send", "main"));
  // One unknown permission is enough for the capability to be refused.
  EXPECT_FALSE(a.add(Capability{"bad", {"main"}, {{"http:allow-everything", {}}}}));
}

}  // namespace
}  // namespace ovist_desktop::framework
