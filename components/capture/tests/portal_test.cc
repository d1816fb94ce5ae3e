// The screen cast portal client against the fake portal on a private session bus: the calls it
// makes and the session it closes, refusals and silence within the deadline, and whether a
// portal is there at all.
#include "capture/platform/portal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "support/captured_log.h"
#include "support/portal_desktop.h"

namespace ovist_capture::platform {
namespace {

using namespace std::chrono_literals;
using ovist_capture::testing::PortalDesktop;
using Clock = std::chrono::steady_clock;

// Runs one open and drop for each cursor setting. The inner scope sets the lifetime: the cast is
// destroyed at its closing brace, and that destruction is what makes the portal print Close.
TEST(PortalScreenCast, SharesOneMonitorAndClosesTheSessionWhenDropped) {
  PortalDesktop desktop;
  for (const bool cursor : {true, false}) {
    SCOPED_TRACE(cursor ? "cursor shown" : "cursor hidden");
    // The node id and size given to the fake portal are the values the checks below expect back
    // from stream(), so 57 and 1920x1080 must change in both places.
    desktop.start_portal({"--node", "57", "--size", "1920x1080"});
    PortalOptions options;
    options.show_cursor = cursor;
    {
      auto cast = PortalScreenCast::open(options);
      ASSERT_TRUE(cast) << cast.error().text;
      EXPECT_EQ(cast->stream().node_id, 57u);
      EXPECT_EQ(cast->stream().width, 1920);
      EXPECT_EQ(cast->stream().height, 1080);
      // Shows that the descriptor is open and is a socket; nothing is sent over it here.
      struct stat st {};
      ASSERT_EQ(fstat(cast->pipewire_fd(), &st), 0);
      EXPECT_TRUE(S_ISSOCK(st.st_mode));
      EXPECT_FALSE(cast->closed());
      // Each portal_line() call takes the next line the portal printed, so this run of checks
      // fixes the order of the calls as well as their text.
      EXPECT_EQ(desktop.portal_line(), "CreateSession");
      EXPECT_EQ(desktop.portal_line(),
                cursor ? "SelectSources types=1 multiple=0 cursor_mode=2 persist_mode=2 restore_token=none"
                       : "SelectSources types=1 multiple=0 cursor_mode=1 persist_mode=2 restore_token=none");
      EXPECT_EQ(desktop.portal_line(), "Start parent_window=");
      EXPECT_EQ(desktop.portal_line(), "Dialog");
      EXPECT_EQ(desktop.portal_line(), "OpenPipeWireRemote");
    }
    // Read only after the cast is gone. It also uses up the line, leaving none of this round's
    // expected calls unread.
    EXPECT_EQ(desktop.portal_line(), "Close");
  }
}

// The calls of one open, until OpenPipeWireRemote or a failure's Close.
std::vector<std::string> calls_of_open(PortalDesktop& desktop) {
  // Close is collected like any other line, so an open that fails and retries in a second session
  // gives the calls of both in one list. An empty string from portal_line() ends the loop too.
  // After a successful open, the Close that follows the drop is left for the caller to read.
  std::vector<std::string> out;
  for (auto line = desktop.portal_line(); !line.empty(); line = desktop.portal_line()) {
    out.push_back(line);
    if (line == "OpenPipeWireRemote") break;
  }
  return out;
}

TEST(PortalScreenCast, TheGrantOfEachStartIsSentBackOnceAndAStaleOneAsksAgain) {
  PortalDesktop desktop;
  desktop.start_portal({"--node", "57", "--size", "640x480"});
  // The calls of an open that sends no grant and has to ask the user. It is used again at the end
  // of the test as the second half of the retry.
  const std::vector<std::string> asked{"CreateSession",
                                       "SelectSources types=1 multiple=0 cursor_mode=2 persist_mode=2 restore_token=none",
                                       "Start parent_window=", "Dialog", "OpenPipeWireRemote"};
  // Declared outside the scope because the grant has to outlive the cast that received it.
  std::string first;
  {
    auto cast = PortalScreenCast::open({});
    ASSERT_TRUE(cast) << cast.error().text;
    first = cast->restore_token();
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(calls_of_open(desktop), asked);
  }
  // Taking this line here matters for the next step too: left unread, it would be the first entry
  // in the next calls_of_open() list.
  EXPECT_EQ(desktop.portal_line(), "Close");

  // With a grant the portal accepts, the expected list has no Dialog between Start and
  // OpenPipeWireRemote. The parent window given here must arrive unchanged in Start.
  PortalOptions again;
  again.restore_token = first;
  again.parent_window = "x11:1c00007";
  {
    auto cast = PortalScreenCast::open(again);
    ASSERT_TRUE(cast) << cast.error().text;
    EXPECT_FALSE(cast->restore_token().empty());
    EXPECT_NE(cast->restore_token(), first);  // each Start's grant replaces the last
    EXPECT_EQ(calls_of_open(desktop),
              (std::vector<std::string>{"CreateSession",
                                        "SelectSources types=1 multiple=0 cursor_mode=2 persist_mode=2 restore_token=granted",
                                        "Start parent_window=x11:1c00007", "OpenPipeWireRemote"}));
  }
  EXPECT_EQ(desktop.portal_line(), "Close");

  // The first grant has served: the portal asks the user again, and the open still succeeds.
  again.parent_window.clear();
  {
    // The options still carry the first grant, not the one the second open received, so the portal
    // reports the token as unknown and Dialog is back in the list.
    auto cast = PortalScreenCast::open(again);
    ASSERT_TRUE(cast) << cast.error().text;
    EXPECT_EQ(calls_of_open(desktop),
              (std::vector<std::string>{"CreateSession",
                                        "SelectSources types=1 multiple=0 cursor_mode=2 persist_mode=2 restore_token=unknown",
                                        "Start parent_window=", "Dialog", "OpenPipeWireRemote"}));
  }
  EXPECT_EQ(desktop.portal_line(), "Close");

  // A portal that refuses a grant outright is asked again without it, in a new session.
  desktop.start_portal({"--node", "57", "--size", "640x480", "--refuse-grants"});
  ovist_runtime::testing::CapturedLog log;
  auto cast = PortalScreenCast::open(again);
  ASSERT_TRUE(cast) << cast.error().text;
  auto calls = calls_of_open(desktop);
  std::vector<std::string> refused{"CreateSession",
                                   "SelectSources types=1 multiple=0 cursor_mode=2 persist_mode=2 restore_token=unknown",
                                   "Close"};
  // The expected list is eight calls: three for the session that sent the grant, ending in its
  // Close, then the five of a fresh open with restore_token=none.
  refused.insert(refused.end(), asked.begin(), asked.end());
  EXPECT_EQ(calls, refused);
  EXPECT_EQ(log.with("the screen cast portal refused the kept grant; asking again").size(), 1u);
  // The grant is the user's secret: no log line holds it.
  for (const auto& line : log.lines()) EXPECT_EQ(line.find(first), std::string::npos) << line;
}

// A failed open says what became of the grant: a refused one goes (it would be refused again and
// make every later cast ask twice), a grant Start gave before a later step failed is kept.
TEST(PortalScreenCast, AFailedOpenSaysWhatBecameOfTheGrant) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    // Passed as the restore token; an empty string sends no grant.
    std::string sent;
    const char* error;
    // Three outcomes are told apart: nullopt when the error says nothing about a grant, an empty
    // string when the one sent is to be dropped, and a value when Start gave a new one.
    std::optional<std::string> grant;  // "*": any grant the portal gave
  };
  // In the first two cases the refused grant leads to a second session without it, and Start fails
  // there. The error text therefore comes from the second attempt, while the empty grant still
  // reports the first.
  const Case cases[] = {
      {"the kept grant refused, then the user cancels", {"--refuse-grants", "--cancel", "Start"}, "granted",
       "the screen cast portal refused Start: cancelled by the user", std::string()},
      {"the kept grant refused, then the portal refuses", {"--refuse-grants", "--refuse", "Start"}, "granted",
       "the screen cast portal refused Start", std::string()},
      {"Start gave a grant, then the remote was refused", {"--refuse", "OpenPipeWireRemote"}, "",
       "the screen cast portal refused OpenPipeWireRemote: Not allowed to open a PipeWire remote", std::string("*")},
      {"cancelled with no grant sent", {"--cancel", "Start"}, "", "the screen cast portal refused Start: cancelled by the user",
       std::nullopt},
  };
  PortalDesktop desktop;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--node", "57", "--size", "640x480"});
    desktop.start_portal(args);
    PortalOptions options;
    options.restore_token = c.sent;
    auto cast = PortalScreenCast::open(options);
    ASSERT_FALSE(cast);
    EXPECT_EQ(cast.error().text, c.error);
    // A nullopt never equals "*", so the last case goes to the else branch, where comparing the
    // optionals keeps nullopt distinct from an empty string.
    if (c.grant == std::string("*")) {
      ASSERT_TRUE(cast.error().grant);
      EXPECT_TRUE(cast.error().grant->starts_with("grant-")) << *cast.error().grant;
    } else {
      EXPECT_EQ(cast.error().grant, c.grant);
    }
  }
}

// Covers two ways a session can end without the client dropping it; closed() has to turn true in
// both while the cast object is still alive.
TEST(PortalScreenCast, SessionClosedByThePortalOrWithItIsSeen) {
  PortalDesktop desktop;
  desktop.start_portal({"--node", "57", "--size", "640x480", "--close-after", "300"});
  auto cast = PortalScreenCast::open({});
  ASSERT_TRUE(cast) << cast.error().text;
  EXPECT_FALSE(cast->closed());
  // The loop stops on closed() or after five seconds, so the expectation after it decides the
  // result, not the loop.
  auto until = Clock::now() + 5s;
  while (!cast->closed() && Clock::now() < until) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(cast->closed());

  // A portal that goes away takes its session with it.
  desktop.start_portal({"--node", "57", "--size", "640x480"});
  auto second = PortalScreenCast::open({});
  ASSERT_TRUE(second) << second.error().text;
  EXPECT_FALSE(second->closed());
  desktop.stop_portal();
  // A fresh five seconds, since the first wait may have used part of the earlier limit.
  until = Clock::now() + 5s;
  while (!second->closed() && Clock::now() < until) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(second->closed());
}

TEST(PortalScreenCast, RefusalsAndSilenceFailWithinTheDeadline) {
  struct Case {
    std::vector<std::string> args;
    const char* error;
    // False for both CreateSession cases, where no session was made that could be closed.
    bool session_closed;  // the session made before the failure is closed again
  };
  const Case cases[] = {
      {{"--refuse", "CreateSession"}, "the screen cast portal refused CreateSession", false},
      {{"--silent", "CreateSession"}, "the screen cast portal did not answer CreateSession within 1s", false},
      {{"--refuse", "SelectSources"}, "the screen cast portal refused SelectSources", true},
      // SelectSources may ask the user, as Start does.
      {{"--silent", "SelectSources"}, "the screen cast portal did not answer SelectSources within 1500ms", true},
      {{"--cancel", "Start"}, "the screen cast portal refused Start: cancelled by the user", true},
      // Only the portal's own answer counts.
      {{"--impostor", "Start"}, "the screen cast portal did not answer Start within 1500ms", true},
      {{"--silent", "Start"}, "the screen cast portal did not answer Start within 1500ms", true},
      {{"--refuse", "OpenPipeWireRemote"},
       "the screen cast portal refused OpenPipeWireRemote: Not allowed to open a PipeWire remote", true},
      {{"--silent", "OpenPipeWireRemote"}, "the screen cast portal did not answer OpenPipeWireRemote within 1s",
       true},
  };
  PortalDesktop desktop;
  for (const auto& c : cases) {
    // Reads the first two arguments, so every case needs at least an option and its value.
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--node", "57", "--size", "800x600"});
    desktop.start_portal(args);
    PortalOptions options;
    // The two limits differ so that the error text shows which one applied: 1s for CreateSession
    // and OpenPipeWireRemote, 1500ms for SelectSources and Start, which may wait for the user.
    options.call_deadline = 1s;
    options.ask_deadline = 1500ms;
    const auto began = Clock::now();
    auto cast = PortalScreenCast::open(options);
    const auto took = Clock::now() - began;
    ASSERT_FALSE(cast);
    EXPECT_EQ(cast.error().text, c.error);
    // A silent step costs at most 1.5 s here, as the steps before it are answered; the rest of the
    // 4 s is slack for a slow machine.
    EXPECT_LT(took, 4s);
    auto lines = desktop.portal_lines(500ms);
    // An exact count, so a session closed twice fails just as one left open does.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Close"), c.session_closed ? 1 : 0);
  }
}

TEST(PortalScreenCast, AvailableOnlyWhereAPortalSharesMonitors) {
  PortalDesktop desktop;
  // Nobody owns the portal's name and nothing can start it.
  auto began = Clock::now();
  // The answer has to be no, and has to come within about the limit passed in, with one second of
  // slack.
  EXPECT_FALSE(screencast_portal_available(2s));
  EXPECT_LT(Clock::now() - began, 3s);
  auto nobody = PortalScreenCast::open({});
  ASSERT_FALSE(nobody);
  EXPECT_TRUE(nobody.error().text.starts_with("no screen cast portal on the session bus: ")) << nobody.error().text;

  desktop.start_portal({});
  EXPECT_TRUE(screencast_portal_available(2s));
  // A portal that is on the bus but offers no monitors counts as unavailable.
  desktop.start_portal({"--no-monitors"});
  EXPECT_FALSE(screencast_portal_available(2s));

  // No session bus at all.
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/halvane-bus", 1);
  EXPECT_FALSE(screencast_portal_available(2s));
  // With no bus to connect to, open() fails with a different opening text than for a bus without a
  // portal, while the availability check is plainly false for both.
  auto no_bus = PortalScreenCast::open({});
  ASSERT_FALSE(no_bus);
  EXPECT_TRUE(no_bus.error().text.starts_with("connecting to the session bus: ")) << no_bus.error().text;
}

}  // namespace
}  // namespace ovist_capture::platform
