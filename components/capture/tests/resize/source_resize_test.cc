// A game window that changes size while it records: detected while still tiled at 640x1040, it
// goes fullscreen. From the change on the segments have the new size (the size rule applied to
// it), every segment plays, the footage runs on without a gap, the picture fills the frame, and a
// clip cut across the change plays whole. On a screen of 1920x1080 of its own.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>
#include <sstream>
#include <thread>

#include "capture/encoder/context.h"
#include "capture/session/session.h"
#include "engine/cut.h"
#include "engine/mp4/read.h"
#include "runtime/runtime.h"
#include "session_fixtures.h"
#include "support/desktop.h"

namespace ovist_capture::session {
namespace {

using namespace std::chrono_literals;
using ovist_capture::testing::ffprobe;
using ovist_capture::testing::run_command;
using ovist_capture::testing::TempDir;
using ovist_capture::testing::TestWindow;
using ovist_engine::store::FolderSegmentStore;
using ovist_protocol::MediaTime;
using ovist_protocol::library::SegmentInfo;
namespace settings = ovist_protocol::settings;

// Read by the desktop wrapper when the binary starts itself on its desktop.
[[maybe_unused]] const bool kScreen = setenv("HALVANE_SCREEN", "1920x1080x24", 0) == 0;

constexpr std::uint32_t kFps = 10;

std::unique_ptr<encoder::CaptureContext> x264_context() {
  ovist_capture::testing::init_gstreamer();
  encoder::EncoderProbes probes{[](const encoder::EncoderCandidate& c) { return std::string_view(c.element) == "x264enc"; },
                                [](const encoder::EncoderCandidate&) { return false; }};
  return std::make_unique<encoder::CaptureContext>(false, std::move(probes));
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    if (!l.empty()) out.push_back(l);
  return out;
}

// "WxH" of every decoded video frame, in order.
std::vector<std::string> frame_sizes(const std::filesystem::path& file) {
  std::vector<std::string> out;
  for (const auto& line : lines_of(ffprobe(file, {"-select_streams", "v", "-show_entries", "frame=width,height", "-of",
                                                "compact=p=0:nk=1:s=x"})))
    out.push_back(line.substr(0, line.find("x", line.find("x") + 1)));  // without side data
  return out;
}

// The video packets the file holds: each must decode to a frame.
std::size_t video_packets(const std::filesystem::path& file) {
  return std::size_t(std::atol(
      ffprobe(file, {"-select_streams", "v", "-count_packets", "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0"})
          .c_str()));
}

// The sample entries of the video track: one for each picture size the file holds.
std::size_t video_entries(const std::filesystem::path& file) {
  auto movie = ovist_engine::mp4::read_file(ovist_engine::mp4::FileSource(file));
  EXPECT_TRUE(movie) << file;
  if (!movie) return 0;
  for (const auto& t : movie->tracks)
    if (t.header.kind == ovist_engine::mp4::HandlerKind::Video) return t.entries.size();
  return 0;
}

// Decodes the whole file; the errors ffmpeg wrote, empty when none.
std::string decode_errors(const std::filesystem::path& file) {
  auto r = run_command({"ffmpeg", "-v", "error", "-i", file.string(), "-f", "null", "-"}, 60s);
  if (r.status != 0 && r.err.empty()) return fmt::format("ffmpeg ended with {}", r.status);
  return r.err;
}

// Every decoded frame as 16x9 averaged blocks of grey (0 black, 255 white), in order: a white
// window letterboxed into the frame shows black bars, a picture that fills the frame none.
std::vector<std::string> frame_blocks(const std::filesystem::path& file) {
  auto r = run_command({"ffmpeg", "-v", "error", "-i", file.string(), "-vf", "scale=16:9:flags=area,format=gray",
                        "-f", "rawvideo", "-"}, 60s);
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> out;
  for (std::size_t at = 0; at + 144 <= r.out.size(); at += 144) out.push_back(r.out.substr(at, 144));
  return out;
}

// How many of the frames have a dark block (a bar, or anything but the white window).
std::size_t letterboxed(const std::vector<std::string>& frames) {
  return std::count_if(frames.begin(), frames.end(), [](const std::string& blocks) {
    return std::any_of(blocks.begin(), blocks.end(), [](char c) { return static_cast<unsigned char>(c) < 200; });
  });
}

// Seconds of a stream ("video" or "audio") as the container gives them.
double stream_seconds(const std::filesystem::path& file, const char* kind) {
  auto out = ffprobe(file, {"-select_streams", kind[0] == 'v' ? "v" : "a", "-show_entries", "stream=duration", "-of",
                          "csv=p=0"});
  return std::atof(out.c_str());
}

// A frame of the frame tap: its size, and whether some 16x9th of it is dark.
struct TapFrame {
  std::string size;
  bool letterboxed = false;
};

TapFrame tap_frame(const frames::CapturedFrame& frame) {
  const std::uint32_t w = frame.width, h = frame.height;
  bool dark = false;
  for (std::uint32_t by = 0; by < 9 && !dark; ++by) {
    for (std::uint32_t bx = 0; bx < 16 && !dark; ++bx) {
      std::uint64_t sum = 0, count = 0;
      for (std::uint32_t y = by * h / 9; y < (by + 1) * h / 9; ++y)
        for (std::uint32_t x = bx * w / 16; x < (bx + 1) * w / 16; ++x, ++count) {
          const auto* p = &frame.pixels[(std::size_t(y) * w + x) * 4];
          sum += (p[0] + p[1] + p[2]) / 3;
        }
      dark = count > 0 && sum / count < 200;
    }
  }
  return TapFrame{fmt::format("{}x{}", w, h), dark};
}

struct Recorded {
  std::vector<SegmentInfo> sealed;
  std::uint32_t sealed_count = 0;
  bool eos = false;
  std::vector<TapFrame> tap_before;  // the frame tap's pictures before the change
  std::vector<TapFrame> tap_after;   // and from the change on
};

// Records the window: a few seconds as it is, then `change`, then a few seconds more.
Recorded record_through(const std::shared_ptr<ovist_engine::index::SegmentIndex>& index, const TestWindow& window,
                        const std::function<void()>& change) {
  auto context = x264_context();
  CaptureConfig config;
  config.source = Window{std::to_string(window.xid())};
  config.fps = kFps;
  config.encoder = settings::EncoderPreference::cpu;
  config.segments = index;
  config.segment_length = MediaTime{2'000'000};
  audio::CaptureAudioTrack game;
  game.source = audio::CaptureAudioSource{audio::CaptureAudioSource::Output{}};
  game.id = "game";
  game.name = "Game";
  config.tracks = {game};
  config.frame_tap = true;
  config.frame_tap_fps = 5;
  config.frame_tap_height = 360;
  auto session = start(*context, std::move(config));
  EXPECT_TRUE(session) << (session ? "" : session.error().display());
  if (!session) return {};
  auto frames = session->take_frames();
  EXPECT_TRUE(frames);
  Recorded out;
  bool changed = false;
  auto take_events = [&] {
    while (frames) {
      auto frame = frames->try_recv();
      if (!frame) break;
      (changed ? out.tap_after : out.tap_before).push_back(tap_frame(*frame));
    }
    while (auto e = session->events().try_recv()) {
      if (const auto* s = std::get_if<Sealed>(&e->value)) out.sealed.push_back(s->segment);
      EXPECT_FALSE(e->is<SegmentLost>() || e->is<Failed>() || e->is<SurfaceLost>()) << e->value.index();
    }
  };
  auto collect_until = [&](std::size_t sealed, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (take_events(); out.sealed.size() < sealed && std::chrono::steady_clock::now() < until; take_events())
      std::this_thread::sleep_for(20ms);
  };
  collect_until(1, 15s);
  std::this_thread::sleep_for(700ms);  // the change falls inside a segment, not on its boundary
  take_events();
  change();
  changed = true;
  // A segment is sealed once the muxer has seen the keyframe after it: the one before the change,
  // the one the change closes, then one at the new size.
  collect_until(out.sealed.size() + 3, 20s);
  ovist_runtime::Runtime rt(ovist_runtime::RuntimeOptions{.worker_threads = 2, .blocking_threads = 1});
  auto outcome = rt.block_on(session->finish());
  EXPECT_TRUE(outcome) << (outcome ? "" : outcome.error().display());
  while (auto e = session->events().try_recv())
    if (const auto* s = std::get_if<Sealed>(&e->value)) out.sealed.push_back(s->segment);
  if (outcome) {
    out.sealed_count = outcome->sealed;
    out.eos = outcome->eos;
  }
  return out;
}

TEST(SourceResize, WindowThatGoesFullscreenIsRecordedAtItsNewSize) {
  ASSERT_TRUE(ovist_capture::testing::on_test_desktop());
  TempDir dir;
  auto store = std::make_shared<FolderSegmentStore>(dir.path());
  auto index = ovist_capture::testing::index_at(store, 1);
  auto window = TestWindow::open({.width = 640, .height = 1040, .fixed_size = true});
  auto recorded = record_through(index, window, [&] { window.command("fullscreen"); });
  EXPECT_TRUE(recorded.eos);
  const auto& sealed = recorded.sealed;
  ASSERT_GE(sealed.size(), 3u);
  EXPECT_EQ(recorded.sealed_count, sealed.size());
  auto path = [&](const SegmentInfo& s) { return store->path(ovist_engine::SegmentKey{s.session_id, s.seq}); };

  // Each segment holds one size: the window's before the change, the screen's from it on.
  std::optional<std::size_t> first_full;
  for (std::size_t i = 0; i < sealed.size(); ++i) {
    SCOPED_TRACE(fmt::format("segment {}", sealed[i].seq.value));
    const auto file = path(sealed[i]);
    auto sizes = frame_sizes(file);
    ASSERT_FALSE(sizes.empty());
    EXPECT_EQ(std::count(sizes.begin(), sizes.end(), sizes.front()), long(sizes.size()));
    EXPECT_EQ(video_entries(file), 1u);
    EXPECT_EQ(sizes.size(), video_packets(file));
    if (!first_full && sizes.front() == "1920x1080") first_full = i;
    EXPECT_EQ(sizes.front(), first_full ? "1920x1080" : "640x1040");
    EXPECT_EQ(decode_errors(file), "");
    // Every frame shows the window alone, filling the picture.
    auto blocks = frame_blocks(file);
    EXPECT_EQ(blocks.size(), sizes.size());
    EXPECT_EQ(letterboxed(blocks), 0u);
    // Sound all along the picture.
    EXPECT_NEAR(stream_seconds(file, "audio"), stream_seconds(file, "video"), 0.15);
    EXPECT_NEAR(double(sizes.size()), double(sealed[i].duration.value) * kFps / 1e6, 1.5);
  }
  ASSERT_TRUE(first_full);
  EXPECT_GT(*first_full, 0u);
  EXPECT_LT(*first_full + 1, sealed.size()) << [&] {  // recording went on at the new size
    std::string text;
    for (const auto& s : sealed) text += fmt::format(" {}@{}+{}", s.seq.value, s.start.value, s.duration.value);
    return text;
  }();

  // Nothing is lost at the change: each segment starts where the one before ended.
  for (std::size_t i = 1; i < sealed.size(); ++i) {
    EXPECT_EQ(sealed[i].seq.value, sealed[i - 1].seq.value + 1);
    EXPECT_NEAR(double(sealed[i].start.value), double(sealed[i - 1].start.value + sealed[i - 1].duration.value),
                1e6 / kFps)
        << "segment " << sealed[i].seq.value;
  }

  // The frame tap's pictures follow too (the vision event sources look at them).
  ASSERT_FALSE(recorded.tap_before.empty());
  ASSERT_FALSE(recorded.tap_after.empty());
  for (const auto& f : recorded.tap_before) EXPECT_EQ(f.size, "220x360");
  EXPECT_EQ(recorded.tap_after.back().size, "640x360");
  for (const auto& f : recorded.tap_before) EXPECT_FALSE(f.letterboxed);
  EXPECT_FALSE(recorded.tap_after.back().letterboxed);

  // A clip from a second before the change to a second after it plays whole.
  const auto change = sealed[*first_full].start;
  std::vector<SegmentInfo> covering(sealed.begin() + long(*first_full) - 1, sealed.begin() + long(*first_full) + 1);
  const auto clip = dir / "across.mp4";
  auto cut = ovist_engine::cut::cut(store, covering, MediaTime{change.value - 1'000'000},
                                    MediaTime{change.value + 1'000'000}, ovist_engine::cut::CutPrecision::keyframe,
                                    clip, nullptr, nullptr);
  ASSERT_TRUE(cut) << cut.error().display();
  EXPECT_EQ(decode_errors(clip), "");
  EXPECT_EQ(video_entries(clip), 2u);  // one file holds both sizes, each frame under its own
  auto sizes = frame_sizes(clip);
  EXPECT_EQ(sizes.size(), video_packets(clip));
  ASSERT_FALSE(sizes.empty());
  EXPECT_EQ(sizes.front(), "640x1040");
  EXPECT_EQ(sizes.back(), "1920x1080");
  EXPECT_NEAR(double(sizes.size()), double(cut->end.value - cut->start.value) * kFps / 1e6, 1.5);
  EXPECT_EQ(letterboxed(frame_blocks(clip)), 0u);
}

}  // namespace
}  // namespace ovist_capture::session
