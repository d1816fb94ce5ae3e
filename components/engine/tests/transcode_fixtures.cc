/*
 * Builds a set of small media files from GStreamer pipeline descriptions and hands out their
 * paths, then offers helpers that measure media files by parsing what ffprobe and ffmpeg print.
 * Each description is a muxer joined with video and audio branches; the whole list goes to the
 * shared directory helper, along with a callback that derives one more file from a finished one.
 * The paths are built on first use and kept for the life of the process. The last part swaps the
 * process-wide logger for one that stores lines in memory, and its destructor installs a stdout
 * logger.
 */
#include "transcode_fixtures.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>

#include "fixtures.h"

namespace ovist_engine::testing {
namespace {

// Zero turns off each of the queue's three limits. The muxer waits for data on all its inputs, so
// a bounded queue could fill on one branch and stall the pipeline while another is still empty.
const std::string kQ = "queue max-size-buffers=0 max-size-bytes=0 max-size-time=0";

// A keyframe every second unless `key_every` (frames) says otherwise.
std::string video(int frames, int w, int h, int fps, const std::string& extra = "bframes=0", int key_every = 0) {
  // The closing "mux." links the branch to the element that mux() names, so both must be in one
  // description. Length is frames / fps: 300 frames at 10 fps last 30 s.
  return "videotestsrc pattern=ball num-buffers=" + std::to_string(frames) + " ! video/x-raw,width=" +
         std::to_string(w) + ",height=" + std::to_string(h) + ",framerate=" + std::to_string(fps) +
         "/1 ! x264enc speed-preset=ultrafast key-int-max=" + std::to_string(key_every ? key_every : fps) + " " +
         extra + " ! h264parse ! " + kQ + " ! mux. ";
}

// `samples` at 48 kHz in 1024-sample buffers.
std::string audio(int seconds, const std::string& wave = "sine") {
  // The division truncates, so one more buffer is added to cover the full time: 1 s gives 46 + 1 =
  // 47 buffers, or 48128 samples, slightly over a second.
  return "audiotestsrc wave=" + wave + " num-buffers=" + std::to_string(seconds * 48000 / 1024 + 1) +
         " samplesperbuffer=1024 ! audio/x-raw,rate=48000,channels=2 ! audioconvert ! avenc_aac ! aacparse ! " + kQ +
         " ! mux. ";
}

std::string mux(const std::string& name) { return "mp4mux name=mux ! filesink location=@/" + name + " "; }

// File names here must match those in make() and make_dir(). With fps 1, "ten" gets a key interval
// of 1, so every frame is a keyframe; "gop" passes 60 at 30 fps for one every 2 s.
std::vector<std::pair<std::string, std::string>> pipelines() {
  return {
      {"hd", mux("hd.mp4") + video(30, 1920, 1080, 30) + audio(1)},
      {"small", mux("small.mp4") + video(30, 480, 270, 30)},
      {"portrait", mux("portrait.mp4") + video(15, 1080, 1920, 30)},
      {"two", mux("two.mp4") + video(60, 1280, 720, 30) + audio(2) + audio(2, "white-noise")},
      {"long", mux("long.mp4") + video(300, 320, 240, 10) + audio(30)},
      {"ten", mux("ten.mp4") + video(600, 64, 64, 1)},
      {"bframes", mux("bframes.mp4") + video(60, 320, 240, 30, "bframes=2 b-adapt=false") + audio(2)},
      {"gop", mux("gop.mp4") + video(300, 320, 180, 30, "bframes=0", 60) + audio(10)},
      {"audio", mux("audio.mp4") + audio(1)},
      {"mp4v", mux("mp4v.mp4") + "videotestsrc num-buffers=30 ! video/x-raw,width=160,height=120,framerate=30/1 ! "
                                 "avenc_mpeg4 ! " + kQ + " ! mux. "},
  };
}

// The first "avc1" in the file becomes `type`.
void patch_entry(const std::filesystem::path& from, const std::filesystem::path& to, const char* type) {
  std::ifstream in(from, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto at = bytes.find("avc1");
  if (at == std::string::npos) throw std::runtime_error("no avc1 entry in " + from.string());
  // Four bytes replace four, so box sizes and offsets in the file stay valid. `type` must hold at
  // least four characters.
  std::memcpy(bytes.data() + at, type, 4);
  std::ofstream(to, std::ios::binary) << bytes;
}

std::filesystem::path make_dir() {
  std::vector<std::string> lines;
  for (const auto& [name, p] : pipelines()) lines.push_back(p);
  // Reads small.mp4, so it can only run once that pipeline has finished.
  return shared_media_dir("halvane-transcode-fixtures-", lines, [](const std::filesystem::path& staging) {
    patch_entry(staging / "small.mp4", staging / "av1.mp4", "av01");
  });
}

TranscodeFixtures make() {
  TranscodeFixtures f;
  f.dir = make_dir();
  f.hd = f.dir / "hd.mp4";
  f.small = f.dir / "small.mp4";
  f.portrait = f.dir / "portrait.mp4";
  f.two_tracks = f.dir / "two.mp4";
  f.long_small = f.dir / "long.mp4";
  f.ten_minutes = f.dir / "ten.mp4";
  f.bframes = f.dir / "bframes.mp4";
  f.sparse_keys = f.dir / "gop.mp4";
  f.audio_only = f.dir / "audio.mp4";
  f.mp4v = f.dir / "mp4v.mp4";
  f.av1 = f.dir / "av1.mp4";
  return f;
}

}  // namespace

const TranscodeFixtures& transcode_fixtures() {
  // Initialised once even if threads race here; if make() throws, the next call tries again.
  static const TranscodeFixtures f = make();
  return f;
}

std::vector<StreamInfo> probe_streams(const std::filesystem::path& file) {
  // nw=0 keeps the [STREAM] wrapper lines, which the loop below needs to tell one stream from the
  // next.
  const auto text = run("ffprobe -v error -count_frames -show_entries "
                        "stream=codec_type,codec_name,width,height,channels,sample_rate,r_frame_rate,start_time,"
                        "nb_read_frames -of default=nw=0 '" + file.string() + "'");
  std::vector<StreamInfo> out;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line == "[STREAM]") {
      out.emplace_back();
      continue;
    }
    const auto eq = line.find('=');
    // Skips closing wrappers, which have no '=', and anything before the first stream.
    if (eq == std::string::npos || out.empty()) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    auto& s = out.back();
    auto number = [&](auto& field) {
      try {
        // A value such as "N/A" makes stod throw, and the field then keeps its default of 0.
        field = static_cast<std::remove_reference_t<decltype(field)>>(std::stod(value));
      } catch (...) {
      }
    };
    if (key == "codec_type") s.codec_type = value;
    if (key == "codec_name") s.codec_name = value;
    if (key == "width") number(s.width);
    if (key == "height") number(s.height);
    if (key == "channels") number(s.channels);
    if (key == "sample_rate") number(s.sample_rate);
    // Kept as text because it is a fraction: stod would read "30000/1001" as 30000.
    if (key == "r_frame_rate") s.r_frame_rate = value;
    if (key == "start_time") number(s.start_time);
    if (key == "nb_read_frames") number(s.frames);
  }
  return out;
}

double probe_duration_of(const std::filesystem::path& file) {
  const auto text = run("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + file.string() + "'");
  try {
    return std::stod(text);
  } catch (...) {
    // Reached when the output doesn't start with a number, for example when it is empty.
    return -1;
  }
}

std::vector<float> decode_audio(const std::filesystem::path& file) {
  const auto bytes =
      run("ffmpeg -v error -i '" + file.string() + "' -map 0:a:0 -ac 1 -ar 48000 -f f32le -acodec pcm_f32le -");
  // Whole samples only; up to three leftover bytes are dropped. One second of audio is 48000
  // floats from 192000 bytes.
  std::vector<float> out(bytes.size() / sizeof(float));
  std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
  return out;
}

std::string read_bytes(const std::filesystem::path& file) {
  // A file that can't be opened yields an empty string, not an exception.
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace ovist_engine::testing

#include <mutex>

#include "runtime/log.h"

namespace ovist_engine::testing {

struct LogCapture::State {
  mutable std::mutex lock;
  std::vector<std::string> lines;
};

LogCapture::LogCapture() : state_(std::make_shared<State>()) {
  auto filter = ovist_runtime::log::Filter::parse("info");
  // The sink holds its own reference to the state instead of `this`, so a logger that outlives the
  // capture still writes to live memory.
  auto state = state_;
  ovist_runtime::log::install(std::make_unique<ovist_runtime::log::Logger>(
      *filter,
      [state](std::string_view line) {
        std::lock_guard guard(state->lock);
        // Stores a copy, since the view need not stay valid after the call.
        state->lines.emplace_back(line);
      },
      false));
}

LogCapture::~LogCapture() {
  // Installs a fresh stdout logger at info, not the one that was active before, so captures
  // shouldn't be nested: ending the inner one also ends the outer one's recording.
  ovist_runtime::log::install(ovist_runtime::log::Logger::to_stdout(*ovist_runtime::log::Filter::parse("info")));
}

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard guard(state_->lock);
  // The copy is made while the lock is held, so callers can walk it as logging goes on.
  return state_->lines;
}

bool LogCapture::contains(const std::string& text) const {
  // Searches a snapshot, so the lock isn't held meanwhile. The text must lie within a single line,
  // and case matters.
  for (const auto& l : lines()) {
    if (l.find(text) != std::string::npos) return true;
  }
  return false;
}

}  // namespace ovist_engine::testing
