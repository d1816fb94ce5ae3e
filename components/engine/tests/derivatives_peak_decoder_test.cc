// The derivative audio-peak decoder over real files: each AAC track's peaks cross-checked against
// the reducer over ffmpeg's own f32le decode, an offset, an edit list's hidden lead-in, a file
// without audio and a cancel.
#include "engine/derivatives/peak_decoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "derivatives_media.h"
#include "engine/cut.h"
#include "fixtures.h"
#include "temp_dir.h"

namespace ovist_engine::derivatives::decode {
namespace {

using testing::derivative_media;
using PeakDecoder = testing::UnloweredDecodeTest;

// Interleaved f32 samples of one audio stream, as ffmpeg decodes them.
std::vector<float> ffmpeg_f32(const std::filesystem::path& file, int stream, int& channels, int& rate) {
  std::istringstream info(testing::run("ffprobe -v error -select_streams a:" + std::to_string(stream) +
                                       " -show_entries stream=channels,sample_rate -of csv=p=0 '" + file.string() + "'"));
  std::string r, c;
  std::getline(info, r, ',');
  std::getline(info, c);
  rate = std::stoi(r);
  channels = std::stoi(c);
  const auto raw = testing::run("ffmpeg -nostdin -v error -i '" + file.string() + "' -map 0:a:" + std::to_string(stream) +
                                " -f f32le -acodec pcm_f32le -");
  std::vector<float> out(raw.size() / 4);
  std::memcpy(out.data(), raw.data(), out.size() * 4);
  return out;
}

// The reducer over ffmpeg's decode of one audio stream, beside ours. At the end ffmpeg may keep
// up to one AAC frame (1024 samples) more, so the last pixels may differ or be missing.
void expect_ffmpeg_peaks(const std::filesystem::path& file, int stream, const std::vector<peaks::LevelPeaks>& got,
                         std::span<const std::uint32_t> levels) {
  int channels = 0, rate = 0;
  const auto samples = ffmpeg_f32(file, stream, channels, rate);
  ASSERT_FALSE(samples.empty());
  peaks::PeaksReducer reference(static_cast<std::uint32_t>(rate), levels);
  reference.compute(0, static_cast<std::uint32_t>(channels), samples);
  const auto want = reference.finish();
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t l = 0; l < got.size(); ++l) {
    EXPECT_EQ(got[l].sample_rate, static_cast<std::uint32_t>(rate));
    EXPECT_EQ(got[l].samples_per_pixel, want[l].samples_per_pixel);
    EXPECT_EQ(got[l].first, want[l].first) << "stream " << stream << " level " << l;
    ASSERT_LE(got[l].pairs.size(), want[l].pairs.size()) << "stream " << stream << " level " << l;
    ASSERT_LE(want[l].pairs.size() - got[l].pairs.size(), 1024 / want[l].samples_per_pixel + 1);
    for (std::size_t i = 0; i + 1 < got[l].pairs.size(); ++i) {
      if (!(got[l].pairs[i] == want[l].pairs[i])) {
        ADD_FAILURE() << "stream " << stream << " level " << l << " pixel " << i << ": " << got[l].pairs[i].min << ","
                      << got[l].pairs[i].max << " vs " << want[l].pairs[i].min << "," << want[l].pairs[i].max;
        break;
      }
    }
  }
}

TEST_F(PeakDecoder, AnEditListClipsHiddenLeadInStaysHidden) {
  // An exact cut from 1.5 s starts at the keyframe at 1 s and hides the first half second
  // behind an edit list, in audio too: its peaks start at the clip's 0 like ffmpeg's decode.
  // (The framework trims the lead-in a few samples apart from ffmpeg, which only finer levels than
  // 100 pixels a second show.)
  testing::TempDir dir;
  const auto clip = dir.path() / "clip.mp4";
  ASSERT_TRUE(cut::cut_file(derivative_media().hd, MediaTime{0}, MediaTime{1'500'000}, MediaTime{3'500'000},
                            ovist_protocol::jobs::CutPrecision::exact, clip, nullptr, nullptr));
  const std::uint32_t levels[] = {100};
  auto tracks = audio(clip, levels, MediaTime{0}, nullptr, nullptr);
  ASSERT_TRUE(tracks) << tracks.error().display();
  ASSERT_EQ(tracks->size(), 1u);
  expect_ffmpeg_peaks(clip, 0, tracks->at(0).levels, levels);
}

TEST_F(PeakDecoder, AudioPeaksMatchTheReducerOverFfmpegsDecode) {
  const auto& file = derivative_media().two_tracks;
  const std::uint32_t levels[] = {100, 1000};
  auto tracks = audio(file, levels, MediaTime{0}, nullptr, nullptr);
  ASSERT_TRUE(tracks) << tracks.error().display();
  ASSERT_EQ(tracks->size(), 2u);
  EXPECT_EQ(tracks->at(0).track, 1u);
  EXPECT_EQ(tracks->at(1).track, 2u);
  for (int s = 0; s < 2; ++s) expect_ffmpeg_peaks(file, s, tracks->at(static_cast<std::size_t>(s)).levels, levels);
  // An offset moves the pixels along the owner's timeline.
  auto later = audio(file, levels, MediaTime{2'000'000}, nullptr, nullptr);
  ASSERT_TRUE(later);
  EXPECT_EQ(later->at(1).levels[0].first, 200u);
  EXPECT_EQ(later->at(1).levels[0].pairs, tracks->at(1).levels[0].pairs);

  // No audio track: nothing, and no pipeline; a cancel ends the decode.
  auto silent = audio(derivative_media().ball, levels, MediaTime{0}, nullptr, nullptr);
  ASSERT_TRUE(silent);
  EXPECT_TRUE(silent->empty());
  auto cancelled = audio(file, levels, MediaTime{0}, nullptr, std::make_shared<std::atomic<bool>>(true));
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().display(), "cancelled");
}

}  // namespace
}  // namespace ovist_engine::derivatives::decode
