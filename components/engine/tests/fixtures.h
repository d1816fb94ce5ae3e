// MP4 fixtures made once with GStreamer's command-line tool, and the outside
// judges ffprobe and ffmpeg.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace ovist_engine::testing {

struct Fixtures {
  std::filesystem::path dir;
  // 10 s of 30 fps H.264 (a keyframe every second, no B-frames) with stereo AAC, in 2 s
  // segments seg00000000.mp4 ... seg00000004.mp4.
  std::vector<std::filesystem::path> segments;
  // 2 s of H.264 with B-frames, video only.
  std::filesystem::path bframes;
  // 10 s of H.264 with a keyframe every 2 s, video only.
  std::filesystem::path sparse_keys;
  // 2 s of AAC, audio only.
  std::filesystem::path audio_only;
};

// Made once and shared by the test processes (they only read them).
const Fixtures& fixtures();

// Runs a shell command; its standard output.
std::string run(const std::string& command);

// Runs one gst-launch-1.0 line writing into `outputs` with a time limit, three times before it
// gives up (throws).
void gst_launch(const std::string& pipeline, const std::filesystem::path& outputs);

// Media files made once for every test process: the gst-launch lines of `pipelines` run in a
// staging folder (each '@' stands for it), then `finish` (if any) in it, and the folder is
// renamed to `<tmp>/<prefix><hash of the lines>`. Later calls, in any process, return that folder
// at once; concurrent first calls wait for each other under a file lock.
std::filesystem::path shared_media_dir(const std::string& prefix, const std::vector<std::string>& pipelines,
                                       const std::function<void(const std::filesystem::path&)>& finish = {});

struct Packet {
  std::string codec_type;
  long long pts = 0;
  long long dts = 0;
  long long size = 0;
  bool key = false;
  double pts_time = 0;
  bool operator==(const Packet&) const = default;
};
// ffprobe -show_packets of one stream ("v:0", "a:0").
std::vector<Packet> probe_packets(const std::filesystem::path& file, const std::string& stream);
double probe_duration(const std::filesystem::path& file);
// What `ffmpeg -v error -i file -f null -` prints.
std::string decode_errors(const std::filesystem::path& file);

}  // namespace ovist_engine::testing
