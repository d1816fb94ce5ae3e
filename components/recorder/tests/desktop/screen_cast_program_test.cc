// The recorder on a Wayland session, through the screen cast portal: `ovist-recorder run`
// recording with the CPU encoder, the fake portal on a private session bus sharing a private
// PipeWire's test pattern, and the test desktop's X display kept, as Xwayland's is beside a
// Wayland session. Sessions go through the portal, not X; the user is asked once over captures
// and a restart, the grant kept in the library; a portal that refuses blocks the recorder with
// captureLost and the portal's reason, and so does a cast the desktop ends.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "recording_program.h"
#include "support/portal_desktop.h"

namespace ovist_recorder::testing {
namespace {

using namespace std::chrono_literals;
using ovist_capture::testing::PortalDesktop;

std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

class ScreenCastProgram : public RecordingProgram {
 protected:
  void SetUp() override {
    // PortalDesktop clears the session's variables of this process; the recorder gets its own.
    x_display_ = env_or_empty("DISPLAY");
    x_authority_ = env_or_empty("XAUTHORITY");
    ASSERT_FALSE(x_display_.empty());
    desktop_ = std::make_unique<PortalDesktop>(true);
  }

  std::vector<std::string> wayland_env() const {
    std::vector<std::string> env{
        "XDG_SESSION_TYPE=wayland", "DISPLAY=" + x_display_, "DBUS_SESSION_BUS_ADDRESS=" + desktop_->bus_address(),
        fmt::format("OVIST_SCREEN_CAST_FIRST_FRAME_WAIT={}", ovist_capture::testing::kStandInFirstFrameLimit.count())};
    for (const char* name : {"PULSE_SERVER", "GST_REGISTRY_1_0"})
      if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
    if (!x_authority_.empty()) env.push_back("XAUTHORITY=" + x_authority_);
    return env;
  }

  // The recorder on this desktop, watching for no game: the machine's other programs (another
  // test's stand-in of a game) would start captures of their own through the portal.
  void launch_casting() {
    const auto no_packs = tmp_.path() / "no-packs";
    fs::create_directories(no_packs);
    launch_capturing(wayland_env(), {"--packs-dir", no_packs.string()});
  }

  // The portal's calls from now until `span` has passed with none (or the given lines came).
  std::vector<std::string> calls_until(const std::string& last, std::chrono::milliseconds limit = 20s) {
    std::vector<std::string> out;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      auto line = desktop_->portal_line(200ms);
      if (line.empty()) continue;
      out.push_back(line);
      if (line == last) break;
    }
    return out;
  }

  // startSession, a sealed segment, stopSession; the session's id.
  void record_a_little() {
    const std::size_t from = events_.size();
    expect_ok(next_id(), R"({"type":"startSession"})");
    ASSERT_TRUE(until([](const auto& e) { return segment_of(e) != nullptr; }, from)) << "no segment sealed\n" << process_->out();
    expect_ok(next_id(), R"({"type":"stopSession"})");
  }

  st::RecorderStatus status() {
    auto got = body(next_id(), R"({"type":"getStatus"})");
    const auto* s = got.get<api::bodies::Status>();
    EXPECT_NE(s, nullptr);
    return s ? s->status : st::RecorderStatus{};
  }

  std::string x_display_;
  std::string x_authority_;
  std::unique_ptr<PortalDesktop> desktop_;
};

TEST_F(ScreenCastProgram, TheUserIsAskedOnceOverCapturesAndARestart) {
  // The portal keeps its grants in a file, as xdg-desktop-portal keeps them in its permission store.
  const auto grants = (tmp_.path() / "grants").string();
  desktop_->start_portal({"--keep-grants", grants});
  ASSERT_NO_FATAL_FAILURE(launch_casting());
  // The monitor list offers the screen the portal shares, sized as X's screen, not X's monitor.
  const auto listed = body(next_id(), R"({"type":"listMonitors"})");
  const auto* monitors = listed.get<api::bodies::Monitors>();
  ASSERT_NE(monitors, nullptr);
  EXPECT_EQ(monitors->monitors,
            (std::vector<st::MonitorInfo>{{"portal", "Shared screen", 1280, 720, 0, 0, true, ""}}))
      << listed.serialize();

  const std::string asked = "SelectSources types=1 multiple=0 cursor_mode=2 persist_mode=2 restore_token=none";
  const std::string granted = "SelectSources types=1 multiple=0 cursor_mode=2 persist_mode=2 restore_token=granted";
  record_a_little();
  EXPECT_EQ(calls_until("Close"),
            (std::vector<std::string>{"CreateSession", asked, "Start parent_window=", "Dialog", "OpenPipeWireRemote", "Close"}));
  // Each cast gets a stream of its own, as from a desktop's portal (the portal's grants are kept).
  desktop_->renew_stream();
  desktop_->start_portal({"--keep-grants", grants});
  // The shell names its window while it is on screen; the next capture asks nobody.
  {
    std::ofstream(data() / "parent-window") << "x11:1c00007\n";
    ::chmod((data() / "parent-window").c_str(), 0600);
  }
  record_a_little();
  EXPECT_EQ(calls_until("Close"), (std::vector<std::string>{"CreateSession", granted, "Start parent_window=x11:1c00007",
                                                            "OpenPipeWireRemote", "Close"}));
  stop();
  // The grant is kept in the library, and no log line holds it.
  const auto grant = query_text(data() / "library.sqlite3", "SELECT value FROM meta WHERE key = 'screen_cast_grant'");
  EXPECT_TRUE(grant.starts_with("grant-")) << grant;
  EXPECT_EQ(process_->out().find(grant), std::string::npos);
  EXPECT_EQ(process_->err().find(grant), std::string::npos);
  EXPECT_NE(process_->out().find("reason=\"a Wayland session: its screen is shared through the screen cast portal\""),
            std::string::npos)
      << process_->out();

  // The next login: a new session bus, PipeWire and portal. A new start of the recorder sends the
  // kept grant; a file that names no window the portal takes is not passed on.
  std::ofstream(data() / "parent-window") << "x11:display-1\n";
  desktop_.reset();
  desktop_ = std::make_unique<PortalDesktop>(true);
  desktop_->start_portal({"--keep-grants", grants});
  events_.clear();
  ASSERT_NO_FATAL_FAILURE(launch_casting());
  record_a_little();
  EXPECT_EQ(calls_until("Close"),
            (std::vector<std::string>{"CreateSession", granted, "Start parent_window=", "OpenPipeWireRemote", "Close"}));
  stop();
}

TEST_F(ScreenCastProgram, ARefusingPortalBlocksTheRecorderWithItsReason) {
  struct Case {
    std::vector<std::string> portal;
    const char* reason;
  };
  const Case cases[] = {
      {{"--cancel", "Start"}, "the screen cast portal refused Start: cancelled by the user"},
      {{"--refuse", "Start"}, "the screen cast portal refused Start"},
      {{"--cancel", "SelectSources"}, "the screen cast portal refused SelectSources: cancelled by the user"},
  };
  desktop_->start_portal();
  ASSERT_NO_FATAL_FAILURE(launch_casting());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    desktop_->start_portal(c.portal);
    const auto [code, message] = refusal(next_id(), R"({"type":"startSession"})");
    EXPECT_EQ(code, api::ErrorCode::unavailable);
    EXPECT_TRUE(message.ends_with(c.reason)) << message;
    const auto now = status();
    const auto* blocked = now.state.get<st::RecorderState::Blocked>();
    ASSERT_NE(blocked, nullptr) << ovist_protocol::json::to_json(now);
    const auto* lost = blocked->problem.get<st::Problem::CaptureLost>();
    ASSERT_NE(lost, nullptr) << ovist_protocol::json::to_json(now);
    EXPECT_TRUE(lost->detail.ends_with(c.reason)) << lost->detail;
  }
  stop();
}

TEST_F(ScreenCastProgram, ACastTheDesktopEndsBlocksTheRecorderAndKeepsTheSession) {
  desktop_->start_portal();
  ASSERT_NO_FATAL_FAILURE(launch_casting());
  const std::size_t from = events_.size();
  expect_ok(next_id(), R"({"type":"startSession"})");
  // Two segments recorded, however long the stream took to start, then the desktop stops sharing.
  int sealed = 0;
  ASSERT_TRUE(until([&](const auto& e) { return segment_of(e) != nullptr && ++sealed >= 2; }, from)) << process_->out();
  desktop_->end_cast();
  const auto ended = until([](const auto& e) {
    const auto* s = status_of(e);
    if (!s) return false;
    const auto* blocked = s->state.template get<st::RecorderState::Blocked>();
    const auto* lost = blocked ? blocked->problem.template get<st::Problem::CaptureLost>() : nullptr;
    return lost && lost->detail.ends_with("the screen cast ended: the desktop stopped sharing the screen");
  });
  ASSERT_TRUE(ended) << process_->out();
  // The session ends with what was recorded up to the end of the cast.
  const auto over = until([](const auto& e) {
    const auto* s = session_of(e);
    return s && s->state.template is<pl::EndedSession>();
  });
  ASSERT_TRUE(over);
  const auto segments = query_text(data() / "library.sqlite3", "SELECT count(*) FROM segments");
  EXPECT_GE(std::stoi(segments.empty() ? "0" : segments), 2) << segments;
  stop();
}

}  // namespace
}  // namespace ovist_recorder::testing
