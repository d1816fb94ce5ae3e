// Real MP4 segments made by GStreamer's command-line tool, as a capture seals them, for the
// GStreamer job tests and the save-replay benchmark; and the shell helpers those tests share.
#pragma once

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "protocol/quantities.h"

namespace ovist_recorder::testing {

// A shell command's standard output.
inline std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  ::pclose(pipe);
  return out;
}

inline ovist_protocol::MediaTime sec(double s) {
  return ovist_protocol::MediaTime{static_cast<std::int64_t>(std::llround(s * 1'000'000))};
}

struct FootageShape {
  int width = 320;
  int height = 240;
  int fps = 30;
  // The video source's and encoder's settings after the element name.
  std::string video = "";
  std::string encoder = "x264enc key-int-max=30 bframes=0 speed-preset=ultrafast";
  std::string audio = "wave=silence";
  std::string aac = "avenc_aac";
  // Time limit of one gst-launch run.
  int seconds_limit = 30;
};

// `count` whole 2 s segments 00000000.mp4, 00000001.mp4, … in `folder` (created), or false.
// splitmuxsink under gst-launch now and then hangs at the end of the stream after its files are
// written: a fragment is finished once the next one opens, so one segment more is recorded than
// kept, a run that hit its time limit still counts when every kept segment reads back whole, and
// the extra one is removed. Three tries.
inline bool make_segments(const std::filesystem::path& folder, int count, const FootageShape& shape = {}) {
  namespace fs = std::filesystem;
  const int recorded = count + 1;
  const int frames = recorded * 2 * shape.fps;
  const int audio_buffers = (recorded * 2 * 48000 + 1023) / 1024;
  const std::string q = "queue max-size-buffers=0 max-size-bytes=0 max-size-time=0";
  const auto line = fmt::format(
      "timeout {} gst-launch-1.0 -q videotestsrc num-buffers={} {} ! video/x-raw,width={},height={},framerate={}/1 ! "
      "{} ! h264parse ! {} ! splitmuxsink name=mux muxer=mp4mux max-size-time=2000000000 location='{}/%08d.mp4' "
      "audiotestsrc num-buffers={} samplesperbuffer=1024 {} ! audio/x-raw,rate=48000,channels=2 ! audioconvert ! "
      "{} ! aacparse ! {} ! mux.audio_0 >/dev/null 2>&1 </dev/null",
      shape.seconds_limit, frames, shape.video, shape.width, shape.height, shape.fps, shape.encoder, q,
      folder.string(), audio_buffers, shape.audio, shape.aac, q);
  const auto file = [&](int seq) { return folder / fmt::format("{:08}.mp4", seq); };
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::error_code ec;
    fs::remove_all(folder, ec);
    fs::create_directories(folder);
    (void)std::system(line.c_str());
    bool whole = true;
    for (int seq = 0; seq < count && whole; ++seq) {
      whole = fs::exists(file(seq)) &&
              !run("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + file(seq).string() + "'").empty();
    }
    if (!whole) continue;
    for (int seq = count; fs::exists(file(seq)); ++seq) fs::remove(file(seq), ec);
    return true;
  }
  return false;
}

}  // namespace ovist_recorder::testing
