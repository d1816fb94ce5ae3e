// Capture through the screen cast portal: the monitor the fake portal shares from a private
// PipeWire daemon, recorded through pipewiresrc into sealed segments judged by ffprobe; the
// source choice on each kind of session and a portal that refuses; a cast the portal ends.
#include <gtest/gtest.h>

#include <thread>

#include "capture/audio/stall_watch.h"
#include "capture/encoder/context.h"
#include "capture/pipeline/surface.h"
#include "capture/platform/portal.h"
#include "capture/session/session.h"
#include "runtime/runtime.h"
#include "session_fixtures.h"
#include "support/desktop.h"
#include "support/portal_desktop.h"

namespace ovist_capture::session {
namespace {

using namespace std::chrono_literals;
using ovist_capture::testing::CapturedLog;
using ovist_capture::testing::kStandInWait;
using ovist_capture::testing::PortalDesktop;
using ovist_capture::testing::run_command;
using ovist_capture::testing::TempDir;
using ovist_engine::store::FolderSegmentStore;
namespace settings = ovist_protocol::settings;

std::unique_ptr<encoder::CaptureContext> x264_context() {
  ovist_capture::testing::init_gstreamer();
  encoder::EncoderProbes probes{[](const encoder::EncoderCandidate& c) { return std::string_view(c.element) == "x264enc"; },
                                [](const encoder::EncoderCandidate&) { return false; }};
  return std::make_unique<encoder::CaptureContext>(false, std::move(probes));
}

struct CastRecording {
  TempDir dir;
  std::shared_ptr<FolderSegmentStore> store = std::make_shared<FolderSegmentStore>(dir.path());
  std::shared_ptr<ovist_engine::index::SegmentIndex> index = ovist_capture::testing::index_at(store, 1);

  CaptureConfig config(CaptureSource source = PrimaryMonitor{}) const {
    CaptureConfig c;
    c.source = std::move(source);
    c.fps = 10;
    c.encoder = settings::EncoderPreference::cpu;
    c.segments = index;
    c.segment_length = ovist_protocol::MediaTime{2'000'000};
    c.screen_cast.first_frame_limit = ovist_capture::testing::kStandInFirstFrameLimit;
    audio::CaptureAudioTrack game;
    game.source = audio::CaptureAudioSource{audio::CaptureAudioSource::Output{}};
    game.id = "game";
    game.name = "Game";
    c.tracks = {game};
    return c;
  }
  std::filesystem::path segment(std::uint32_t seq) const {
    return store->path(ovist_engine::SegmentKey{ovist_capture::testing::test_session(), ovist_protocol::SegmentSeq{seq}});
  }
};

std::vector<CaptureEvent> collect_cast_events(CaptureSession& session, std::chrono::milliseconds span,
                                  const std::function<bool(const std::vector<CaptureEvent>&)>& enough) {
  std::vector<CaptureEvent> out;
  auto until = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < until) {
    while (auto e = session.events().try_recv()) out.push_back(std::move(*e));
    if (enough(out)) break;
    std::this_thread::sleep_for(20ms);
  }
  return out;
}

std::size_t count_cast_events(const std::vector<CaptureEvent>& events, std::size_t kind) {
  return std::count_if(events.begin(), events.end(), [&](const auto& e) { return e.value.index() == kind; });
}

std::vector<ovist_protocol::library::SegmentInfo> sealed_segments(const std::vector<CaptureEvent>& events) {
  std::vector<ovist_protocol::library::SegmentInfo> out;
  for (const auto& e : events)
    if (const auto* s = std::get_if<Sealed>(&e.value)) out.push_back(s->segment);
  return out;
}

// A capture's last segment ends with its last video frame: no audio runs on past it (an AAC
// frame that began before it may end up to 21 ms later), and the duration sealed for it is the
// file's own.
void expect_ends_at_its_last_frame(const std::filesystem::path& file, const ovist_protocol::library::SegmentInfo& sealed,
                                   bool audio_to_the_end) {
  SCOPED_TRACE(file.string());
  const auto ends = ovist_capture::testing::stream_ends(file);
  ASSERT_EQ(ends.streams.size(), 2u);
  ASSERT_EQ(ends.streams[0].first, "video");
  ASSERT_EQ(ends.streams[1].first, "audio");
  const double video = ends.streams[0].second;
  const double audio = ends.streams[1].second;
  EXPECT_LE(audio, video + 0.03) << "video ends at " << video << " s, audio at " << audio << " s";
  // Where the audio ran on, it is there up to the picture's end.
  if (audio_to_the_end) {
    EXPECT_GE(audio, video - 0.03) << "video ends at " << video << " s, audio at " << audio << " s";
  }
  EXPECT_NEAR(double(sealed.duration.value) / 1e6, ends.duration, 0.03);
}

TEST(PortalCapture, SharedMonitorIntoSealedSegments) {
  PortalDesktop desktop(true);
  desktop.start_portal();
  auto context = x264_context();
  CastRecording cap;
  CapturedLog log;
  {
    auto session = start(*context, cap.config());
    ASSERT_TRUE(session) << session.error().display();
    ASSERT_FALSE(session->tracks().empty());
    const auto& video = std::get<ovist_protocol::library::VideoTrack>(session->tracks()[0].kind.value);
    EXPECT_EQ(video.width, 320u);
    EXPECT_EQ(video.height, 240u);
    EXPECT_EQ(log.with("capturing the monitor the screen cast portal shares").size(), 1u);
    // The portal's grant for the next capture.
    ASSERT_TRUE(session->screen_cast_grant());
    EXPECT_TRUE(session->screen_cast_grant()->starts_with("grant-")) << *session->screen_cast_grant();
    auto events = collect_cast_events(*session, kStandInWait, [](const auto& e) { return count_cast_events(e, 0) >= 2; });
    ASSERT_GE(count_cast_events(events, 0), 2u);
    EXPECT_EQ(count_cast_events(events, 3) + count_cast_events(events, 4), 0u);
    ovist_runtime::Runtime rt(ovist_runtime::RuntimeOptions{.worker_threads = 2, .blocking_threads = 1});
    auto outcome = rt.block_on(session->finish());
    ASSERT_TRUE(outcome) << outcome.error().display();
    EXPECT_TRUE(outcome->eos);
    EXPECT_GE(outcome->sealed, 3u);
    auto later = collect_cast_events(*session, 500ms, [](const auto&) { return false; });
    events.insert(events.end(), later.begin(), later.end());
    const auto sealed = sealed_segments(events);
    ASSERT_EQ(sealed.size(), outcome->sealed);
    expect_ends_at_its_last_frame(cap.segment(outcome->sealed), sealed.back(), false);
  }
  for (std::uint32_t seq : {1u, 2u}) {
    SCOPED_TRACE(seq);
    auto streams = run_command({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,width,height,sample_rate",
                                "-of", "csv=p=0", cap.segment(seq).string()});
    EXPECT_EQ(streams.status, 0) << streams.err;
    EXPECT_EQ(streams.out, "h264,320,240\naac,48000\n");
    auto decoded = run_command({"ffmpeg", "-v", "error", "-i", cap.segment(seq).string(), "-f", "null", "-"});
    EXPECT_EQ(decoded.status, 0) << decoded.err;
    EXPECT_EQ(decoded.err, "");
  }
  // The portal saw one monitor session, opened its remote and got it back when the capture ended.
  auto lines = desktop.portal_lines(1s);
  EXPECT_EQ(lines, (std::vector<std::string>{"CreateSession",
                                             "SelectSources types=1 multiple=0 cursor_mode=2 persist_mode=2 restore_token=none",
                                             "Start parent_window=", "Dialog", "OpenPipeWireRemote", "Close"}));
}

TEST(PortalCapture, ListingNamesThePortalOnWaylandOrWithoutXAndNothingWithoutEither) {
  PortalDesktop desktop;
  desktop.start_portal();
  EXPECT_EQ(pipeline::screen_capture(), ovist_protocol::status::ScreenCapture::screen_cast_portal);
  desktop.stop_portal();
  EXPECT_EQ(pipeline::screen_capture(), std::nullopt);
  // A Wayland session records through the portal, even where Xwayland gives an X display.
  ::setenv("WAYLAND_DISPLAY", "wayland-test", 1);
  EXPECT_EQ(pipeline::screen_capture(), ovist_protocol::status::ScreenCapture::screen_cast_portal);
  ::unsetenv("WAYLAND_DISPLAY");
}

TEST(PortalCapture, SourceChoiceAndRefusals) {
  // The test desktop's X display, which Wayland cases keep (as Xwayland's beside a Wayland session).
  const std::string x_display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  ASSERT_FALSE(x_display.empty());
  const std::string select = "SelectSources types=1 multiple=0 cursor_mode=2 persist_mode=2 restore_token=none";
  struct Case {
    const char* what;
    CaptureSource source;
    std::vector<std::string> portal;  // none: no portal on the bus
    bool with_portal;
    bool wayland;  // XDG_SESSION_TYPE=wayland, with the X display set
    const char* error;  // the start of the error's text
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"no display and no portal", PrimaryMonitor{}, {}, false, false, "monitor primary is not connected", {}},
      {"portal refuses Start", PrimaryMonitor{}, {"--refuse", "Start"}, true, false,
       "building the capture pipeline: the screen cast portal refused Start",
       {"CreateSession", select, "Start parent_window=", "Dialog", "Close"}},
      {"user cancels", PrimaryMonitor{}, {"--cancel", "SelectSources"}, true, false,
       "building the capture pipeline: the screen cast portal refused SelectSources: cancelled by the user",
       {"CreateSession", select, "Close"}},
      {"stream without a size", PrimaryMonitor{}, {"--size", "0x0"}, true, false,
       "building the capture pipeline: the screen cast portal gave no stream size",
       {"CreateSession", select, "Start parent_window=", "Dialog", "OpenPipeWireRemote", "Close"}},
      {"a window needs X", Window{"123"}, {}, true, false, "window 123 no longer exists", {}},
      {"a monitor by name needs X", Monitor{"screen"}, {}, true, false, "monitor screen is not connected", {}},
      {"a bad configuration asks nobody", PrimaryMonitor{}, {}, true, false,
       "invalid capture configuration: 241 fps is out of range", {}},
      // On a Wayland session every monitor goes through the portal, though X opens.
      {"Wayland: the primary monitor", PrimaryMonitor{}, {"--cancel", "Start"}, true, true,
       "building the capture pipeline: the screen cast portal refused Start: cancelled by the user",
       {"CreateSession", select, "Start parent_window=", "Dialog", "Close"}},
      {"Wayland: Xwayland's monitor by name", Monitor{"XWAYLAND0"}, {"--refuse", "Start"}, true, true,
       "building the capture pipeline: the screen cast portal refused Start",
       {"CreateSession", select, "Start parent_window=", "Dialog", "Close"}},
      {"Wayland without a portal", Monitor{"screen"}, {}, false, true,
       "building the capture pipeline: no screen cast portal on the session bus: ", {}},
      {"Wayland: a window stays with X", Window{"123"}, {}, true, true, "window 123 no longer exists", {}},
  };
  PortalDesktop desktop;
  auto context = x264_context();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.with_portal) {
      std::vector<std::string> args{"--node", "57", "--size", "640x480"};
      args.insert(args.end(), c.portal.begin(), c.portal.end());
      desktop.start_portal(args);
    } else {
      desktop.stop_portal();
    }
    if (c.wayland) {
      setenv("XDG_SESSION_TYPE", "wayland", 1);
      setenv("DISPLAY", x_display.c_str(), 1);
    } else {
      unsetenv("XDG_SESSION_TYPE");
      unsetenv("DISPLAY");
    }
    CastRecording cap;
    auto config = cap.config(c.source);
    if (std::string(c.what).starts_with("a bad")) config.fps = 241;
    CapturedLog log;
    auto session = start(*context, std::move(config));
    ASSERT_FALSE(session);
    EXPECT_TRUE(session.error().display().starts_with(c.error)) << session.error().display();
    EXPECT_EQ(desktop.portal_lines(c.calls.empty() ? 300ms : 1s), c.calls);
    if (!std::string(c.what).starts_with("a bad")) {
      EXPECT_EQ(log.with("video source chosen").size(), 1u);
    }
  }
  unsetenv("XDG_SESSION_TYPE");
}

TEST(PortalCapture, AScreenCastTheDesktopEndsFailsTheCaptureAndKeepsWhatWasRecorded) {
  PortalDesktop desktop(true);
  desktop.start_portal();
  auto context = x264_context();
  CastRecording cap;
  CapturedLog log;
  auto session = start(*context, cap.config());
  ASSERT_TRUE(session) << session.error().display();
  // Two segments recorded, however long the stream took to start, then the desktop stops sharing.
  auto events = collect_cast_events(*session, kStandInWait, [](const auto& e) { return count_cast_events(e, 0) >= 2; });
  ASSERT_GE(count_cast_events(events, 0), 2u);
  desktop.end_cast();
  auto ending = collect_cast_events(*session, kStandInWait, [](const auto& e) { return count_cast_events(e, 4) >= 1; });
  events.insert(events.end(), ending.begin(), ending.end());
  // One failure naming the ended cast, no lost surface (which the recorder would answer by
  // capturing again).
  ASSERT_EQ(count_cast_events(events, 4), 1u);
  EXPECT_EQ(count_cast_events(events, 3), 0u);
  const auto failed = std::find_if(events.begin(), events.end(), [](const auto& e) { return e.value.index() == 4; });
  const auto text = std::get<Failed>(failed->value).error.display();
  EXPECT_TRUE(text.ends_with(": the screen cast ended: the desktop stopped sharing the screen")) << text;
  EXPECT_EQ(log.with("the screen cast ended").size(), 1u);
  // The graph drains to its end: what was recorded up to the end is sealed.
  ovist_runtime::Runtime rt(ovist_runtime::RuntimeOptions{.worker_threads = 2, .blocking_threads = 1});
  auto outcome = rt.block_on(session->finish());
  ASSERT_TRUE(outcome) << outcome.error().display();
  EXPECT_TRUE(outcome->eos);
  auto later = collect_cast_events(*session, 500ms, [](const auto&) { return false; });
  EXPECT_GE(count_cast_events(events, 0) + count_cast_events(later, 0), 2u);
  events.insert(events.end(), later.begin(), later.end());
  const auto sealed = sealed_segments(events);
  ASSERT_EQ(sealed.size(), outcome->sealed);
  expect_ends_at_its_last_frame(cap.segment(outcome->sealed), sealed.back(), false);
}

// The stream dies under a running capture while the portal keeps its session: its producer goes
// (as the portal's backend does when it is killed), or PipeWire itself. Neither says so on the
// portal; the silence ends the capture within the stall limit, with what was recorded kept.
TEST(PortalCapture, AScreenCastWhoseStreamDiesFailsTheCaptureAndKeepsWhatWasRecorded) {
  struct Case {
    const char* name;
    void (PortalDesktop::*kill)();
  };
  for (const Case c : {Case{"the stream's producer ends", &PortalDesktop::stop_stream},
                       Case{"PipeWire ends", &PortalDesktop::stop_pipewire}}) {
    SCOPED_TRACE(c.name);
    PortalDesktop desktop(true);
    desktop.start_portal({});
    auto context = x264_context();
    CastRecording cap;
    CapturedLog log;
    auto session = start(*context, cap.config());
    ASSERT_TRUE(session) << session.error().display();
    auto events = collect_cast_events(*session, kStandInWait, [](const auto& e) { return count_cast_events(e, 0) >= 2; });
    ASSERT_GE(count_cast_events(events, 0), 2u);
    (desktop.*c.kill)();
    const auto killed = std::chrono::steady_clock::now();
    auto after = collect_cast_events(*session, kStandInWait, [](const auto& e) { return count_cast_events(e, 4) >= 1; });
    ASSERT_EQ(count_cast_events(after, 4), 1u);
    EXPECT_LT(std::chrono::steady_clock::now() - killed,
              pipeline::kScreenCastStallLimit + audio::kStallCheck + ovist_capture::testing::kStandInLateness);
    EXPECT_EQ(count_cast_events(after, 3), 0u);
    const auto failed = std::find_if(after.begin(), after.end(), [](const auto& e) { return e.value.index() == 4; });
    const auto& error = std::get<Failed>(failed->value).error;
    const auto& message = std::get<Pipeline>(error.value).message;
    EXPECT_TRUE(message.starts_with("the screen cast ")) << error.display();
    EXPECT_EQ(log.with("the screen cast ended").size(), 1u);
    ovist_runtime::Runtime rt(ovist_runtime::RuntimeOptions{.worker_threads = 2, .blocking_threads = 1});
    auto outcome = rt.block_on(session->finish());
    ASSERT_TRUE(outcome) << outcome.error().display();
    EXPECT_TRUE(outcome->eos);
    // Every sealed segment, the last one written up to the end too, plays.
    for (std::uint32_t seq = 1; seq <= outcome->sealed; ++seq) {
      auto probe = run_command({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0",
                                cap.segment(seq).string()});
      EXPECT_EQ(probe.status, 0) << seq << ": " << probe.err;
    }
    // The audio went on through the seconds before the silence was noticed; the last segment
    // still ends with the last picture.
    auto later = collect_cast_events(*session, 500ms, [](const auto&) { return false; });
    events.insert(events.end(), after.begin(), after.end());
    events.insert(events.end(), later.begin(), later.end());
    const auto sealed = sealed_segments(events);
    ASSERT_EQ(sealed.size(), outcome->sealed);
    expect_ends_at_its_last_frame(cap.segment(outcome->sealed), sealed.back(), true);
  }
}

}  // namespace
}  // namespace ovist_capture::session
