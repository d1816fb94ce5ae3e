// The cost of one capture: 60 s of the 1920x1080 screen at 30 fps, x264 veryfast at 15000
// kbit/s, one AAC track and 2 s MP4 segments, beside a bare gst-launch-1.0 pipeline of the same
// shape in the same run. Each side runs as a child process on a private Xvfb and PulseAudio
// server that the benchmark starts; its CPU seconds and peak RSS come from wait4, its dropped
// frames from the capture statistics (ours) or videorate's drop count (the bare pipeline).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "capture/encoder/context.h"
#include "capture/session/session.h"
#include "engine/index.h"
#include "engine/store.h"
#include "runtime/runtime.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto kMedia = 60s;
// BM_HalvaneCapture puts the output folder straight after the equals sign, and main cuts the flag
// off by its length to get the folder back, so both must go on using this one constant.
constexpr const char* kChildFlag = "--capture-child=";
constexpr const char* kTrackCaps = "audio/x-raw,format=F32LE,layout=interleaved,rate=48000,channels=2";

// status holds the raw wait status, not an exit code: an exit with 1 reads as 256, and death by a
// signal is nonzero too. Zero is the one value that means a clean exit.
struct Usage {
  double cpu_seconds = 0;
  double peak_rss_mb = 0;
  double wall_seconds = 0;
  std::string out;
  int status = -1;
};

// Repeated calls in one process give the same folder, since the name depends on the process id
// alone and creating an existing folder is no error.
fs::path scratch() {
  auto dir = fs::temp_directory_path() / fmt::format("bench-capture-{}", getpid());
  fs::create_directories(dir);
  return dir;
}

// Runs argv as a child with stdout (and stderr) in a file; after `stop_after`, SIGINT; waits.
Usage run_child(const std::vector<std::string>& argv, std::optional<std::chrono::seconds> stop_after,
                const fs::path& out_file) {
  // The clock starts before the fork, so the wall time also holds the program's start-up and its
  // finish and comes out above the 60 s of media.
  auto began = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Both streams share one open file and so one offset; their output is interleaved instead of
    // one overwriting the other.
    dup2(fd, 1);
    dup2(fd, 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // _exit skips the exit handlers and static destructors copied from the parent. A plain exit
    // here would run ~Desktop in the child and stop the servers the parent still needs.
    _exit(127);
  }
  if (stop_after) {
    std::this_thread::sleep_for(*stop_after);
    // With -e, gst-launch-1.0 answers SIGINT by sending end of stream through the pipeline, which
    // lets the muxer complete the last segment before the process exits.
    kill(pid, SIGINT);
  }
  int status = 0;
  rusage ru{};
  // The usage is that of this child and the descendants it waited for. Xvfb and PulseAudio are
  // children of the benchmark itself, so their CPU time stays out of both rows.
  wait4(pid, &status, 0, &ru);
  Usage u;
  u.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  // User and system time are added, seconds and microseconds apart: 41 s + 2 s and 300000 + 900000
  // µs give 43 + 1.2 = 44.2 s.
  u.cpu_seconds = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  // Linux gives ru_maxrss in KiB, so 204800 becomes 200.
  u.peak_rss_mb = double(ru.ru_maxrss) / 1024.0;
  u.status = status;
  FILE* f = fopen(out_file.c_str(), "r");
  if (f) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) u.out.append(buf, n);
    fclose(f);
  }
  return u;
}

// A private Xvfb of 1920x1080 and a PulseAudio server with one null sink, for the whole run.
struct Desktop {
  std::vector<pid_t> pids;
  fs::path dir = scratch() / "desktop";

  // Starts Xvfb, then PulseAudio, and leaves DISPLAY and PULSE_SERVER in this process's
  // environment, from which later children inherit them. It must therefore succeed before
  // run_child is used for a capture.
  bool start() {
    fs::create_directories(dir);
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid_t x = fork();
    if (x == 0) {
      close(fds[0]);
      auto fd = std::to_string(fds[1]);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);
      // With -displayfd the server picks a free display and writes its number to the pipe once it
      // is ready, so the read below also serves as the wait for it. -noreset keeps it from
      // resetting when the last client of a row leaves.
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
             "-noreset", "+extension", "RANDR", static_cast<char*>(nullptr));
      _exit(127);
    }
    // The parent's copy of the write end has to go: with it open, the read would block forever if
    // Xvfb exited without writing a number.
    close(fds[1]);
    pids.push_back(x);
    char buf[32] = {};
    ssize_t n = read(fds[0], buf, sizeof buf - 1);
    close(fds[0]);
    if (n <= 0) return false;
    // The number arrives with a newline, so "99\n" becomes ":99". The zeroed buffer with one byte
    // held back keeps the text terminated.
    std::string display = ":" + std::string(buf, std::strcspn(buf, "\n"));
    setenv("DISPLAY", display.c_str(), 1);
    auto sock = (dir / "pulse.sock").string();
    pid_t p = fork();
    if (p == 0) {
      setenv("HOME", dir.c_str(), 1);
      setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
      auto native = "module-native-protocol-unix socket=" + sock + " auth-anonymous=1";
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      execlp("pulseaudio", "pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n", "-L", native.c_str(), "-L",
             "module-null-sink sink_name=bench_out", static_cast<char*>(nullptr));
      _exit(127);
    }
    pids.push_back(p);
    setenv("PULSE_SERVER", ("unix:" + sock).c_str(), 1);
    // pactl finds the server through PULSE_SERVER, which is why that is set first. A hundred tries
    // 100 ms apart allow about 10 s, plus the time pactl itself takes.
    for (int i = 0; i < 100; ++i) {
      if (std::system("pactl info >/dev/null 2>&1") == 0) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }
  ~Desktop() {
    // Both servers are signalled before either is waited for, so they shut down side by side; the
    // waits come before the removal because PulseAudio has its home and socket in that folder.
    for (auto p : pids) kill(p, SIGTERM);
    for (auto p : pids) waitpid(p, nullptr, 0);
    std::error_code ec;
    fs::remove_all(dir.parent_path(), ec);
  }
};

// The first call starts the servers and later calls reuse them; the static's destructor stops them
// when the process exits.
Desktop& desktop() {
  static Desktop d;
  static bool ok = d.start();
  if (!ok) std::fprintf(stderr, "bench_capture: the private desktop did not start\n");
  return d;
}

void report(benchmark::State& state, const Usage& u, double dropped) {
  // The rows are registered with UseManualTime, so every iteration has to set its time here.
  state.SetIterationTime(u.wall_seconds);
  state.counters["cpu_s"] = u.cpu_seconds;
  state.counters["peak_rss_mb"] = u.peak_rss_mb;
  state.counters["dropped"] = dropped;
  state.counters["cores"] = double(std::thread::hardware_concurrency());
}

void BM_HalvaneCapture(benchmark::State& state) {
  desktop();
  auto dir = scratch() / "ours";
  fs::create_directories(dir);
  for (auto _ : state) {
    // /proc/self/exe runs this same binary, which main turns into the capture child. It gets no
    // stop time because it measures its own 60 s and exits by itself.
    auto u = run_child({"/proc/self/exe", std::string(kChildFlag) + dir.string()}, std::nullopt, dir / "out.txt");
    std::smatch m;
    // -1 marks a missing result line, so a child that printed no count is reported as failed and
    // not as having dropped nothing.
    double dropped = -1;
    if (std::regex_search(u.out, m, std::regex("dropped=(\\d+)"))) dropped = std::stod(m[1]);
    if (u.status != 0 || dropped < 0) state.SkipWithError(("capture failed: " + u.out).c_str());
    report(state, u, dropped);
  }
  fs::remove_all(dir);
}

void BM_GstLaunch(benchmark::State& state) {
  desktop();
  auto dir = scratch() / "bare";
  fs::create_directories(dir);
  for (auto _ : state) {
    // No shell is involved: each element and each "!" is its own argument. -v together with
    // silent=false makes gst-launch print videorate's count whenever it changes, and
    // key-int-max=60 gives a keyframe every 2 s at 30 fps, matching the segment length.
    std::vector<std::string> argv = {
        "gst-launch-1.0", "-e", "-v", "ximagesrc", "use-damage=false", "show-pointer=true", "!",
        "video/x-raw,framerate=30/1", "!", "videorate", "silent=false", "!", "video/x-raw,framerate=30/1", "!",
        "videoconvertscale", "!", "video/x-raw,format=NV12,width=1920,height=1080,pixel-aspect-ratio=1/1", "!",
        "queue", "leaky=downstream", "max-size-buffers=15", "max-size-bytes=0", "max-size-time=0", "!", "x264enc",
        "speed-preset=veryfast", "tune=zerolatency", "bitrate=15000", "pass=cbr", "vbv-buf-capacity=1000",
        "bframes=0", "key-int-max=60", "!",
        "video/x-h264,profile=high", "!", "h264parse", "!", "queue", "!", "splitmuxsink", "name=mux",
        "muxer=mp4mux", "max-size-time=2000000000", "send-keyframe-requests=true",
        "location=" + (dir / "%08d.mp4").string(),
        // The track: a silent live bed and the device into a mixer, volume, level, AAC.
        "audiotestsrc", "wave=silence", "is-live=true", "samplesperbuffer=480", "!", kTrackCaps, "!", "audiomixer",
        "name=mix", "ignore-inactive-pads=true", "latency=50000000", "start-time-selection=first", "!", "volume",
        "!", "level", "interval=50000000", "!", "audioconvert", "!", "avenc_aac", "bitrate=192000", "!",
        "aacparse", "!", "queue", "max-size-buffers=0", "max-size-bytes=0", "max-size-time=30000000000", "!",
        "mux.audio_%u", "pulsesrc", "provide-clock=false", "!", "audioconvert", "!", "audioresample", "!",
        kTrackCaps, "!", "mix."};
    auto u = run_child(argv, std::chrono::duration_cast<std::chrono::seconds>(kMedia), dir / "out.txt");
    // The printed count is cumulative, so the largest one is the total: lines with 1, 2 and 5 mean
    // 5 drops. No line at all means none were reported, hence 0 here.
    double dropped = 0;
    std::regex drop_line("GstVideoRate:videorate0: drop = (\\d+)");
    for (std::sregex_iterator it(u.out.begin(), u.out.end(), drop_line), end; it != end; ++it)
      dropped = std::max(dropped, std::stod((*it)[1]));
    if (!WIFEXITED(u.status) || WEXITSTATUS(u.status) != 0)
      state.SkipWithError(("gst-launch-1.0 failed: " + u.out.substr(u.out.size() > 2000 ? u.out.size() - 2000 : 0)).c_str());
    report(state, u, dropped);
  }
  fs::remove_all(dir);
}

// One iteration is fixed because each takes over a minute. The rows run one after the other in
// this order, so they do not compete for the processor.
BENCHMARK(BM_GstLaunch)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_HalvaneCapture)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The capture child: 60 s of capture, then a graceful finish; prints the dropped frames.
int capture_child(const fs::path& dir) {
  using namespace ovist_capture;
  gst_init(nullptr, nullptr);
  // Only x264 is tried, so discovery's probes are not part of the measurement.
  encoder::EncoderProbes probes{[](const encoder::EncoderCandidate& c) { return std::strcmp(c.element, "x264enc") == 0; },
                                [](const encoder::EncoderCandidate&) { return false; }};
  encoder::CaptureContext context(false, std::move(probes));
  auto store = std::make_shared<ovist_engine::store::FolderSegmentStore>(dir);
  ovist_engine::index::IndexState index_state;
  index_state.session_id = ovist_protocol::SessionId::parse("0190c3de-0000-7000-8000-0000000000bb").value();
  auto index = ovist_engine::index::SegmentIndex::new_shared(std::move(index_state), store, std::nullopt);
  session::CaptureConfig c;
  c.source = session::PrimaryMonitor{};
  c.fps = 30;
  c.encoder = ovist_protocol::settings::EncoderPreference::cpu;
  c.quality = ovist_protocol::settings::CaptureQuality::balanced;  // 15000 kbit/s at 1080p30
  c.segments = index;
  // In microseconds: 2 s, the same as the bare pipeline's max-size-time of 2000000000 ns.
  c.segment_length = ovist_protocol::MediaTime{2'000'000};
  audio::CaptureAudioTrack track;
  track.source = audio::CaptureAudioSource{audio::CaptureAudioSource::Output{}};
  track.id = "game";
  track.name = "Game";
  c.tracks.push_back(track);
  auto session = session::start(context, std::move(c));
  if (!session) {
    std::printf("start failed: %s\n", ovist_capture::error_chain_text(session.error()).c_str());
    return 1;
  }
  std::this_thread::sleep_for(kMedia);
  // Read before finish, so the count covers the 60 s of capture and not the shutdown.
  auto stats = session->stats();
  // Made only now, so its threads do not exist while the capture runs; it is needed just to drive
  // finish to its end.
  ovist_runtime::Runtime rt(ovist_runtime::RuntimeOptions{.worker_threads = 1, .blocking_threads = 1});
  auto outcome = rt.block_on(session->finish());
  std::size_t sealed = 0;
  while (auto e = session->events().try_recv())
    if (e->is<session::Sealed>()) ++sealed;
  // BM_HalvaneCapture searches the output for "dropped=" followed by digits, so that part of the
  // format must stay as it is.
  std::printf("dropped=%llu sealed=%zu eos=%d\n", static_cast<unsigned long long>(stats.dropped_frames), sealed,
              outcome && outcome->eos ? 1 : 0);
  return outcome ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Checked before the benchmark library sees the arguments, so the child captures and exits
  // without running any row.
  if (argc == 2 && std::strncmp(argv[1], kChildFlag, std::strlen(kChildFlag)) == 0)
    return capture_child(argv[1] + std::strlen(kChildFlag));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
