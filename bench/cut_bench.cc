// The stream-copy cut beside a plain copy of the same bytes (with fdatasync) and ffmpeg's concat
// copy, over footage made the way capture makes it: 30 s of 1080p30 x264 at 15,000 kbit/s with
// 192 kbit/s AAC in 2 s segments. Each is run 20 times; the report gives median and p95 in ms.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "engine/cut.h"

namespace {

namespace fs = std::filesystem;
using ovist_engine::cut::CutPrecision;
using ovist_engine::cut::Source;
using ovist_protocol::MediaTime;

struct Footage {
  fs::path dir;
  std::vector<fs::path> segments;
};

// The static local is filled on the first call, so whichever benchmark runs first makes the
// footage, outside its timed loop, and the others reuse the same files.
const Footage& footage() {
  static const Footage f = [] {
    Footage out;
    std::random_device rd;
    out.dir = fs::temp_directory_path() / ("bench-cut-" + std::to_string(rd()));
    fs::create_directories(out.dir);
    // Zero lifts each of the queue's limits, so one stream can wait in its queue for the other at
    // the muxer without stalling the pipeline.
    const std::string q = "queue max-size-buffers=0 max-size-bytes=0 max-size-time=0";
    // 900 frames at 30 fps make 30 s, and a keyframe at least every 60 frames lets the muxer split
    // every 2 s.
    const std::string cmd =
        "gst-launch-1.0 -q videotestsrc num-buffers=900 pattern=smpte ! "
        "video/x-raw,width=1920,height=1080,framerate=30/1 ! x264enc bitrate=15000 pass=cbr speed-preset=veryfast "
        "key-int-max=60 ! h264parse ! " + q + " ! splitmuxsink name=mux muxer=mp4mux max-size-time=2000000000 "
        "location=" + out.dir.string() + "/%08d.mp4 audiotestsrc num-buffers=1407 ! "
        "audio/x-raw,rate=48000,channels=2 ! audioconvert ! avenc_aac bitrate=192000 ! aacparse ! " + q +
        " ! mux.audio_0 >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "making the footage failed\n");
    // Listing comes before list.txt is created in the same directory, so only segments are picked
    // up.
    for (const auto& e : fs::directory_iterator(out.dir)) out.segments.push_back(e.path());
    // Directory order is unspecified; the zero-padded names make sorted order the recording order.
    std::sort(out.segments.begin(), out.segments.end());
    std::ofstream list(out.dir / "list.txt");
    for (const auto& s : out.segments) list << "file '" << s.string() << "'\n";
    return out;
  }();
  return f;
}

void plain_copy(const std::vector<fs::path>& from, const fs::path& to) {
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  std::vector<char> buf(8 << 20);
  for (const auto& f : from) {
    const int in = ::open(f.c_str(), O_RDONLY | O_CLOEXEC);
    // A read of 0 (end of file) or less (error) ends this input, and the copy goes on to the next.
    for (ssize_t n; (n = ::read(in, buf.data(), buf.size())) > 0;) {
      if (::write(out, buf.data(), static_cast<std::size_t>(n)) != n) break;
    }
    ::close(in);
  }
  ::fdatasync(out);
  ::close(out);
}

void BM_Cut(benchmark::State& state) {
  const auto& f = footage();
  std::vector<Source> sources;
  for (std::size_t i = 0; i < f.segments.size(); ++i) {
    // Start times are in microseconds: segment 3 starts at 6,000,000, or 6 s.
    sources.push_back(Source{std::make_shared<ovist_engine::mp4::FileSource>(f.segments[i]),
                             MediaTime{static_cast<std::int64_t>(i) * 2'000'000}});
  }
  for (auto _ : state) {
    // The range spans the whole 30 s, so the cut handles the same footage as the other two
    // benchmarks.
    auto r = ovist_engine::cut::cut_into(sources, MediaTime{0}, MediaTime{30'000'000}, CutPrecision::keyframe,
                                         f.dir / "cut.mp4", nullptr, nullptr);
    if (!r) state.SkipWithError(r.error().display().c_str());
  }
}

void BM_PlainCopy(benchmark::State& state) {
  const auto& f = footage();
  for (auto _ : state) plain_copy(f.segments, f.dir / "copy.bin");
}

void BM_FfmpegConcat(benchmark::State& state) {
  const auto& f = footage();
  // -safe 0 admits the list's absolute paths, and -y overwrites the previous run's output instead
  // of refusing.
  const std::string cmd = "ffmpeg -nostdin -v error -y -f concat -safe 0 -i '" + (f.dir / "list.txt").string() +
                          "' -c copy '" + (f.dir / "ffmpeg.mp4").string() + "'";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("ffmpeg failed");
  }
}

double quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5)];
}

void configure(benchmark::internal::Benchmark* b) {
  // One iteration per repetition makes the statistics cover 20 single runs rather than averages.
  // Real time is needed because ffmpeg's work happens in a child process and disk waits use no CPU
  // time.
  b->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(20)->UseRealTime()->ComputeStatistics(
      "p95", [](const std::vector<double>& v) { return quantile(v, 0.95); });
}

BENCHMARK(BM_Cut)->Apply(configure);
BENCHMARK(BM_PlainCopy)->Apply(configure);
BENCHMARK(BM_FfmpegConcat)->Apply(configure);

}  // namespace

BENCHMARK_MAIN();
