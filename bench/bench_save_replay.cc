// Saving a replay end to end: the recorder's orchestrator in-process over a fake capture whose
// index holds 30 s of sealed 1080p30 segments (the footage of bench_cut: x264 at 15,000 kbit/s,
// 192 kbit/s AAC, 2 s segments), with the GStreamer backend's job runner. One save is timed from
// `saveReplay` {30} to the `clipUpdated` that shows the clip ready with its checksum. Two shapes:
// 20 saves back to back, each after the messages of the one before have gone quiet (its
// thumbnail and derivatives keep running); and 3 bursts of 6 saves 1 s apart while the fake
// capture records a full session, sealing a segment every 2 s with its segment derivatives.
// Beside them, in the same run: a plain copy of the same bytes with fdatasync, and
// `ffmpeg -f concat -c copy` of the same segments, 20 times each. The report gives median and p95
// in ms, and for each shape the verdicts of the goals (p95 under 1 s, within 1.5 x the copy's
// median + 50 ms and within its median + 25 ms; median at least 3 x below ffmpeg's).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/index.h"
#include "engine/store.h"
#include "gst_footage.h"
#include "gst_jobs_only.h"
#include "recorder/config/daemon_config.h"
#include "recorder/data_dir_lock.h"
#include "recorder/events/event_stream.h"
#include "recorder/library/library.h"
#include "recorder/library/sessions.h"
#include "recorder/media/gst/backend.h"
#include "recorder/media/gst/run_engine_job.h"
#include "orchestrator_seams.h"
#include "recorder/platform/secret_key_store.h"
#include "protocol/settings/settings.h"
#include "runtime/files/file_ops.h"
#include "runtime/runtime.h"
#include "runtime/select.h"
#include "runtime/time.h"
#include "memory_secret_key_store.h"

namespace {

namespace fs = std::filesystem;
namespace orch = ovist_recorder::orchestrator;
namespace media = ovist_recorder::media;
namespace pl = ovist_protocol::library;
namespace st = ovist_protocol::status;
using ovist_protocol::MediaTime;

constexpr int kRuns = 20;
constexpr int kBursts = 3;
constexpr int kBurstSaves = 6;
std::map<std::string, std::vector<double>> g_times;

struct Bench {
  ovist_runtime::Runtime rt{ovist_runtime::RuntimeOptions{.worker_threads = 2, .blocking_threads = 4}};
  fs::path dir;
  fs::path sessions;
  ovist_protocol::SessionId session = ovist_protocol::SessionId::generate();
  std::vector<fs::path> segments;
  std::shared_ptr<ovist_engine::index::SegmentIndex> index;
  std::uint32_t next_seq = 0;
  std::optional<ovist_recorder::DataDirLock> lock;
  std::unique_ptr<orch::Orchestrator> state;
  std::optional<ovist_runtime::mpsc::Receiver<orch::OrchestratorMessage>> inbox;
  ovist_recorder::events::EventStream events;
  bool ok = false;

  Bench() {
    std::random_device rd;
    dir = fs::temp_directory_path() / ("bench-save-replay-" + std::to_string(rd()));
    sessions = dir / "footage" / "sessions";
    const auto folder = ovist_engine::store::session_dir(sessions, session);
    ovist_recorder::testing::FootageShape shape;
    shape.width = 1920;
    shape.height = 1080;
    shape.video = "pattern=smpte";
    shape.encoder = "x264enc bitrate=15000 pass=cbr speed-preset=veryfast key-int-max=60";
    shape.audio = "";
    shape.aac = "avenc_aac bitrate=192000";
    shape.seconds_limit = 180;
    if (!ovist_recorder::testing::make_segments(folder, 15, shape)) return;
    for (const auto& e : fs::directory_iterator(folder)) segments.push_back(e.path());
    std::sort(segments.begin(), segments.end());
    std::ofstream list(dir / "list.txt");
    for (const auto& s : segments) list << "file '" << s.string() << "'\n";
    list.close();
    ok = start();
  }
  ~Bench() {
    state.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  bool start() {
    auto held = ovist_recorder::DataDirLock::acquire(dir);
    if (!held) return false;
    lock.emplace(std::move(*held));
    auto opened = rt.block_on([](const ovist_recorder::DataDirLock& l)
                                  -> ovist_runtime::Task<std::optional<ovist_recorder::library::LibraryResult<ovist_recorder::library::Library>>> {
      co_return co_await ovist_recorder::library::Library::open(
          l, std::make_shared<ovist_recorder::platform::MemorySecretKeyStore>(),
          std::make_shared<ovist_runtime::files::PosixFileOps>());
    }(*lock));
    if (!opened || !*opened) return false;  // optional, then the library's result
    auto lib = std::move(**opened);

    ovist_recorder::library::sessions::NewSession row;
    row.id = session;
    row.started_at = ovist_protocol::now_ms();
    row.dir = ovist_engine::store::session_dir(sessions, session);
    auto inserted = rt.block_on(ovist_recorder::library::sessions::insert_session(lib, row));
    if (!inserted) return false;

    auto store = std::make_shared<ovist_engine::store::FolderSegmentStore>(sessions);
    ovist_engine::index::IndexState is;
    is.session_id = session;
    index = ovist_engine::index::SegmentIndex::new_shared(std::move(is), store, std::nullopt);
    for (; next_seq < segments.size(); ++next_seq) {
      if (!index->seal(segment_info(next_seq, segments[next_seq]))) return false;
    }

    orch::OrchestratorDeps deps(lib);
    const auto scopes = ovist_protocol::settings::default_scopes(dir / "footage");
    deps.pc_settings = scopes.pc;
    deps.account_settings = scopes.account;
    ovist_recorder::config::HostFacts host{[](const std::string&) -> std::optional<std::string> { return std::nullopt; },
                                           dir / "Videos", std::string("bench-pc")};
    deps.config = ovist_recorder::config::DaemonConfig::create(dir, host);
    deps.backend = std::make_shared<media::gst::GstBackend>(
        media::gst::GstFacts{}, std::make_shared<ovist_recorder::testing::JobsOnly>(), rt.blocking());
    deps.events = events;
    deps.blocking = &rt.blocking();
    deps.device_id = ovist_protocol::DeviceId::generate();
    auto [tx, rx] = ovist_runtime::mpsc::channel<orch::OrchestratorMessage>(orch::kRequestCapacity);
    inbox.emplace(std::move(rx));
    state = std::make_unique<orch::Orchestrator>(std::move(deps), std::move(tx));
    state->executor = rt.executor();
    auto record = std::make_unique<orch::capture::CaptureRecord>();
    record->session_id = session;
    record->index = index;
    state->capture = orch::capture::slots::Running{std::move(record)};
    return true;
  }

  pl::SegmentInfo segment_info(std::uint32_t seq, const fs::path& file) const {
    return pl::SegmentInfo{session, ovist_protocol::SegmentSeq{seq}, MediaTime{2'000'000LL * seq},
                           MediaTime{2'000'000}, ovist_protocol::Bytes{fs::file_size(file)}};
  }

  // Seals the next 2 s segment (a link to one of the footage files) into the index and hands the
  // orchestrator the capture's report of it, as a capture's bus thread and forwarder do.
  bool seal_next() {
    const std::uint32_t seq = next_seq++;
    const auto path = index->store()->path(ovist_engine::SegmentKey{session, ovist_protocol::SegmentSeq{seq}});
    std::error_code ec;
    fs::create_hard_link(segments[seq % segments.size()], path, ec);
    if (ec) return false;
    const auto info = segment_info(seq, path);
    if (!index->seal(info)) return false;
    media::CaptureEvent event{media::CaptureEvent::SegmentSealed{info, path, {}}};
    return state->inbox.try_send(orch::OrchestratorMessage{orch::messages::CaptureEvent{session, std::move(event)}})
        .has_value();
  }

  // The clip's ready update with a checksum, if `event` is it.
  static bool ready(const st::DaemonEvent& event, const ovist_protocol::ClipId& clip) {
    const auto* updated = event.get<st::DaemonEventKinds::ClipUpdated>();
    if (!updated || updated->clip.id != clip || !updated->clip.state.is<pl::ClipReady>()) return false;
    for (const auto& p : updated->clip.placements)
      if (p.checksum && !p.checksum->empty()) return true;
    return false;
  }

  // saveReplay {30}, then the orchestrator's messages until the clip is ready; the seconds taken.
  double save_once() {
    auto sub = events.subscribe();
    const auto started = std::chrono::steady_clock::now();
    auto done = rt.block_on([](Bench* b, ovist_recorder::events::EventSubscription* events_of) -> ovist_runtime::Task<bool> {
      pl::ClipOrigin origin(pl::HotkeyOrigin{30});
      auto clip = co_await orch::clips::save_replay(*b->state, std::move(origin), 30);
      if (!clip) co_return false;
      const auto id = clip->id;
      for (;;) {
        while (auto e = events_of->try_next())
          if (ready(*e, id)) co_return true;
        auto got = co_await ovist_runtime::select(b->inbox->recv(), ovist_runtime::time::sleep(std::chrono::seconds(30)));
        if (got.index() != 0) co_return false;
        auto message = std::move(std::get<0>(got));
        if (!message) co_return false;
        co_await orch::handle_message(*b->state, std::move(*message));
      }
    }(this, &sub));
    const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    settle();
    return done ? took : -1.0;
  }

  // Six saves of 30 s, 1 s apart, while a segment is sealed every 2 s, the orchestrator's messages
  // handled in between; the time of each save in ms, or none when a clip did not become ready.
  std::optional<std::vector<double>> burst() {
    auto sub = events.subscribe();
    auto times = rt.block_on([](Bench* b, ovist_recorder::events::EventSubscription* events_of)
                                 -> ovist_runtime::Task<std::optional<std::vector<double>>> {
      using Clock = ovist_runtime::time::Clock;
      std::map<ovist_protocol::ClipId, Clock::time_point> waiting;
      std::vector<double> took;
      const auto begin = Clock::now();
      const auto deadline = begin + std::chrono::seconds(120);
      auto next_save = begin;
      auto next_seal = begin + std::chrono::seconds(2);
      int saves = 0;
      while (saves < kBurstSaves || !waiting.empty()) {
        const auto now = Clock::now();
        if (now > deadline) co_return std::nullopt;
        if (saves < kBurstSaves && now >= next_save) {
          pl::ClipOrigin origin(pl::HotkeyOrigin{30});
          auto clip = co_await orch::clips::save_replay(*b->state, std::move(origin), 30);
          if (!clip) co_return std::nullopt;
          waiting.emplace(clip->id, now);
          ++saves;
          next_save += std::chrono::seconds(1);
        } else if (now >= next_seal) {
          if (!b->seal_next()) co_return std::nullopt;
          next_seal += std::chrono::seconds(2);
        } else {
          const auto wake = saves < kBurstSaves ? std::min(next_save, next_seal) : next_seal;
          auto got = co_await ovist_runtime::select(b->inbox->recv(), ovist_runtime::time::sleep_until(wake));
          if (got.index() == 0) {
            auto message = std::move(std::get<0>(got));
            if (!message) co_return std::nullopt;
            co_await orch::handle_message(*b->state, std::move(*message));
          }
        }
        while (auto e = events_of->try_next()) {
          for (auto it = waiting.begin(); it != waiting.end(); ++it) {
            if (!ready(*e, it->first)) continue;
            took.push_back(std::chrono::duration<double, std::milli>(Clock::now() - it->second).count());
            waiting.erase(it);
            break;
          }
        }
      }
      co_return took;
    }(this, &sub));
    settle();
    return times;
  }

  // Handles what the finished clip set going (its thumbnail and derivative jobs), then deletes the
  // clips so that the disk does not fill.
  void settle() {
    rt.block_on([](Bench* b) -> ovist_runtime::Task<bool> {
      for (;;) {
        auto got = co_await ovist_runtime::select(b->inbox->recv(), ovist_runtime::time::sleep(std::chrono::milliseconds(300)));
        if (got.index() != 0 || !std::get<0>(got)) co_return true;
        auto message = std::move(*std::get<0>(got));
        co_await orch::handle_message(*b->state, std::move(message));
      }
    }(this));
    std::error_code ec;
    fs::remove_all(dir / "footage" / "clips", ec);
    fs::remove_all(dir / "footage" / "thumbnails", ec);
    fs::remove_all(dir / "footage" / "derivatives", ec);
  }
};

Bench& bench() {
  static Bench b;
  return b;
}

void plain_copy(const std::vector<fs::path>& from, const fs::path& to) {
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  std::vector<char> buf(8 << 20);
  for (const auto& f : from) {
    const int in = ::open(f.c_str(), O_RDONLY | O_CLOEXEC);
    for (ssize_t n; (n = ::read(in, buf.data(), buf.size())) > 0;) {
      if (::write(out, buf.data(), static_cast<std::size_t>(n)) != n) break;
    }
    ::close(in);
  }
  ::fdatasync(out);
  ::close(out);
}

void BM_SaveReplay(benchmark::State& state) {
  auto& b = bench();
  if (!b.ok) {
    state.SkipWithError("setting up the footage or the recorder failed");
    return;
  }
  for (auto _ : state) {
    const double took = b.save_once();
    if (took < 0) {
      state.SkipWithError("the clip did not become ready");
      return;
    }
    state.SetIterationTime(took);
    g_times["save_replay"].push_back(took * 1000);
  }
}

void BM_SaveReplayWhileRecording(benchmark::State& state) {
  auto& b = bench();
  if (!b.ok) {
    state.SkipWithError("setting up the footage or the recorder failed");
    return;
  }
  // From here on the capture records a full session: each sealed segment queues its strip,
  // storyboard and peaks (and once the session's poster).
  std::get<orch::capture::slots::Running>(b.state->capture).record->full_session = true;
  for (auto _ : state) {
    auto took = b.burst();
    if (!took || took->empty()) {
      state.SkipWithError("a clip did not become ready");
      return;
    }
    double sum = 0;
    for (const double ms : *took) {
      sum += ms;
      g_times["save_while_recording"].push_back(ms);
    }
    state.SetIterationTime(sum / static_cast<double>(took->size()) / 1000);
  }
}

void BM_PlainCopy(benchmark::State& state) {
  auto& b = bench();
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    plain_copy(b.segments, b.dir / "copy.bin");
    const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    state.SetIterationTime(took);
    g_times["plain_copy"].push_back(took * 1000);
  }
}

void BM_FfmpegConcat(benchmark::State& state) {
  auto& b = bench();
  const std::string cmd = "ffmpeg -nostdin -v error -y -f concat -safe 0 -i '" + (b.dir / "list.txt").string() +
                          "' -c copy '" + (b.dir / "ffmpeg.mp4").string() + "'";
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("ffmpeg failed");
    const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    state.SetIterationTime(took);
    g_times["ffmpeg_concat"].push_back(took * 1000);
  }
}

double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5)];
}

void configure(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(kRuns)->UseManualTime()->ComputeStatistics(
      "p95", [](const std::vector<double>& v) { return quantile(v, 0.95); });
}

BENCHMARK(BM_SaveReplay)->Apply(configure);
BENCHMARK(BM_SaveReplayWhileRecording)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(kBursts)
    ->UseManualTime();
BENCHMARK(BM_PlainCopy)->Apply(configure);
BENCHMARK(BM_FfmpegConcat)->Apply(configure);

// One shape's figures and the verdicts of its goals.
void report(const char* name, const std::vector<double>& save, double copy_median, double ffmpeg_median) {
  if (save.empty()) return;
  const double save_median = quantile(save, 0.5), save_p95 = quantile(save, 0.95);
  std::printf("%s (%zu saves): median %.1f ms, p95 %.1f ms, mean %.1f ms, max %.1f ms\n", name, save.size(),
              save_median, save_p95, std::accumulate(save.begin(), save.end(), 0.0) / static_cast<double>(save.size()),
              *std::max_element(save.begin(), save.end()));
  std::printf("  p95 under 1 s: %s\n", save_p95 < 1000 ? "yes" : "no");
  std::printf("  p95 within 1.5 x copy median + 50 ms (%.1f ms): %s\n", 1.5 * copy_median + 50,
              save_p95 <= 1.5 * copy_median + 50 ? "yes" : "no");
  // The library's synced commit of the ready clip costs at most one more sync beside the copy's.
  std::printf("  p95 within copy median + 25 ms (%.1f ms): %s\n", copy_median + 25,
              save_p95 <= copy_median + 25 ? "yes" : "no");
  std::printf("  median at least 3 x below ffmpeg (%.1f x): %s\n", ffmpeg_median / save_median,
              ffmpeg_median >= 3 * save_median ? "yes" : "no");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const auto copy = g_times["plain_copy"], ffmpeg = g_times["ffmpeg_concat"];
  if (copy.empty() || ffmpeg.empty()) return 0;
  const double copy_median = quantile(copy, 0.5), ffmpeg_median = quantile(ffmpeg, 0.5);
  std::printf("plain copy median %.1f ms, p95 %.1f ms; ffmpeg concat median %.1f ms, p95 %.1f ms\n", copy_median,
              quantile(copy, 0.95), ffmpeg_median, quantile(ffmpeg, 0.95));
  report("save_replay back to back", g_times["save_replay"], copy_median, ffmpeg_median);
  report("save_replay 1 s apart while recording", g_times["save_while_recording"], copy_median, ffmpeg_median);
  return 0;
}
