// A GStreamer-made MP4 clip served through the relay: the GStreamer backend cuts it at its key
// frames, the pieces reach the stand-in's storage, and ffprobe reads every stored piece as an
// MP4 of the length its plan names.
#include <gtest/gtest.h>

#include "gst_footage.h"
#include "gst_jobs_only.h"
#include "playback_support.h"

namespace ovist_recorder::testing {
namespace {

using ovist_protocol::PlaybackId;

class GstPlayback : public PlaybackTest {
 protected:
  void SetUp() override {
    PlaybackTest::SetUp();
    make_handle(true);
  }
  // A 14 s H.264 and AAC clip with a key frame every second.
  bool record_clip_file(const std::filesystem::path& file) {
    std::filesystem::create_directories(file.parent_path());
    const auto line = fmt::format(
        "timeout 60 gst-launch-1.0 -q videotestsrc num-buffers=420 ! video/x-raw,width=320,height=240,framerate=30/1 ! "
        "x264enc key-int-max=30 bframes=0 speed-preset=ultrafast ! h264parse ! mp4mux name=mux ! filesink location='{}' "
        "audiotestsrc num-buffers=657 samplesperbuffer=1024 wave=silence ! audio/x-raw,rate=48000,channels=2 ! "
        "audioconvert ! avenc_aac ! aacparse ! mux. >/dev/null 2>&1 </dev/null",
        file.string());
    return std::system(line.c_str()) == 0 && std::filesystem::exists(file);
  }
};

TEST_F(GstPlayback, AClipCutByTheGStreamerBackendIsRelayedAsPiecesThatAreEachAnMp4) {
  auto clip = make_clip(add_session());
  clip.range = pl::MediaRange{sec(30), sec(44)};
  ok(library::clips::insert_clip(lib(), clip));
  const auto file = data_dir() / "clips" / "clip.mp4";
  ASSERT_TRUE(record_clip_file(file)) << "gst-launch-1.0 did not make the clip";
  ok(library::clips::set_clip_file(lib(), clip.id, file));
  auto backend = std::make_shared<media::gst::GstBackend>(media::gst::GstFacts{}, std::make_shared<JobsOnly>(),
                                                          rt_.blocking());

  const auto id = PlaybackId::generate();
  const auto plan = plan_of(serve(id, clip_source(clip.id), std::nullopt, backend));
  ASSERT_GE(plan.pieces.size(), 2u);
  ASSERT_TRUE(ended(id));
  EXPECT_EQ(plan.pieces.front().start, sec(30));
  EXPECT_GE(plan.pieces.front().end.value - plan.pieces.front().start.value, 2'000'000);
  for (std::size_t i = 0; i < plan.pieces.size(); ++i) {
    const auto& p = plan.pieces[i];
    SCOPED_TRACE(p.seq);
    if (i > 0) {
      EXPECT_EQ(p.start, plan.pieces[i - 1].end);
    }
    if (i > 0 && i + 1 < plan.pieces.size()) {
      EXPECT_GE(p.end.value - p.start.value, 8'000'000);
    }
    const auto stored = cloud_.object(piece_target(id, p.seq));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->sha256, p.sha256);
    EXPECT_EQ(stored->bytes.size(), p.bytes);
    const auto copy = data_dir() / fmt::format("stored-{}.mp4", p.seq);
    write_file(copy, stored->bytes);
    const auto probe = [&](const std::string& entries) {
      return run("ffprobe -v error -show_entries " + entries + " -of csv=p=0 '" + copy.string() + "'");
    };
    EXPECT_NE(probe("format=format_name").find("mp4"), std::string::npos);
    EXPECT_EQ(probe("stream=codec_name"), "h264\naac\n");
    EXPECT_NEAR(std::stod(probe("format=duration")), static_cast<double>(p.end.value - p.start.value) / 1e6, 0.2);
  }
  EXPECT_GE(plan.pieces.back().end.value, sec(43.5).value);
  // Single plans for pieces this small: their completions carry no multipart member.
  for (const auto& r : cloud_.requests(kComplete)) EXPECT_EQ(r.body.find("multipart"), std::string::npos) << r.body;
  EXPECT_TRUE(cloud_.requests(kFail).empty());
}

}  // namespace
}  // namespace ovist_recorder::testing
