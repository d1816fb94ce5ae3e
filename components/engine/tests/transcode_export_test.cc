/*
 * Tests the export from its arithmetic up to finished files. The plan tests cover which ranges
 * remain, how mutes move into a piece and what size and bitrate a preset gives; the encoder tests
 * cover the order of preference. The others export fixture media, probe the result and compare the
 * names in the folder, so that leftovers of the work show up. File operations that fail on request
 * check in which order bytes are written, synced and named.
 */
#include "engine/transcode/export.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <set>

#include "engine/transcode/export_mp4.h"
#include "engine/transcode/gif.h"
#include "fixtures.h"
#include "support/faulty_file_ops.h"
#include "temp_dir.h"
#include "transcode_fixtures.h"

namespace ovist_engine::transcode::exports {
namespace {

using ovist_protocol::jobs::ExportPresetKinds;
using testing::LogCapture;
using testing::probe_streams;
using testing::StreamInfo;
using testing::TempDir;
using testing::transcode_fixtures;

// Times are in microseconds, so 1'000'000 is one second.
MediaRange range(std::int64_t start, std::int64_t end) { return {MediaTime{start}, MediaTime{end}}; }

// A source of 30 s with one audio track; the defaults are those of a plain 30 fps H.264 recording
// at 8000 kbps.
ExportSourceInfo source(std::uint32_t w, std::uint32_t h, double fps = 30, std::uint32_t kbps = 8000,
                        std::optional<VideoCodec> codec = VideoCodec::h264) {
  ExportSourceInfo s;
  s.width = w;
  s.height = h;
  s.fps = fps;
  s.kbps = kbps;
  s.codec = codec;
  s.duration = MediaTime{30'000'000};
  s.audio_tracks = 1;
  return s;
}

// Lists subfolders as well as files, so a working folder left behind would be seen like a leftover
// part file.
std::set<std::string> names_in(const std::filesystem::path& dir) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// The result points into the vector passed in, so the caller must keep that vector in a variable
// while using it. Null means that there is no such stream.
const StreamInfo* stream_of(const std::vector<StreamInfo>& streams, const std::string& type) {
  for (const auto& s : streams) {
    if (s.codec_type == type) return &s;
  }
  return nullptr;
}

cut::CancelFlag no_cancel() { return std::make_shared<std::atomic<bool>>(false); }

TEST(TranscodeExportPlan, RangeResolution) {
  const MediaTime d{10'000'000};
  // No ranges at all means the whole source.
  auto whole = resolve_ranges({}, d);
  ASSERT_TRUE(whole);
  EXPECT_TRUE(whole->whole);
  EXPECT_EQ(whole->ranges, (std::vector<MediaRange>{range(0, 10'000'000)}));

  // Clipping comes before the test for "whole": -5..12 s becomes 0..10 s, which covers the source,
  // so the export counts as whole and can use the paths for that.
  const std::vector<MediaRange> exact{range(-5, 12'000'000)};
  auto clipped = resolve_ranges(exact, d);
  EXPECT_TRUE(clipped->whole);
  // The first range is cut at the end, 10 s; the second starts past it and is dropped.
  const std::vector<MediaRange> partly{range(9'000'000, 11'000'000), range(20'000'000, 30'000'000)};
  auto part = resolve_ranges(partly, d);
  EXPECT_FALSE(part->whole);
  EXPECT_EQ(part->ranges, (std::vector<MediaRange>{range(9'000'000, 10'000'000)}));
  const std::vector<MediaRange> two{range(0, 1), range(2, 3)};
  EXPECT_FALSE(resolve_ranges(two, d)->whole);

  // Three ways to be left with nothing: a start past the end, an end at 0, and an empty range.
  // Together they are an error and not an export of the whole source, which an empty list would
  // ask for.
  const std::vector<MediaRange> outside{range(11'000'000, 12'000'000), range(-3, 0), range(5, 5)};
  EXPECT_EQ(resolve_ranges(outside, d).error().display(), "export ranges are outside the clip");
  EXPECT_EQ(resolve_ranges({}, MediaTime{0}).error().display(), "source is empty");
}

TEST(TranscodeExportPlan, MutesMoveIntoThePiece) {
  // The piece is 2..5 s. The mutes at 0..2 and 1..1.5 are over by then, 2.5..4 moves to 0.5..2,
  // and 6..7 comes after the piece. The track number 3 and the gain 0.5 stay as they were.
  const std::vector<SelectedTrack> mixes{
      {{range(0, 2'000'000), range(1'000'000, 1'500'000), range(2'500'000, 4'000'000), range(6'000'000, 7'000'000)},
       3,
       0.5F}};
  const auto moved = clip_ranges(mixes, range(2'000'000, 5'000'000));
  ASSERT_EQ(moved.size(), 1U);
  // One ending where the piece starts is dropped; one starting before is cut to 0.
  EXPECT_EQ(moved[0], (SelectedTrack{{range(500'000, 2'000'000)}, 3, 0.5F}));
  // 1..3 s reaches into the piece from before it, so what is left starts at 0 and lasts 1 s.
  const auto again = clip_ranges(std::vector<SelectedTrack>{{{range(1'000'000, 3'000'000)}, 0, 1.0F}},
                                 range(2'000'000, 5'000'000));
  EXPECT_EQ(again[0].mutes, (std::vector<MediaRange>{range(0, 1'000'000)}));
  const std::vector<MediaRange> ranges{range(-5, 5), range(8, 20), range(30, 40)};
  EXPECT_EQ(bound_ranges(ranges, MediaTime{10}), (std::vector<MediaRange>{range(0, 5), range(8, 10)}));
  // The suffix goes after the full name and does not replace the extension.
  EXPECT_EQ(sibling_path("/a/b/clip.mp4", ".part"), std::filesystem::path("/a/b/clip.mp4.part"));
}

TEST(TranscodeExportPlan, PresetSettings) {
  // HEVC gets 65% of the source's rate, 10,000 to 6500, with a peak of 1.5 times that. 59.94 is
  // rounded to 60 fps, and the group of 120 frames is 2 s.
  auto hevc = full_quality_settings(source(1920, 1080, 59.94, 10'000), VideoCodec::hevc);
  EXPECT_EQ(hevc.rate.target_kbps, 6500U);
  EXPECT_EQ(hevc.rate.max_kbps, 9750U);
  EXPECT_EQ(hevc.fps, 60U);
  EXPECT_EQ(hevc.rate.gop, 120U);
  // 65% of 2000 would be 1300; a lower bound lifts a poor source to 2600.
  EXPECT_EQ(full_quality_settings(source(1920, 1080, 30, 2'000), VideoCodec::hevc).rate.target_kbps, 2600U);
  // The frame rate is capped at 240, and the odd width 1921 goes down to the even 1920.
  EXPECT_EQ(full_quality_settings(source(1921, 1081, 500), VideoCodec::h264).fps, 240U);
  EXPECT_EQ(full_quality_settings(source(1921, 1081), VideoCodec::h264).width, 1920U);

  // Nine sixteenths of 1080 is 607.5, taken down to the even 606. The other 1314 columns are split
  // into 657 on each side.
  auto v = vertical_settings(source(1920, 1080, 60));
  ASSERT_TRUE(v.crop);
  EXPECT_EQ(*v.crop, (Crop{657, 657}));
  EXPECT_EQ(v.width, 606U);
  EXPECT_EQ(v.height, 1080U);
  EXPECT_EQ(v.fps, 60U);
  EXPECT_EQ(v.rate.target_kbps, 12000U);
  EXPECT_EQ(v.codec, VideoCodec::h264);
  // The sum is checked rather than each side: 2560 - 810 = 1750 columns go. 144 fps comes down to
  // 60.
  auto q = vertical_settings(source(2560, 1440, 144));
  EXPECT_EQ(q.crop->left + q.crop->right, 2560U - 810U);
  EXPECT_EQ(q.width, 810U);
  EXPECT_EQ(q.height, 1440U);
  EXPECT_EQ(q.fps, 60U);
  EXPECT_EQ(vertical_settings(source(1920, 1080, 24)).rate.target_kbps, 6000U);
}

TEST(TranscodeExportPlan, DiscordLadder) {
  // 8 MB are 64,000,000 bits, or 2133 kbps over 30 s. 96% of that is 2048, the rest being room for
  // the container; less 128 for audio, 1920 are left for the picture.
  auto b = discord_budget(MediaTime{30'000'000}, 8, true);
  EXPECT_EQ(b.target_bytes, 8'000'000U);
  EXPECT_EQ(b.audio_kbps, 128U);
  EXPECT_EQ(b.video_kbps, 1920U);
  auto first = discord_settings(source(1920, 1080, 60), b.video_kbps);
  EXPECT_EQ(first.width, 1280U);
  EXPECT_EQ(first.height, 720U);
  EXPECT_EQ(first.fps, 30U);
  EXPECT_EQ(first.rate.target_kbps, 1920U);
  // Peak and target are equal and the rate is constant, because a peak above the target could push
  // the file over its limit.
  EXPECT_EQ(first.rate.max_kbps, 1920U);
  EXPECT_FALSE(first.rate.variable_bitrate);
  EXPECT_EQ(discord_budget(MediaTime{30'000'000}, 8, false).video_kbps, 2048U);
  // Over 600 s the whole file has about 107 kbps, less than the audio alone asks for.
  EXPECT_LT(discord_budget(MediaTime{600'000'000}, 8, true).video_kbps, 150U);

  struct Rung {
    std::uint32_t kbps, height, fps;
  };
  // The pairs lie on either side of each step: 5000 kbps still gives 1080p60 and 4999 gives
  // 720p60. Frame rate is given up before size at 2499, size at 1199 and 599.
  for (const auto& r : std::vector<Rung>{{5000, 1080, 60}, {4999, 720, 60}, {2500, 720, 60}, {2499, 720, 30},
                                         {1200, 720, 30}, {1199, 480, 30}, {600, 480, 30}, {599, 360, 30},
                                         {150, 360, 30}}) {
    auto s = discord_settings(source(1920, 1080, 60), r.kbps);
    EXPECT_EQ(s.height, r.height) << r.kbps;
    EXPECT_EQ(s.fps, r.fps) << r.kbps;
  }
  // A source smaller than its rung keeps its height: 240 lines are not enlarged to 720.
  EXPECT_EQ(discord_settings(source(320, 240, 10), 1920).height, 240U);
  // The old rate is scaled by target over actual size, 0.8, and by a margin of 0.93: 1920 becomes
  // 1428.
  EXPECT_EQ(discord_retry_kbps(1920, 8'000'000, 10'000'000), static_cast<std::uint32_t>(1920 * 0.8 * 0.93));
}

TEST(TranscodeExportPlan, GifShapeAndDelays) {
  // The height follows from the width: 320 × 1080 / 1920 = 180. The lines below give the bounds: a
  // width of at least 16 and at most the source's, and 1 to 50 fps.
  EXPECT_EQ(gif_shape(source(1920, 1080), 10, 320), (GifShape{320, 180, 10}));
  EXPECT_EQ(gif_shape(source(1920, 1080), 0, 8).width, 16U);
  EXPECT_EQ(gif_shape(source(1920, 1080), 0, 8).fps, 1U);
  EXPECT_EQ(gif_shape(source(1920, 1080), 120, 320).fps, 50U);
  EXPECT_EQ(gif_shape(source(320, 240), 10, 4000).width, 320U);
  // A GIF delay is a whole number of hundredths. Seven delays of 14 make 98, so at 7 fps some have
  // to be longer for a second of pictures to last 100; otherwise the animation would drift.
  for (std::uint32_t fps : {1U, 7U, 10U, 30U, 50U}) {
    unsigned total = 0;
    for (std::uint64_t i = 0; i < fps; ++i) total += frame_delay(i, fps);
    EXPECT_EQ(total, 100U) << fps;
  }
  EXPECT_EQ(frame_delay(0, 10), 10);
}

TEST(TranscodeExportAudio, StreamIndexFromTheStreamId) {
  // The index is the position of the track id in `track_ids`: "/003" is track 3, at position 1. An
  // id that is missing, not a number or of an unknown track gets `seen`, here 5, so no stream is
  // mistaken for a listed one.
  AudioBranch branch;
  branch.track_ids = {2, 3};
  branch.seen = 5;
  struct Case {
    const char* id;
    std::uint32_t index;
  };
  for (const auto& c : std::vector<Case>{{"4f2a/002", 0}, {"4f2a/003", 1}, {"x/+003", 1}, {"003", 1},
                                         {"4f2a/004", 5}, {"4f2a/abc", 5}, {"4f2a/", 5}, {nullptr, 5}}) {
    EXPECT_EQ(audio_stream_index(branch, c.id), c.index) << (c.id ? c.id : "none");
  }
}

TEST(TranscodeExportEncoders, ProbedInOrder) {
  ASSERT_TRUE(init());
  std::vector<std::string> h264;
  // These are the rows of the table in order of preference, whether or not the machine has them.
  // Which of them works is settled in choose_encoder.
  for (const auto& c : export_encoders(VideoCodec::h264)) h264.emplace_back(c.element);
  EXPECT_EQ(h264, (std::vector<std::string>{"nvautogpuh264enc", "nvh264enc", "vah264enc", "x264enc", "openh264enc"}));
  // This machine has no VA-API device: the software encoders, as before the VA-API rows.
  EXPECT_EQ(std::string(choose_encoder(VideoCodec::h264, export_encoders(VideoCodec::h264))->element), "x264enc");
  EXPECT_EQ(std::string(choose_encoder(VideoCodec::hevc, export_encoders(VideoCodec::hevc))->element), "x265enc");
  EXPECT_EQ(choose_encoder(VideoCodec::av1, export_encoders(VideoCodec::av1)).error().display(),
            "no working AV1 encoder on this machine");
}

// Which encoder an export takes for the encoders a machine has working.
TEST(TranscodeExportEncoders, AGpuEncoderComesBeforeSoftwareAndNvencBeforeVaApi) {
  // `working` plays the part of the machine, so the order can be checked without any graphics
  // card.
  struct Row {
    VideoCodec codec;
    std::vector<std::string> working;
    std::string chosen;  // empty: no encoder
  };
  // The lists also contain encoders for other codecs: with vah265enc and openh264enc working,
  // H.264 must take the second. AV1 with nothing but VA-API encoders for H.264 and HEVC ends in an
  // error.
  const std::vector<Row> rows{
      {VideoCodec::h264, {"vah264enc", "x264enc", "openh264enc"}, "vah264enc"},
      {VideoCodec::h264, {"nvh264enc", "vah264enc", "x264enc"}, "nvh264enc"},
      {VideoCodec::h264, {"x264enc", "openh264enc"}, "x264enc"},
      {VideoCodec::h264, {"vah265enc", "openh264enc"}, "openh264enc"},
      {VideoCodec::hevc, {"vah265enc", "x265enc"}, "vah265enc"},
      {VideoCodec::hevc, {"nvautogpuh265enc", "vah265enc"}, "nvautogpuh265enc"},
      {VideoCodec::hevc, {"vah264enc", "x265enc"}, "x265enc"},
      {VideoCodec::av1, {"vah264enc", "vah265enc", "svtav1enc"}, "svtav1enc"},
      {VideoCodec::av1, {"vah264enc", "vah265enc"}, ""},
  };
  for (const auto& row : rows) {
    auto works = [&](const EncoderCandidate& c) {
      return std::find(row.working.begin(), row.working.end(), c.element) != row.working.end();
    };
    auto chosen = choose_encoder(row.codec, export_encoders(row.codec), works);
    if (row.chosen.empty()) {
      ASSERT_FALSE(chosen) << chosen->element;
      EXPECT_EQ(chosen.error().display(), "no working AV1 encoder on this machine");
      continue;
    }
    ASSERT_TRUE(chosen) << row.chosen;
    EXPECT_EQ(std::string(chosen->element), row.chosen);
  }
}

TEST(TranscodeExport, FullQualityInTheOwnCodecIsAStreamCopy) {
  const auto& f = transcode_fixtures();
  TempDir dir;
  LogCapture log;
  const auto out = dir / "copy.mp4";
  auto r = export_clip(f.hd, {}, ExportPresetKinds::FullQuality{VideoCodec::h264}, {}, out, {}, no_cancel());
  ASSERT_TRUE(r) << error_chain_text(r.error());
  // A copy does not encode, so the missing log line is the proof. It takes the source's own codec,
  // no ranges and no mixes; mutes or gain lead to an encode, as the next test shows.
  EXPECT_FALSE(log.contains("export encode"));
  EXPECT_EQ(r->bytes, std::filesystem::file_size(out));
  EXPECT_NEAR(static_cast<double>(r->duration.value), 1e6, 50'000);
  const auto streams = probe_streams(out);
  ASSERT_NE(stream_of(streams, "video"), nullptr);
  EXPECT_EQ(stream_of(streams, "video")->codec_name, "h264");
  EXPECT_EQ(stream_of(streams, "video")->width, 1920);
  ASSERT_NE(stream_of(streams, "audio"), nullptr);
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"copy.mp4"}));
}

// The loudness between two times in seconds, at 48000 samples a second. A window that lies past
// the end gives -1, so a check for sound there fails instead of dividing by zero.
double rms(const std::vector<float>& s, double from, double to) {
  const auto a = static_cast<std::size_t>(from * 48000), b = std::min(s.size(), static_cast<std::size_t>(to * 48000));
  double sum = 0;
  for (std::size_t i = a; i < b; ++i) sum += double{s[i]} * s[i];
  return b > a ? std::sqrt(sum / static_cast<double>(b - a)) : -1;
}

TEST(TranscodeExport, MutesAndGainReencodeToOneStereoTrack) {
  const auto& f = transcode_fixtures();
  TempDir dir;
  LogCapture log;
  const auto out = dir / "mixed.mp4";
  // Both tracks muted over [0.5 s, 1.2 s); the first also at 0.9.
  const std::vector<SelectedTrack> mixes{{{range(500'000, 1'200'000)}, 0, 0.9F}, {{range(500'000, 1'200'000)}, 1, 1.0F}};
  std::vector<float> progress;
  auto r = export_clip(f.two_tracks, {}, ExportPresetKinds::FullQuality{VideoCodec::h264}, mixes, out,
                       [&](float p) { progress.push_back(p); }, no_cancel());
  ASSERT_TRUE(r) << error_chain_text(r.error());
  EXPECT_TRUE(log.contains("export encode"));
  EXPECT_TRUE(log.contains("encoder=x264enc"));
  const auto streams = probe_streams(out);
  // One video and one audio stream: the two audio tracks of the source are mixed into one.
  ASSERT_EQ(streams.size(), 2U);
  const auto* video = stream_of(streams, "video");
  const auto* audio = stream_of(streams, "audio");
  ASSERT_TRUE(video && audio);
  EXPECT_EQ(video->codec_name, "h264");
  EXPECT_EQ(video->width, 1280);
  EXPECT_EQ(video->height, 720);
  EXPECT_EQ(audio->codec_name, "aac");
  EXPECT_EQ(audio->channels, 2);
  EXPECT_EQ(audio->sample_rate, 48000);
  // The AAC chain's delay is taken out: audio starts at 0 within one frame.
  EXPECT_LE(std::abs(audio->start_time), 1024.0 / 48000 + 1e-6);
  const auto samples = testing::decode_audio(out);
  // The windows stay 50 ms or more away from the edges of the mute at 0.5 and 1.2 s, because an
  // AAC frame of 21 ms can smear sound across an edge.
  EXPECT_GT(rms(samples, 0.1, 0.45), 0.01);
  EXPECT_LT(rms(samples, 0.55, 1.15), 1e-4);
  EXPECT_GT(rms(samples, 1.3, 1.9), 0.01);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 1.0F);
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"mixed.mp4"}));
}

TEST(TranscodeExport, VerticalCropsToNineBySixteen) {
  const auto& f = transcode_fixtures();
  TempDir dir;
  const auto out = dir / "vertical.mp4";
  auto r = export_clip(f.hd, {}, ExportPresetKinds::Vertical{}, {}, out, {}, no_cancel());
  ASSERT_TRUE(r) << error_chain_text(r.error());
  const auto streams = probe_streams(out);
  const auto* video = stream_of(streams, "video");
  ASSERT_NE(video, nullptr);
  EXPECT_EQ(video->codec_name, "h264");
  EXPECT_EQ(video->width, 606);
  EXPECT_EQ(video->height, 1080);
  EXPECT_EQ(video->r_frame_rate, "30/1");
  ASSERT_NE(stream_of(streams, "audio"), nullptr);
}

TEST(TranscodeExport, DiscordFitsItsLimitOrSaysItCannot) {
  const auto& f = transcode_fixtures();
  TempDir dir;
  LogCapture log;
  const auto out = dir / "discord.mp4";
  auto r = export_clip(f.long_small, {}, ExportPresetKinds::Discord{8}, {}, out, {}, no_cancel());
  ASSERT_TRUE(r) << error_chain_text(r.error());
  EXPECT_LE(std::filesystem::file_size(out), 8'000'000U);
  // 30 s and a little AAC padding: just under the 1920 kbps of exactly 30 s, at 240p10.
  auto movie = mp4::read_file(mp4::FileSource(f.long_small));
  ASSERT_TRUE(movie);
  const auto info = probe_source(movie->tracks);
  const auto budget = discord_budget(info->duration, 8, true);
  EXPECT_NEAR(budget.video_kbps, 1920, 5);
  // The rate is computed here from the probed length and must be the one in the log. The source is
  // smaller than the rung for that rate, so it keeps its own size and frame rate.
  EXPECT_TRUE(log.contains(fmt::format("width=320 height=240 fps=10 kbps={}", budget.video_kbps)));
  EXPECT_FALSE(log.contains("export over size target"));
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"discord.mp4"}));

  const auto long_out = dir / "ten.mp4";
  // For ten minutes the budget has no room for a picture beside the audio, so the export is
  // refused and the folder still holds just the first file.
  auto ten = export_clip(f.ten_minutes, {}, ExportPresetKinds::Discord{8}, {}, long_out, {}, no_cancel());
  ASSERT_FALSE(ten);
  EXPECT_EQ(ten.error().display(), "0.0 MB does not fit 8 MB even at the lowest quality");
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"discord.mp4"}));
}

TEST(TranscodeExport, GifLoopsForEverWithoutAudio) {
  const auto& f = transcode_fixtures();
  TempDir dir;
  struct Case {
    std::vector<MediaRange> ranges;
    ExportPresetKinds::Gif preset;
    int width, height;
    std::string rate;
    long long frames;
  };
  int n = 0;
  // At 10 fps a second gives 10 pictures and half a second 5. In the last case the width 8 is
  // raised to 16 and the height of 9 goes down to the even 8; a rate of 0 becomes 1 fps, and half
  // a second still gives one picture.
  for (const auto& c : std::vector<Case>{{{}, {10, 320}, 320, 180, "10/1", 10},
                                         {{range(0, 500'000)}, {10, 320}, 320, 180, "10/1", 5},
                                         // The smallest width and no frame rate, over a range: the part is
                                         // encoded to an MP4 first, which is no picture under 16 pixels.
                                         {{range(0, 500'000)}, {0, 8}, 16, 8, "100/100", 1}}) {
    const auto out = dir / ("anim" + std::to_string(n++) + ".gif");
    auto r = export_clip(f.hd, c.ranges, c.preset, {}, out, {}, no_cancel());
    ASSERT_TRUE(r) << error_chain_text(r.error());
    const auto streams = probe_streams(out);
    ASSERT_EQ(streams.size(), 1U) << "a GIF has no audio";
    EXPECT_EQ(streams[0].codec_name, "gif");
    EXPECT_EQ(streams[0].width, c.width);
    EXPECT_EQ(streams[0].height, c.height);
    EXPECT_EQ(streams[0].r_frame_rate, c.rate);
    EXPECT_EQ(streams[0].frames, c.frames);
    const auto bytes = testing::read_bytes(out);
    // The length is given because the bytes end in zeros, at which a plain C string would stop. A
    // loop count of 0 means for ever.
    EXPECT_NE(bytes.find(std::string("NETSCAPE2.0\x03\x01\x00\x00", 15)), std::string::npos);
  }
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"anim0.gif", "anim1.gif", "anim2.gif"}));
}

TEST(TranscodeExport, PiecesAreEncodedAndJoined) {
  const auto& f = transcode_fixtures();
  TempDir dir;
  const auto out = dir / "joined.mp4";
  std::vector<float> progress;
  const std::vector<MediaRange> ranges{range(0, 500'000), range(1'000'000, 1'500'000)};
  auto r = export_clip(f.bframes, ranges, ExportPresetKinds::FullQuality{VideoCodec::hevc}, {}, out,
                       [&](float p) { progress.push_back(p); }, no_cancel());
  ASSERT_TRUE(r) << error_chain_text(r.error());
  // The length is the sum of the ranges, 0.5 s + 0.5 s, and the gap between them is not counted.
  EXPECT_EQ(r->duration.value, 1'000'000);
  const auto streams = probe_streams(out);
  const auto* video = stream_of(streams, "video");
  ASSERT_NE(video, nullptr);
  EXPECT_EQ(video->codec_name, "hevc");
  EXPECT_NEAR(testing::probe_duration_of(out), 1.0, 0.15);
  ASSERT_FALSE(progress.empty());
  // Progress is spread over the pieces and must not jump back when the next one starts. For a
  // joined export the last report stays below 1.0.
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_LE(progress.back(), 0.999F);
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"joined.mp4"}));
}

// The first picture of a file (or of the source at `at` seconds), 32×18 in grey.
std::string first_picture(const std::filesystem::path& file, std::optional<double> at = std::nullopt) {
  // -ss before -i seeks in the input, so the picture at that time is the first one out. The result
  // is 32 × 18 = 576 bytes, one for each pixel.
  return testing::run("ffmpeg -v error " + (at ? fmt::format("-ss {} ", *at) : std::string()) + "-i '" +
                      file.string() + "' -frames:v 1 -vf scale=32:18,format=gray -f rawvideo -");
}

// The mean difference per pixel, from 0 to 255. Pictures of different sizes, or empty ones from a
// failed ffmpeg, count as very far apart, so a check for likeness fails.
double picture_distance(const std::string& a, const std::string& b) {
  if (a.size() != b.size() || a.empty()) return 1e9;
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    sum += std::abs(static_cast<int>(static_cast<unsigned char>(a[i])) - static_cast<unsigned char>(b[i]));
  return sum / static_cast<double>(a.size());
}

// A range that starts long after its keyframe (keyframes every 2 s) is encoded from its own start:
// every re-encoding preset, alone and beside another range.
TEST(TranscodeExport, ARangeInsideOneGroupOfPicturesIsEncodedFromItsStart) {
  const auto& f = transcode_fixtures();
  TempDir dir;
  struct Case {
    std::string name;
    ExportPreset preset;
    std::vector<MediaRange> ranges;
    double seconds;
    long long frames;  // of the video (a GIF at its own rate)
  };
  // The ranges start 1 s after a keyframe, so decoding has to begin before the range and drop what
  // comes first. The frames show whether it did: 1 s at 30 fps is 30, with the lead-in it would be
  // 60.
  const std::vector<Case> cases{
      {"hevc", ExportPresetKinds::FullQuality{VideoCodec::hevc}, {range(5'000'000, 6'000'000)}, 1.0, 30},
      {"vertical", ExportPresetKinds::Vertical{}, {range(1'000'000, 2'000'000)}, 1.0, 30},
      {"discord", ExportPresetKinds::Discord{8}, {range(3'000'000, 4'000'000)}, 1.0, 30},
      {"gif", ExportPresetKinds::Gif{10, 160}, {range(5'000'000, 6'000'000)}, 1.0, 10},
      {"two", ExportPresetKinds::FullQuality{VideoCodec::hevc}, {range(1'000'000, 2'000'000), range(5'000'000, 5'500'000)},
       1.5, 45},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = dir / (c.name + (c.preset.is<ExportPresetKinds::Gif>() ? ".gif" : ".mp4"));
    auto r = export_clip(f.sparse_keys, c.ranges, c.preset, {}, out, {}, no_cancel());
    ASSERT_TRUE(r) << error_chain_text(r.error());
    const auto streams = probe_streams(out);
    const auto* video = stream_of(streams, "video");
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->frames, c.frames);
    EXPECT_NEAR(testing::probe_duration_of(out), c.seconds, 0.05);
    if (!c.preset.is<ExportPresetKinds::Gif>()) {
      ASSERT_NE(stream_of(streams, "audio"), nullptr);
    }
  }
  // The picture shown first is the range's, not its keyframe's.
  const auto shown = first_picture(dir / "hevc.mp4");
  // Close to the source at 5 s and clearly unlike the keyframe at 4 s. The second check makes sure
  // that the fixture's picture changes enough for the first to mean something.
  EXPECT_LT(picture_distance(shown, first_picture(f.sparse_keys, 5.0)), 1.5);
  EXPECT_GT(picture_distance(shown, first_picture(f.sparse_keys, 4.0)), 8.0);

  // A clip cut exactly to that second, exported whole, in each path that decodes its source.
  const auto clip = dir / "clip.mp4";
  // An exact cut within a group of pictures gives a clip whose own start needs the same care, even
  // when no range is asked for.
  ASSERT_TRUE(cut::cut_file(f.sparse_keys, MediaTime{0}, MediaTime{5'000'000}, MediaTime{6'000'000},
                            cut::CutPrecision::exact, clip, nullptr, nullptr));
  for (const auto& [name, preset] : std::vector<std::pair<std::string, ExportPreset>>{
           {"whole.mp4", ExportPresetKinds::FullQuality{VideoCodec::hevc}}, {"whole.gif", ExportPresetKinds::Gif{10, 160}}}) {
    SCOPED_TRACE(name);
    auto r = export_clip(clip, {}, preset, {}, dir / name, {}, no_cancel());
    ASSERT_TRUE(r) << error_chain_text(r.error());
    const auto streams = probe_streams(dir / name);
    ASSERT_NE(stream_of(streams, "video"), nullptr);
    // The file lasts as long as its audio, a little past the second.
    EXPECT_NEAR(static_cast<double>(stream_of(streams, "video")->frames), name == "whole.gif" ? 10 : 30, 1);
  }
  EXPECT_LT(picture_distance(first_picture(dir / "whole.mp4"), first_picture(f.sparse_keys, 5.0)), 1.5);
}

// A range of one frame re-encoded to HEVC gives a file of that frame, wherever the range starts
// within its frame: where the range holds a lone frame, x265 gives it a decoding time it never
// measured, after its presentation time at times, and the muxer would drop it.
TEST(TranscodeExport, ARangeOfOneFrameGivesThatFrameWhereverItStarts) {
  const auto& f = transcode_fixtures();
  TempDir dir;
  // 33,334 µs, a little more than a frame at 30 fps, so that a range of this length holds the
  // start of at least one frame wherever it begins.
  const std::int64_t frame = 1'000'000 / 30 + 1;
  // Steps of 1 ms from 0 to 33 ms take the start once across a whole frame.
  for (std::int64_t offset = 0; offset < 34'000; offset += 1'000) {
    const std::int64_t start = 5'000'000 + offset;
    SCOPED_TRACE(fmt::format("from {}", start));
    const auto out = dir / "one.mp4";
    const std::vector<MediaRange> ranges{range(start, start + frame)};
    auto r = export_clip(f.sparse_keys, ranges, ExportPresetKinds::FullQuality{VideoCodec::hevc}, {}, out, {},
                         no_cancel());
    EXPECT_TRUE(r) << error_chain_text(r.error());
    // Goes on after a failure, so that one run lists each offset that fails.
    if (!r) continue;
    const auto streams = probe_streams(out);
    const auto* video = stream_of(streams, "video");
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->codec_name, "hevc");
    // Two frames are possible: from 5.000000 s the range ends at 5.033334, just past the start of
    // the next frame.
    EXPECT_GE(video->frames, 1);
    EXPECT_NEAR(testing::probe_duration_of(out), static_cast<double>(frame) / 1e6, 0.05);
    // Removed so that the next round cannot pass on this round's file.
    std::filesystem::remove(out);
  }
}

TEST(TranscodeExport, FailuresAndCancelLeaveNothingBehind) {
  const auto& f = transcode_fixtures();
  TempDir dir;
  const auto out = dir / "out.mp4";
  // The source lasts 1 s, so this range lies wholly past its end.
  const std::vector<MediaRange> outside{range(5'000'000, 6'000'000)};
  EXPECT_EQ(export_clip(f.hd, outside, ExportPresetKinds::Vertical{}, {}, out, {}, no_cancel()).error().display(),
            "export ranges are outside the clip");
  EXPECT_EQ(export_clip(f.hd, {}, ExportPresetKinds::FullQuality{VideoCodec::av1}, {}, out, {}, no_cancel())
                .error()
                .display(),
            "no working AV1 encoder on this machine");
  EXPECT_EQ(export_clip(f.audio_only, {}, ExportPresetKinds::Vertical{}, {}, out, {}, no_cancel()).error().display(),
            "source has no video track");
  EXPECT_EQ(export_sequence({}, ExportPresetKinds::Vertical{}, out, {}, no_cancel()).error().display(),
            "nothing to export");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

  // Cancelled at the first progress report, in every kind of encode.
  struct Case {
    ExportPreset preset;
    std::vector<MediaRange> ranges;
  };
  // One encode, pieces to be joined, a GIF made from a range, and a Discord export: each has its
  // own files on the way that a cancel must remove.
  for (const auto& c : std::vector<Case>{{ExportPresetKinds::Vertical{}, {}},
                                         {ExportPresetKinds::Vertical{}, {range(0, 400'000), range(500'000, 900'000)}},
                                         {ExportPresetKinds::Gif{10, 320}, {range(0, 500'000)}},
                                         {ExportPresetKinds::Discord{8}, {}}}) {
    auto cancel = no_cancel();
    // The callback sets the flag from inside the export, so the cancel falls in the middle of the
    // work on any machine.
    auto r = export_clip(f.hd, c.ranges, c.preset, {}, out, [&](float) { cancel->store(true); }, cancel);
    ASSERT_FALSE(r) << c.preset.tag();
    EXPECT_EQ(r.error().display(), "cancelled") << c.preset.tag();
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << c.preset.tag();
  }
}

// The export's bytes reach the disk before its name does, and its name before it is reported:
// a failing step fails the export, and a failed sync leaves the output unnamed.
TEST(TranscodeExport, TheOutputIsNamedOnlyOnceItsBytesAreOnTheDisk) {
  using ovist_runtime::files::testing::FaultyFileOps;
  using ovist_runtime::files::testing::Op;
  struct Case {
    Op faulted;
    bool named;
  };
  // A failed directory sync comes after the rename: the file is there under its name, but the
  // export is still reported as failed, since the name might not survive a power cut.
  for (const auto& c : std::vector<Case>{{Op::none, true}, {Op::sync, false}, {Op::rename, false}, {Op::sync_directory, true}}) {
    SCOPED_TRACE(ovist_runtime::files::testing::op_name(c.faulted));
    TempDir dir;
    const auto part = dir / "out.mp4.part";
    const auto out = dir / "out.mp4";
    std::ofstream(part) << "export";
    FaultyFileOps ops(c.faulted);
    auto done = finish_output(part, out, MediaTime{1}, &ops);
    EXPECT_EQ(done.has_value(), c.faulted == Op::none);
    EXPECT_EQ(std::filesystem::exists(out), c.named);
    if (c.faulted != Op::none) {
      // Shows that the step was really reached; otherwise a call that is no longer made would go
      // unnoticed.
      EXPECT_TRUE(ops.fired());
    }
    if (done) {
      EXPECT_EQ(done->bytes, 6u);
    }
  }
  // A range encoded on its own is named into place through the same calls as the output: a
  // failing rename fails the export at its first, and leaves nothing behind.
  const auto& f = transcode_fixtures();
  for (const auto& c : std::vector<Case>{{Op::none, true}, {Op::rename, false}}) {
    SCOPED_TRACE(ovist_runtime::files::testing::op_name(c.faulted));
    TempDir dir;
    const auto out = dir / "out.mp4";
    auto ops = std::make_shared<FaultyFileOps>(c.faulted);
    auto done = export_clip(f.hd, std::vector<MediaRange>{range(0, 400'000)}, ExportPresetKinds::Vertical{}, {}, out, {},
                            no_cancel(), ops);
    EXPECT_EQ(done.has_value(), c.named);
    EXPECT_EQ(std::filesystem::exists(out), c.named);
    // Two renames when it works, one for the encoded range and one for the output. When the first
    // fails, the second is not tried.
    EXPECT_EQ(ops->calls(Op::rename), c.named ? 2 : 1);
    if (!c.named) {
      EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    }
  }
  // Ranges encoded apart are joined into the export through the same calls, and the files of
  // the way there are removed through them: a failing write fails the export and leaves nothing.
  for (const auto& c : std::vector<Case>{{Op::none, true}, {Op::write, false}}) {
    SCOPED_TRACE(ovist_runtime::files::testing::op_name(c.faulted));
    TempDir dir;
    const auto out = dir / "out.mp4";
    auto ops = std::make_shared<FaultyFileOps>(c.faulted);
    auto done = export_clip(f.hd, std::vector<MediaRange>{range(0, 400'000), range(500'000, 900'000)},
                            ExportPresetKinds::Vertical{}, {}, out, {}, no_cancel(), ops);
    EXPECT_EQ(done.has_value(), c.named);
    EXPECT_EQ(std::filesystem::exists(out), c.named);
    // The encoded pieces are removed in both cases, after a successful join too, and through `ops`
    // like the other steps.
    EXPECT_GT(ops->calls(Op::remove), 0);
    EXPECT_EQ(names_in(dir.path()), c.named ? std::set<std::string>{"out.mp4"} : std::set<std::string>{});
  }
}

TEST(TranscodeExport, SequenceTakesTheSmallestAudioCount) {
  const auto& f = transcode_fixtures();
  TempDir dir;
  const auto out = dir / "seq.mp4";
  // The first piece has audio and the second has none, so the joined file gets none: a track has
  // to run through all pieces. Without a range a piece is taken whole, here 1 s, which makes 0.5 +
  // 1 = 1.5 s.
  const std::vector<SequencePiece> pieces{{f.bframes, range(0, 500'000), {}}, {f.small, std::nullopt, {}}};
  auto r = export_sequence(pieces, ExportPresetKinds::Discord{8}, out, {}, no_cancel());
  ASSERT_TRUE(r) << error_chain_text(r.error());
  const auto streams = probe_streams(out);
  EXPECT_NE(stream_of(streams, "video"), nullptr);
  EXPECT_EQ(stream_of(streams, "audio"), nullptr);
  EXPECT_EQ(r->duration.value, 1'500'000);
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"seq.mp4"}));
}

}  // namespace
}  // namespace ovist_engine::transcode::exports
