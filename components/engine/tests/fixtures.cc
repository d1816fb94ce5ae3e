/*
 * Builds small MP4 files with gst-launch-1.0 and reads media files back through ffprobe and
 * ffmpeg. The first fixtures() call turns the pipeline texts into a folder through
 * shared_media_dir(), which runs each line with gst_launch() in a staging folder, marks it done
 * and renames it into place under a file lock. Test processes therefore share one folder in the
 * temp directory, found again by a hash of the lines. The probe functions all go through run(),
 * which returns what a shell command prints and drops its exit status.
 */
#include "fixtures.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <fstream>
#include <functional>
#include <cstdio>
#include <memory>
#include <random>
#include <sstream>

namespace ovist_engine::testing {
namespace {

// Zero lifts each of the queue's limits, so while the muxer waits for one stream the other can go
// on buffering instead of blocking the pipeline.
const std::string kQueue = "queue max-size-buffers=0 max-size-bytes=0 max-size-time=0";

// Lengths follow from the buffer counts: 300 frames at 30 fps are 10 s, and 469 audio buffers of
// 1024 samples at 48 kHz are about 10.005 s. A keyframe every 30 frames lets splitmuxsink cut at
// every 2 s (2000000000 ns), which gives five segments.
std::vector<std::pair<std::string, std::string>> pipelines() {
  return {
      {"seg", "videotestsrc num-buffers=300 ! video/x-raw,width=320,height=240,framerate=30/1 ! "
              "x264enc key-int-max=30 bframes=0 speed-preset=ultrafast ! h264parse ! " + kQueue + " ! "
              "splitmuxsink name=mux muxer=mp4mux max-size-time=2000000000 location=@/seg%08d.mp4 "
              "audiotestsrc num-buffers=469 ! audio/x-raw,rate=48000,channels=2 ! audioconvert ! avenc_aac ! "
              "aacparse ! " + kQueue + " ! mux.audio_0"},
      {"bframes", "videotestsrc num-buffers=60 ! video/x-raw,width=320,height=240,framerate=30/1 ! "
                  "x264enc key-int-max=30 bframes=2 b-adapt=false speed-preset=ultrafast ! h264parse ! mp4mux ! "
                  "filesink location=@/bframes.mp4"},
      {"sparse", "videotestsrc num-buffers=300 ! video/x-raw,width=160,height=120,framerate=30/1 ! "
                 "x264enc key-int-max=60 bframes=0 speed-preset=ultrafast ! h264parse ! mp4mux ! "
                 "filesink location=@/sparse.mp4"},
      {"audio", "audiotestsrc num-buffers=94 ! audio/x-raw,rate=48000,channels=2 ! audioconvert ! avenc_aac ! "
                "aacparse ! mp4mux ! filesink location=@/audio.mp4"},
  };
}

std::filesystem::path make_dir() {
  std::vector<std::string> lines;
  // The names are just labels; the lines alone go into the folder's hash, so editing a pipeline
  // yields a new folder.
  for (const auto& [name, p] : pipelines()) lines.push_back(p);
  return shared_media_dir("halvane-engine-fixtures-", lines);
}

Fixtures make() {
  Fixtures f;
  f.dir = make_dir();
  // Five is the 10 s of "seg" divided by its 2 s segments. The paths are put together here without
  // checking that the files exist.
  for (int i = 0; i < 5; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "seg%08d.mp4", i);
    f.segments.push_back(f.dir / name);
  }
  f.bframes = f.dir / "bframes.mp4";
  f.sparse_keys = f.dir / "sparse.mp4";
  f.audio_only = f.dir / "audio.mp4";
  return f;
}

}  // namespace

const Fixtures& fixtures() {
  // Initialised once even with several threads calling. If make() throws, nothing is stored and
  // the next call tries again.
  static const Fixtures f = make();
  return f;
}

void gst_launch(const std::string& pipeline, const std::filesystem::path& outputs) {
  namespace fs = std::filesystem;
  for (int attempt = 0; attempt < 3; ++attempt) {
    // The second of slack allows for file times coarser than the clock. Files older than that,
    // such as those of an earlier pipeline in the same folder, say nothing about this run.
    const auto started = fs::file_time_type::clock::now() - std::chrono::seconds(1);
    if (std::system(("timeout 60 gst-launch-1.0 -q " + pipeline + " >/dev/null 2>&1 </dev/null").c_str()) == 0) return;
    // splitmuxsink under gst-launch now and then hangs at the end of the stream after its files
    // are written: a run that hit its time limit counts when every file it wrote reads back whole.
    bool wrote = false;
    // Starts true and would stay true with no files at all, which is why wrote is needed beside
    // it. An MP4 whose index was never written gives no duration, so empty ffprobe output marks it
    // as incomplete.
    bool whole = true;
    for (const auto& e : fs::directory_iterator(outputs)) {
      if (!e.is_regular_file() || e.last_write_time() < started) continue;
      wrote = true;
      whole = whole &&
              !run("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + e.path().string() + "' 2>/dev/null")
                   .empty();
    }
    if (wrote && whole) return;
  }
  throw std::runtime_error("gst-launch-1.0 failed: " + pipeline);
}

std::filesystem::path shared_media_dir(const std::string& prefix, const std::vector<std::string>& pipelines,
                                       const std::function<void(const std::filesystem::path&)>& finish) {
  std::string all;
  for (const auto& p : pipelines) all += p;
  // The hash covers the lines and their order but not finish: a caller that changes what finish
  // does needs another prefix to get a new folder.
  const auto dir = std::filesystem::temp_directory_path() / (prefix + std::to_string(std::hash<std::string>{}(all)));
  if (std::filesystem::exists(dir / "done")) return dir;
  // One process makes them; the others wait for it.
  const int lock = ::open((dir.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ::flock(lock, LOCK_EX);
  // Closing the descriptor releases the lock, also when a pipeline or finish throws.
  struct Unlock {
    int fd;
    ~Unlock() { ::close(fd); }
  } unlock{lock};
  // Looked up again because another process may have built the folder while this one waited for
  // the lock.
  if (std::filesystem::exists(dir / "done")) return dir;
  std::random_device rd;
  // A random suffix keeps leftovers of an interrupted run out of this one. Being beside dir keeps
  // the rename within one file system.
  const auto staging = dir.string() + ".staging-" + std::to_string(rd());
  std::filesystem::create_directories(staging);
  for (auto p : pipelines) {
    for (std::size_t at; (at = p.find('@')) != std::string::npos;) p.replace(at, 1, staging);
    gst_launch(p, staging);
  }
  if (finish) finish(staging);
  // Written last, so the marker stands for finished pipelines and a finished finish. The temporary
  // stream is closed at the end of this statement, before the rename.
  std::ofstream(staging + "/done") << "ok";
  std::error_code ec;
  std::filesystem::rename(staging, dir, ec);
  if (ec) std::filesystem::remove_all(staging, ec);
  return dir;
}

std::string run(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  // A command that could not be started looks the same to the caller as one that printed nothing.
  if (!pipe) return {};
  std::string out;
  std::array<char, 4096> buf{};
  while (auto n = std::fread(buf.data(), 1, buf.size(), pipe.get())) out.append(buf.data(), n);
  return out;
}

std::vector<Packet> probe_packets(const std::filesystem::path& file, const std::string& stream) {
  const auto text = run("ffprobe -v error -select_streams " + stream +
                        " -show_entries packet=codec_type,pts,dts,size,flags,pts_time -of csv=p=0 '" + file.string() +
                        "'");
  std::vector<Packet> out;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    // ffprobe prints fields in its own order, not the order asked for, and the reads below follow
    // that. "video,1024,0.066667,512,2310,K__" gives pts 1024, pts_time 0.066667, dts 512, size
    // 2310 and key true.
    std::string type, pts, pts_time, dts, size, flags;
    std::getline(fields, type, ',');
    std::getline(fields, pts, ',');
    std::getline(fields, pts_time, ',');
    std::getline(fields, dts, ',');
    std::getline(fields, size, ',');
    std::getline(fields, flags, ',');
    // Side data comes as lines of its own.
    if (type != "video" && type != "audio") continue;
    Packet p;
    p.codec_type = type;
    // "N/A" where ffprobe has no value.
    p.pts = std::strtoll(pts.c_str(), nullptr, 10);
    p.pts_time = std::strtod(pts_time.c_str(), nullptr);
    p.dts = std::strtoll(dts.c_str(), nullptr, 10);
    p.size = std::strtoll(size.c_str(), nullptr, 10);
    p.key = flags.find('K') != std::string::npos;
    out.push_back(p);
  }
  return out;
}

double probe_duration(const std::filesystem::path& file) {
  // With no output, as for a file ffprobe cannot open, std::stod throws instead of returning a
  // duration of 0.
  return std::stod(run("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + file.string() + "'"));
}

std::string decode_errors(const std::filesystem::path& file) {
  // Decodes everything and discards the frames. Errors go to standard error, so 2>&1 is what
  // brings them into the result; an empty string means ffmpeg reported none.
  return run("ffmpeg -nostdin -v error -i '" + file.string() + "' -f null - 2>&1");
}

}  // namespace ovist_engine::testing
