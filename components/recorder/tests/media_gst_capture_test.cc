// The capture session's events as the recorder's capture events, and the capture configuration
// filled from a request.
#include "recorder/media/gst/capture.h"

#include <gtest/gtest.h>

#include "engine/store.h"
#include "temp_dir.h"

namespace ovist_recorder::media::gst {
namespace {

namespace session = ovist_capture::session;
namespace status = ovist_protocol::status;

// `kind` is the event's variant index and must be 1 or 3, which callers assert first; std::get
// throws if it disagrees with what the event holds. A problem of another kind than CaptureLost
// gives an empty string, so the comparison fails in the test instead of crashing it.
std::string lost_detail(const CaptureEvent& e, std::size_t kind) {
  const status::Problem* problem = nullptr;
  if (kind == 1) problem = &std::get<CaptureEvent::Failed>(e.value).problem;
  if (kind == 3) problem = &std::get<CaptureEvent::Problem>(e.value).problem;
  const auto* lost = problem->get<status::ProblemKinds::CaptureLost>();
  return lost != nullptr ? lost->detail : "";
}

TEST(GstCaptureEvents, EachSessionEventBecomesItsCaptureEvent) {
  testing::TempDir dir;
  ovist_engine::index::IndexState state;
  state.session_id = ovist_protocol::SessionId::parse("0190c3de-0000-7000-8000-0000000000cc").value();
  // Copied out before the state is moved into the index, because the segment info and the expected
  // store key below need it.
  const auto session_id = state.session_id;
  auto store = std::make_shared<ovist_engine::store::FolderSegmentStore>(dir.path());
  auto index = ovist_engine::index::SegmentIndex::new_shared(std::move(state), store, std::nullopt);

  // The one info serves both as the sealed segment and as the single evicted one, hence the
  // evicted size of 1.
  ovist_protocol::library::SegmentInfo info{session_id, ovist_protocol::SegmentSeq{3}, {}, {}, {}};
  auto sealed = capture_event({session::Sealed{info, {info}}}, index);
  const auto& s = std::get<CaptureEvent::SegmentSealed>(sealed.value);
  EXPECT_EQ(s.segment, info);
  EXPECT_EQ(s.evicted.size(), 1u);
  // The session event carries no path. It has to come from the index handed to capture_event,
  // which holds this same folder store.
  EXPECT_EQ(s.path, store->path(ovist_engine::SegmentKey{session_id, ovist_protocol::SegmentSeq{3}}));

  const auto lost = capture_event({session::SegmentLost{ovist_capture::Build{"no muxer"}}}, index);
  // Fatal, since lost_detail would otherwise ask the variant for an alternative it does not hold.
  ASSERT_EQ(lost.value.index(), 3u);
  // The text is built in layers: the lost segment's prefix, then the Build error's own prefix,
  // then its message. The event is a Problem at index 3, not the Failed at index 1 used for a
  // session that failed.
  EXPECT_EQ(lost_detail(lost, 3), "a segment was lost: building the capture pipeline: no muxer");

  const auto failed = capture_event({session::Failed{ovist_capture::Pipeline{"/ximagesrc0", "boom", std::nullopt}}}, index);
  ASSERT_EQ(failed.value.index(), 1u);
  // A Pipeline error reads as element, colon, message. The empty third field adds nothing, and
  // Failed puts no prefix in front.
  EXPECT_EQ(lost_detail(failed, 1), "/ximagesrc0: boom");

  const auto window = capture_event({session::SurfaceLost{ovist_capture::pipeline::SurfaceKind::Window}}, index);
  EXPECT_EQ(std::get<CaptureEvent::SourceLost>(window.value).source, CaptureSurface::window);
  const auto display = capture_event({session::SurfaceLost{ovist_capture::pipeline::SurfaceKind::Display}}, index);
  EXPECT_EQ(std::get<CaptureEvent::SourceLost>(display.value).source, CaptureSurface::display);

  status::Problem dropped{status::ProblemKinds::AudioSamplesDropped{}};
  const auto problem = capture_event({session::Problem{dropped}}, index);
  // A problem the session already states in protocol form passes through unchanged.
  EXPECT_EQ(std::get<CaptureEvent::Problem>(problem.value).problem, dropped);
}

TEST(GstCaptureConfig, TheRequestFillsTheSessionConfigurationWithTheCursorShown) {
  CaptureConfig request;
  request.height = 720;
  request.fps = 30;
  request.codec = ovist_protocol::settings::VideoCodec::hevc;
  request.segment = ovist_protocol::MediaTime{2'000'000};
  // The 77 given here is what the game audio track must match as a process id further down.
  request.target = {CaptureTarget::Window{77, false}};
  ovist_protocol::settings::AudioTrackSettings game;
  game.id = ovist_protocol::AudioTrackId{"game"};
  game.source = ovist_protocol::settings::AudioTrackSource::Game{};
  request.audio_tracks = {game};
  request.frame_request = FrameRequest{.fps = 2, .max_height = 360};

  // The video source is passed beside the request and not derived from it, so the window string
  // and the target's number are independent.
  const auto config = capture_config(request, session::Window{"12345"});
  EXPECT_TRUE(std::holds_alternative<session::Window>(config.source));
  EXPECT_TRUE(config.show_cursor);
  EXPECT_EQ(config.max_height, 720u);
  EXPECT_EQ(config.fps, 30u);
  EXPECT_EQ(config.codec, ovist_protocol::settings::VideoCodec::hevc);
  EXPECT_EQ(config.segment_length.value, 2'000'000);
  ASSERT_EQ(config.tracks.size(), 1u);
  // The game track follows the game's process.
  EXPECT_EQ(config.tracks[0].source,
            ovist_capture::audio::CaptureAudioSource{
                ovist_capture::audio::CaptureAudioSource::Apps{{{ovist_capture::audio::ProcessMatch::Pid{77}}}}});
  // Having a frame request is what turns the tap on; its fps and height are then carried over.
  EXPECT_TRUE(config.frame_tap);
  EXPECT_EQ(config.frame_tap_fps, 2.0F);
  EXPECT_EQ(config.frame_tap_height, 360u);
  EXPECT_FALSE(config.level_callback);

  // Without a frame request the tap stays off, and setting levels turns the level callback on: the
  // reverse of the first request.
  CaptureConfig plain;
  plain.levels = levels::broadcast();
  const auto without_tap = capture_config(plain, session::PrimaryMonitor{});
  EXPECT_FALSE(without_tap.frame_tap);
  EXPECT_TRUE(without_tap.level_callback);
}

}  // namespace
}  // namespace ovist_recorder::media::gst
