// Media made once with GStreamer's command-line tool for the transcoding tests, shared by the
// test processes (they only read them), and small judges over ffprobe and ffmpeg.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace ovist_engine::testing {

struct TranscodeFixtures {
  std::filesystem::path dir;
  std::filesystem::path hd;        // 1920×1080, 1 s at 30 fps, a moving ball, one stereo AAC track
  std::filesystem::path small;     // 480×270, 1 s at 30 fps, a moving ball, no audio
  std::filesystem::path portrait;  // 1080×1920, 0.5 s, no audio
  std::filesystem::path two_tracks;  // 1280×720, 2 s at 30 fps, two AAC tracks (sine, then white noise)
  std::filesystem::path long_small;  // 320×240, 30 s at 10 fps, one AAC track
  std::filesystem::path ten_minutes; // 64×64, 10 min at 1 fps, no audio
  std::filesystem::path bframes;     // 320×240, 2 s with B-frames, one AAC track
  std::filesystem::path sparse_keys; // 320×180, 10 s at 30 fps, a keyframe every 2 s, one AAC track
  std::filesystem::path audio_only;  // 1 s of AAC
  std::filesystem::path mp4v;        // 1 s of MPEG-4 Part 2 video
  std::filesystem::path av1;         // an H.264 file whose sample entry says av01
};

const TranscodeFixtures& transcode_fixtures();

struct StreamInfo {
  std::string codec_type;
  std::string codec_name;
  int width = 0;
  int height = 0;
  int channels = 0;
  int sample_rate = 0;
  std::string r_frame_rate;
  double start_time = 0;
  long long frames = 0;  // counted by decoding
};
// Every stream of the file, by ffprobe (frames counted).
std::vector<StreamInfo> probe_streams(const std::filesystem::path& file);
double probe_duration_of(const std::filesystem::path& file);
// The first audio stream decoded by ffmpeg to mono 48 kHz float samples.
std::vector<float> decode_audio(const std::filesystem::path& file);
std::string read_bytes(const std::filesystem::path& file);

}  // namespace ovist_engine::testing

namespace ovist_engine::testing {

// Captures the process log (info and above) while it lives.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::vector<std::string> lines() const;
  bool contains(const std::string& text) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace ovist_engine::testing
