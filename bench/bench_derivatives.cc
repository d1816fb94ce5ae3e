// A clip's derivatives beside ffmpeg making the same outputs, in one run: the picked thumbnail,
// the strip sheets (every 0.5 s, 90 px, 10 × 10) and storyboard sheets (every 1 s, 180 px, 5 × 5)
// and peaks at 100 and 1000 pixels a second, over one minute of 1080p60 H.264 (8 Mbit/s, a
// keyframe every 2 s) with stereo AAC. ffmpeg runs with -threads 2, the two decoding threads our
// software decoder gets: a `thumbnail` pick, `fps,scale,tile` sheets and an f32le audio decode.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "engine/derivatives/run.h"

namespace {

namespace fs = std::filesystem;
using namespace ovist_engine::derivatives;
using ovist_protocol::MediaTime;
using ovist_protocol::jobs::FilmstripLevel;
using ovist_protocol::jobs::FilmstripSpec;
using ovist_protocol::jobs::PeakBits;
using ovist_protocol::jobs::PeaksSpec;
using ovist_protocol::jobs::ThumbnailPick;
ovist_runtime::files::PosixFileOps posix;

const fs::path& clip() {
  static const fs::path path = [] {
    const fs::path dir = fs::temp_directory_path() / "halvane-bench-derivatives";
    const fs::path file = dir / "clip-1080p60.mp4";
    if (fs::exists(file)) return file;
    fs::create_directories(dir);
    const std::string q = "queue max-size-buffers=0 max-size-bytes=0 max-size-time=0";
    const std::string cmd =
        "gst-launch-1.0 -q videotestsrc num-buffers=3600 pattern=smpte horizontal-speed=3 ! "
        "video/x-raw,width=1920,height=1080,framerate=60/1 ! x264enc bitrate=8000 speed-preset=veryfast threads=2 "
        "key-int-max=120 bframes=0 ! h264parse ! " + q + " ! mp4mux name=mux ! filesink location=" +
        (dir / "making.mp4").string() + " audiotestsrc num-buffers=2813 wave=pink-noise volume=0.5 ! "
        "audio/x-raw,rate=48000,channels=2 ! audioconvert ! avenc_aac bitrate=160000 ! aacparse ! " + q +
        " ! mux.audio_0 >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "making the clip failed\n");
    fs::rename(dir / "making.mp4", file);
    return file;
  }();
  return path;
}

fs::path fresh(const char* name) {
  const fs::path dir = fs::temp_directory_path() / "halvane-bench-derivatives" / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

void Halvane(benchmark::State& state) {
  const auto& file = clip();
  const FilmstripSpec strip{MediaTime{500'000}, 90, 10, 10, 70, FilmstripLevel::strip};
  const FilmstripSpec storyboard{MediaTime{1'000'000}, 180, 5, 5, 82, FilmstripLevel::storyboard};
  const PeaksSpec levels{{100, 1000}, PeakBits::eight};
  for (auto _ : state) {
    const fs::path out = fresh("ours");
    auto pick = run::render_frame(file, ThumbnailPick{}, out, nullptr, nullptr);
    auto a = run::filmstrip(file, strip, out, nullptr, nullptr, posix);
    auto b = run::filmstrip(file, storyboard, out, nullptr, nullptr, posix);
    auto c = run::peaks(file, MediaTime{0}, levels, out, false, nullptr, nullptr, posix);
    if (!pick || !a || !b || !c) state.SkipWithError("a derivative failed");
  }
}

void Ffmpeg(benchmark::State& state) {
  const std::string in = "ffmpeg -nostdin -v error -y -threads 2 -i '" + clip().string() + "' -threads 2 ";
  for (auto _ : state) {
    const fs::path out = fresh("ffmpeg");
    const std::string o = out.string();
    int failed = 0;
    failed |= std::system((in + "-vf thumbnail,scale=640:360 -frames:v 1 '" + o + "/thumb.jpg'").c_str());
    failed |= std::system((in + "-vf fps=2,scale=160:90,tile=10x10 -q:v 5 '" + o + "/strip-%03d.jpg'").c_str());
    failed |= std::system((in + "-vf fps=1,scale=320:180,tile=5x5 -q:v 4 '" + o + "/story-%03d.jpg'").c_str());
    failed |= std::system((in + "-vn -f f32le -acodec pcm_f32le /dev/null").c_str());
    if (failed) state.SkipWithError("ffmpeg failed");
  }
}

BENCHMARK(Halvane)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(Ffmpeg)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
