/*
 * Checks how the cloud address is settled and what is built from it: the content policy entries,
 * the access grant and the session kept per origin in a store. Candidates go in as text and come
 * out as a normalised origin or as an error whose message is compared whole. Environment variables
 * are shared by the whole process, so tests that set them clear them again at the end, and the
 * start-up test also puts the session bus address back.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "cloud/cloud.h"
#include "cloud/origin.h"
#include "context/policy.h"

namespace ovist_desktop::cloud {
namespace {

TEST(CloudOrigin, SettlesTheAsciiOriginOrSaysWhy) {
  struct Case {
    const char* candidate;
    const char* origin;  // nullptr: refused with `error`
    const char* error;
  };
  const Case cases[] = {
      {"HTTPS://Example.COM:443//", "https://example.com", nullptr},
      {"  https://cloud.example  ", "https://cloud.example", nullptr},
      {"https://cloud.example:8443/", "https://cloud.example:8443", nullptr},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080", nullptr},
      {"http://LOCALHOST:80", "http://localhost", nullptr},
      {"http://[::1]:9000", "http://[::1]:9000", nullptr},
      {"https://bücher.example", "https://xn--bcher-kva.example", nullptr},
      {"https://x.example/path", nullptr, "https://x.example/path must be an http(s) origin without a path, query or credentials"},
      {"ws://h", nullptr, "ws://h must be an http(s) origin without a path, query or credentials"},
      {"https://u@h", nullptr, "https://u@h must be an http(s) origin without a path, query or credentials"},
      {"https://u:p@h", nullptr, "https://u:p@h must be an http(s) origin without a path, query or credentials"},
      {"https://h?", nullptr, "https://h? must be an http(s) origin without a path, query or credentials"},
      {"https://h#", nullptr, "https://h# must be an http(s) origin without a path, query or credentials"},
      // Plain http would send the token in the clear: loopback only.
      {"http://cloud.example", nullptr, "http://cloud.example must be an http(s) origin without a path, query or credentials"},
      {"not a url", nullptr, "not a url is not a URL"},
      {" ", nullptr, "  is not a URL"},
  };
  for (const auto& c : cases) {
    auto got = validate_origin(c.candidate);
    if (c.origin) {
      ASSERT_TRUE(got) << c.candidate << ": " << got.error().message();
      EXPECT_EQ(*got, c.origin);
    } else {
      ASSERT_FALSE(got) << c.candidate << " gave " << *got;
      // The message quotes the candidate untrimmed: a single space gives that space and then " is
      // not a URL", hence two spaces at the front.
      EXPECT_EQ(got.error().message(), c.error);
    }
  }
}

TEST(CloudOrigin, TheVariableReplacesTheDefaultUnlessBlank) {
  ::setenv("OVIST_CLOUD_URL", " \t", 1);
  // A value of only spaces and tabs counts as not set.
  EXPECT_EQ(*cloud_origin("https://default.example"), "https://default.example");
  ::setenv("OVIST_CLOUD_URL", "https://other.example/", 1);
  EXPECT_EQ(*cloud_origin("https://default.example"), "https://other.example");
  ::setenv("OVIST_CLOUD_URL", "https://other.example/x", 1);
  EXPECT_FALSE(cloud_origin("https://default.example"));  // no fallback
  ::unsetenv("OVIST_CLOUD_URL");
  EXPECT_EQ(*cloud_origin("https://default.example"), "https://default.example");
}

TEST(CloudOrigin, DeviceNameTakesTheFirstNameThatIsNotBlank) {
  ::setenv("COMPUTERNAME", "  ", 1);
  ::setenv("HOSTNAME", " gaming-rig ", 1);
  // COMPUTERNAME is blank here, so HOSTNAME is used, with its surrounding spaces trimmed.
  EXPECT_EQ(device_name(), "gaming-rig");
  ::setenv("COMPUTERNAME", "DESK", 1);
  // HOSTNAME is still set, which shows that COMPUTERNAME comes first.
  EXPECT_EQ(device_name(), "DESK");
  ::unsetenv("COMPUTERNAME");
  ::unsetenv("HOSTNAME");
  // With both gone the name depends on the machine, so the test asks only that there is one.
  EXPECT_FALSE(device_name().empty());
}

TEST(CloudOrigin, ThePolicyListsTheOriginOnceInEachFetchDirective) {
  auto p = context::Policy::parse("default-src 'self'; img-src 'self' https://c.example; connect-src ipc:");
  // img-src already lists the origin and stays as it is, connect-src gets it appended, and the
  // missing media-src is added holding just the origin. default-src is untouched.
  extend_csp(p, "https://c.example");
  EXPECT_EQ(p.render(),
            "default-src 'self'; img-src 'self' https://c.example; connect-src ipc: https://c.example; media-src https://c.example");
}

TEST(CloudOrigin, TheMediaOriginIsAnImageAndMediaSourceOnly) {
  auto p = context::Policy::parse("default-src 'self'; img-src 'self' http://127.0.0.1:4100; connect-src ipc:");
  // Unlike extend_csp, this leaves connect-src at ipc: alone, so the media origin can be shown or
  // played but isn't opened to fetches.
  extend_media_csp(p, "http://127.0.0.1:4100");
  EXPECT_EQ(p.render(), "default-src 'self'; img-src 'self' http://127.0.0.1:4100; connect-src ipc:; media-src http://127.0.0.1:4100");
}

TEST(CloudOrigin, TheGrantReachesTheOriginOnlyFromMain) {
  auto access = framework::AccessAuthority::builtin();
  auto grant = grant_cloud_origin("https://c.example:8443");
  EXPECT_EQ(grant.identifier, "ovist-cloud");
  // The grant has no effect until it is added; resolve looks only at what the authority holds.
  ASSERT_TRUE(access.add(grant));
  auto http = access.resolve("plugin:http|fetch", "main");
  ASSERT_TRUE(http);
  EXPECT_EQ(http->front().scope_urls, std::vector<std::string>{"https://c.example:8443/*"});
  auto ws = access.resolve("plugin:websocket|connect", "main");
  ASSERT_TRUE(ws);
  EXPECT_EQ(ws->front().scope_urls, std::vector<std::string>{"wss://c.example:8443/*"});
  // The grant isn't for the overlay window, so nothing resolves there.
  EXPECT_FALSE(access.resolve("plugin:http|fetch", "overlay"));
}

TEST(CloudSession, ReadsTheStoreAfreshAndForgetsOnlyItsOrigin) {
  auto store = std::make_shared<MemorySessionStore>();
  ASSERT_TRUE(store->set("https://other.example", "t-other"));
  ::setenv("COMPUTERNAME", "DESK", 1);
  Cloud cloud("https://c.example", store, HttpClient(HttpOptions{"ua"}));
  // The store holds a token, but for another origin, so this session's token is null.
  EXPECT_EQ(to_json(*cloud.session()), R"({"url":"https://c.example","token":null,"deviceName":"DESK","mediaOrigin":null})");
  ASSERT_TRUE(store->set("https://c.example", "t-1"));
  // The same Cloud object sees a token put straight into the shared store, so session() can't be
  // answering from an earlier read.
  EXPECT_EQ(to_json(*cloud.session()), R"({"url":"https://c.example","token":"t-1","deviceName":"DESK","mediaOrigin":null})");
  // The media origin is handed to to_json by the caller; without it the field is null.
  EXPECT_EQ(to_json(*cloud.session(), "http://127.0.0.1:4100/ab12"),
            R"({"url":"https://c.example","token":"t-1","deviceName":"DESK","mediaOrigin":"http://127.0.0.1:4100/ab12"})");
  ASSERT_TRUE(cloud.forget());
  ASSERT_TRUE(cloud.forget());  // nothing there: still done
  EXPECT_EQ(cloud.session()->token, std::nullopt);
  // Forgetting goes by origin, so the other origin's token is still there.
  EXPECT_EQ(**store->get("https://other.example"), "t-other");
  ::unsetenv("COMPUTERNAME");
}

TEST(CloudStartUp, SaysWhyTheCloudIsOffOrItsSessionOnlyInMemory) {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // Copied into a string because the pointer from getenv may not outlive the change to the
  // environment below.
  const std::string kept = bus ? bus : "";
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  std::vector<std::string> said;
  // Collects the lines from all the calls below. The list is compared once at the end, so the
  // calls meant to be silent are proved by having no line in it.
  auto say = [&](std::string_view line) { said.emplace_back(line); };
  // A build without a cloud, with no variable or a blank one: off without a word.
  ::unsetenv("OVIST_CLOUD_URL");
  EXPECT_EQ(make_cloud("", say), nullptr);
  ::setenv("OVIST_CLOUD_URL", " \t", 1);
  EXPECT_EQ(make_cloud("", say), nullptr);
  ::setenv("OVIST_CLOUD_URL", "https://x.example/path", 1);
  // An unusable variable turns the cloud off even though the default is a usable address.
  EXPECT_EQ(make_cloud("https://default.example", say), nullptr);
  ::setenv("OVIST_CLOUD_URL", "not a url", 1);
  EXPECT_EQ(make_cloud("", say), nullptr);
  ::setenv("OVIST_CLOUD_URL", "https://cloud.example", 1);
  auto cloud = make_cloud("https://default.example", say);
  ASSERT_NE(cloud, nullptr);
  EXPECT_EQ(cloud->url(), "https://cloud.example");
  EXPECT_EQ(said, (std::vector<std::string>{
                      "Halvane Cloud is off: https://x.example/path must be an http(s) origin without a path, query or credentials",
                      "Halvane Cloud is off: not a url is not a URL",
                      "keeping the Halvane Cloud session in memory only: no session bus"}));
  // The memory store works for the run.
  ASSERT_TRUE(cloud->store().set(cloud->url(), "t"));
  EXPECT_EQ(cloud->session()->token, "t");
  ::unsetenv("OVIST_CLOUD_URL");
  if (!kept.empty()) ::setenv("DBUS_SESSION_BUS_ADDRESS", kept.c_str(), 1);
}

}  // namespace
}  // namespace ovist_desktop::cloud
