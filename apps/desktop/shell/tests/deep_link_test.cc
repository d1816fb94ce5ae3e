// The deep-link plug-in: which launches carry a link, the current link the pages may ask for,
// and the development build's registration of the scheme with the desktop (xdg-mime itself).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "plugins/deep_link.h"
#include "support/replies.h"
#include "support/temp_dir.h"

namespace ovist_desktop::plugins {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::CapturedReply;
using testing::page_call;
using testing::read;
using testing::TempDir;
using testing::wait_reply;

// Each row runs through launch_link on its own. The expected flag is true for a single argument in
// the halvane scheme, in either letter case and with or without the slashes, and false once a
// second argument follows, even a plain option.
TEST(DeepLinks, ALaunchCarriesALinkOnlyAsItsOneArgument) {
  struct Case {
    std::vector<std::string> args;
    bool link;
  };
  const Case cases[] = {
      {{"halvane", "halvane://clip/01J9Z3"}, true},
      {{"/opt/halvane", "HALVANE://clip/x?t=3"}, true},
      {{"halvane", "halvane:clip"}, true},
      {{"halvane", "halvane://clip/a", "--minimized"}, false},  // more than the link
      {{"halvane", "--minimized"}, false},
      {{"halvane"}, false},
      {{"halvane", "https://halvane.example/clip"}, false},
      {{"halvane", "halvanex://clip/a"}, false},
      {{"halvane", "halvane://clip/a b"}, false},  // not a URL
      {{"halvane", ""}, false},
  };
  for (const auto& c : cases) {
    const auto got = launch_link(c.args, "halvane");
    EXPECT_EQ(got.has_value(), c.link) << ::testing::PrintToString(c.args);
    if (got) {
      EXPECT_EQ(*got, c.args[1]);
    }
  }
}

TEST(DeepLinks, TheLastLinkIsTheCurrentOneAndIsAnnounced) {
  DeepLinks links{"halvane"};
  // Every call gets a sink of its own, so an answer read here can't be left over from an earlier
  // request.
  auto get_current = [&] {
    auto sink = std::make_shared<CapturedReply>();
    links.handle("get_current", page_call("main", "plugin:deep-link|get_current", "{}"), framework::Reply(sink));
    return wait_reply(sink);
  };
  // Having no link yet is a success with null, not an error.
  EXPECT_EQ(get_current(), R"({"ok":null})");
  // What take returns is the JSON array holding the link, or nullopt when the launch carries none.
  EXPECT_EQ(links.take({"halvane", "--minimized"}), std::nullopt);
  EXPECT_EQ(links.take({"halvane", "halvane://clip/one"}), R"(["halvane://clip/one"])");
  EXPECT_EQ(links.take({"halvane", "halvane://clip/two"}), R"(["halvane://clip/two"])");
  // A launch without a link leaves the current one.
  EXPECT_EQ(links.take({"halvane"}), std::nullopt);
  EXPECT_EQ(get_current(), R"({"ok":["halvane://clip/two"]})");
  auto sink = std::make_shared<CapturedReply>();
  links.handle("register", page_call("main", "plugin:deep-link|register", "{}"), framework::Reply(sink));
  EXPECT_EQ(wait_reply(sink), R"({"err":"Command register not found"})");
}

// A fresh desktop for the user: its data and configuration folders, for this process and the
// tools it runs.
struct FreshDesktop {
  TempDir home;
  // nullopt marks a variable that was unset, which differs from one set to an empty string.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  FreshDesktop() {
    // Any variable changed below has to be named here too, or its test value would outlast this
    // object and reach later tests in the same process.
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_DATA_DIRS", "XDG_CURRENT_DESKTOP"}) {
      const char* v = std::getenv(name);
      saved.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "share").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    // Points away from the system's own folders, so that handlers installed on the machine can't
    // answer the query in place of the entry under test.
    setenv("XDG_DATA_DIRS", (home / "system").c_str(), 1);
    unsetenv("XDG_CURRENT_DESKTOP");
  }
  ~FreshDesktop() {
    // This body runs before the members are destroyed, so the environment stops pointing into home
    // while home still exists.
    for (const auto& [name, v] : saved) v ? setenv(name.c_str(), v->c_str(), 1) : unsetenv(name.c_str());
  }
};

// Gives standard output only, trailing newline included; a command that can't be started reads the
// same as one that prints nothing.
std::string output_of(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  return out;
}

TEST(DeepLinks, TheDevelopmentBuildBecomesTheSchemesHandler) {
  FreshDesktop desk;
  const auto r = Registration::from_environment();
  EXPECT_EQ(r.applications, desk.home / "share/applications");
  const fs::path program = desk.home / "build/bin/halvane";
  ASSERT_TRUE(register_scheme(r, program, "halvane")) << register_scheme(r, program, "halvane").error();
  const fs::path entry = r.applications / "halvane-development.desktop";
  const std::string text = read(entry);
  // The newlines at both ends make the match cover a whole line, so a quoted path or extra
  // arguments would fail it.
  EXPECT_NE(text.find("\nExec=" + program.string() + " %u\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nMimeType=x-scheme-handler/halvane;\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nNoDisplay=true\n"), std::string::npos) << text;
  EXPECT_EQ(std::system(("desktop-file-validate '" + entry.string() + "'").c_str()), 0) << text;
  EXPECT_EQ(output_of("xdg-mime query default x-scheme-handler/halvane"), "halvane-development.desktop\n");
  // Every start registers again; a path that needs quoting is quoted.
  const fs::path spaced = desk.home / "my builds/halvane";
  // The entry read below is the same file as before, so the second registration has to replace the
  // first program's path.
  ASSERT_TRUE(register_scheme(r, spaced, "halvane"));
  EXPECT_NE(read(entry).find("\nExec=\"" + spaced.string() + "\" %u\n"), std::string::npos) << read(entry);
}

// One Registration is altered step by step and keeps each change, so the order of the cases
// matters. The last two still have the slow tool set, yet expect errors about the path and the
// folder rather than the time limit.
TEST(DeepLinks, ARegistrationThatFailsSaysWhy) {
  FreshDesktop desk;
  auto r = Registration::from_environment();
  const fs::path program = desk.home / "halvane";
  r.xdg_mime = desk.home / "none/xdg-mime";
  EXPECT_EQ(register_scheme(r, program, "halvane").error(), (desk.home / "none/xdg-mime").string() + " isn't installed (xdg-utils)");
  r.xdg_mime = "false";
  EXPECT_EQ(register_scheme(r, program, "halvane").error(), "false ended with status 1");
  // With exec the sleep takes over the script's own process, so no separate child is left running
  // when that process is ended.
  testing::write(desk.home / "slow", "#!/bin/sh\nexec sleep 30\n");
  fs::permissions(desk.home / "slow", fs::perms::owner_all);
  r.xdg_mime = desk.home / "slow";
  r.limit = 200ms;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(register_scheme(r, program, "halvane").error(), (desk.home / "slow").string() + " didn't finish within 200 ms");
  // Ten seconds lies well above the 200 ms limit, to allow for a busy machine, and well below the
  // 30 s sleep, so waiting for the tool to finish would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_EQ(register_scheme(r, "", "halvane").error(), "app_path must be nonempty and contain no embedded quotes or NUL characters");
  r.applications.clear();
  EXPECT_EQ(register_scheme(r, program, "halvane").error(), "no folder for the menu entry: neither XDG_DATA_HOME nor HOME is set");
}

}  // namespace
}  // namespace ovist_desktop::plugins
