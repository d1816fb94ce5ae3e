// Moving a 2 GiB session folder of 2-second segments between two folders of one disk, the way
// the recorder moves a session to another volume (a verified copy under a working name, its
// syncs, the rename, the library's switch and the old folder's removal), beside `cp -r` of the
// same folder followed by `sync` (the peer until the library names the copy), and beside that
// followed by `rm -rf` of the source and `sync` (the peer of the whole move); and moving a 1 GiB
// clip the way a movePlacement does (the transfer planned, its task's checked copy, the outcome
// applied), beside `cp` of the file and `sync`, both until the library names the copy (the old
// file starts to go then) and whole. All in bytes per second, in one run. Both moves hash their
// copies while they are written (a session's sources too, read again right behind the copy; a
// clip's against its stored checksum). `sync` writes out the whole disk, other programs' writes
// too, where a move syncs only its own files: on a disk others write to, the peers pay for them.
// Before each clip row the disk is synced and the file read once, so both sides start from the
// same cache. Each move goes to the volume the footage is not on, so that repetitions
// (--benchmark_repetitions) move it back and forth; the ratios printed at the end are of the
// medians.
// HALVANE_BENCH_DIR sets the folder the footage is made in (default: the temporary folder).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "recorder/data_dir_lock.h"
#include "recorder/library/library.h"
#include "recorder/library/sessions.h"
#include "orchestrator_seams.h"
#include "recorder/checksum.h"
#include "recorder/library/clips.h"
#include "recorder/media/simulated/backend.h"
#include "recorder/platform/secret_key_store.h"
#include "recorder/volumes/marker.h"
#include "runtime/files/file_ops.h"
#include "runtime/runtime.h"
#include "runtime/time.h"
#include "memory_secret_key_store.h"
#include "volume_support.h"

namespace {

namespace fs = std::filesystem;
namespace lib = ovist_recorder::library;
namespace orch = ovist_recorder::orchestrator;
namespace pl = ovist_protocol::library;
using ovist_protocol::SessionId;
using ovist_protocol::UnixMillis;
using ovist_protocol::VolumeId;

constexpr std::uint64_t kSegmentBytes = 8ull << 20;  // 2 s at 32 Mbit/s
constexpr int kSegments = 256;                        // 2 GiB
constexpr std::uint64_t kBytes = kSegmentBytes * kSegments;
constexpr std::uint64_t kClipBytes = 1ull << 30;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

// The real calls, noting when a watched file starts to be removed: a clip's old file goes once
// the library names its copy.
class RemovalNotingOps final : public ovist_recorder::testing::ForwardingOps {
 public:
  R<std::size_t> copy_range(int from, int to, std::size_t size) override { return real_.copy_range(from, to, size); }
  R<void> remove(const Path& p) override {
    {
      std::lock_guard lock(m_);
      if (watched_ && p == *watched_ && !removed_at_) removed_at_ = std::chrono::steady_clock::now();
    }
    return real_.remove(p);
  }
  void watch(Path p) {
    std::lock_guard lock(m_);
    watched_ = std::move(p);
    removed_at_.reset();
  }
  std::optional<std::chrono::steady_clock::time_point> removed_at() {
    std::lock_guard lock(m_);
    return removed_at_;
  }

 private:
  std::mutex m_;
  std::optional<Path> watched_;
  std::optional<std::chrono::steady_clock::time_point> removed_at_;
};

// The library, two volumes in the temporary folder and one ended session on the first, made
// once for the run and removed at exit.
struct Bench {
  fs::path root;
  ovist_runtime::Runtime rt{ovist_runtime::RuntimeOptions{.worker_threads = 1, .blocking_threads = 4}};
  std::optional<ovist_recorder::DataDirLock> lock;
  std::unique_ptr<orch::Orchestrator> state;
  std::optional<ovist_runtime::mpsc::Receiver<orch::OrchestratorMessage>> inbox;
  SessionId session = SessionId::generate();
  ovist_protocol::ClipId clip = ovist_protocol::ClipId::generate();
  ovist_protocol::DeviceId device = ovist_protocol::DeviceId::generate();
  VolumeId a = VolumeId::generate(), b = VolumeId::generate();
  std::shared_ptr<RemovalNotingOps> files = std::make_shared<RemovalNotingOps>();

  Bench() {
    const char* base = std::getenv("HALVANE_BENCH_DIR");
    std::string pattern = ((base ? fs::path(base) : fs::temp_directory_path()) / "halvane-footage-move-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) fail("cannot make the bench folder");
    root = pattern;
    const fs::path data = root / "data";
    fs::create_directories(data);
    auto held = ovist_recorder::DataDirLock::acquire(data);
    if (!held) fail("cannot lock the data folder");
    lock.emplace(std::move(*held));
    auto opened = rt.block_on([](const ovist_recorder::DataDirLock& l)
                                  -> ovist_runtime::Task<std::optional<lib::LibraryResult<lib::Library>>> {
      co_return co_await lib::Library::open(l, std::make_shared<ovist_recorder::platform::MemorySecretKeyStore>(),
                                            std::make_shared<ovist_runtime::files::PosixFileOps>());
    }(*lock));
    if (!*opened) fail((*opened).error().message());
    lib::Library library = std::move(**opened);
    check(rt.block_on(library.set_meta("device_id", device.to_string())));

    orch::OrchestratorDeps deps(library);
    ovist_recorder::config::HostFacts host{[](const std::string&) -> std::optional<std::string> { return std::nullopt; },
                                           root / "Videos", std::string("bench-pc")};
    deps.config = ovist_recorder::config::DaemonConfig::create(data, host);
    deps.blocking = &rt.blocking();
    deps.device_id = device;
    deps.files = files;
    // A moved clip's derivatives are made again; the simulated backend makes them.
    deps.backend = std::make_shared<ovist_recorder::media::simulated::SimulatedBackend>(1.0, &rt.blocking());
    ovist_runtime::files::PosixFileOps posix;
    std::vector<pl::StorageVolume> volumes;
    for (const auto& [id, name, role] : {std::tuple{a, "A", pl::VolumeRole::record}, std::tuple{b, "B", pl::VolumeRole::overflow}}) {
      pl::StorageVolume v;
      v.id = id;
      v.path = (root / name).string();
      v.label = name;
      v.role = role;
      if (!ovist_recorder::volumes::write_marker(posix, v.path, v.id)) fail("cannot mark " + v.path);
      volumes.push_back(std::move(v));
    }
    deps.pc_settings.disk.volumes = volumes;
    deps.pc_settings.disk.library_dir = volumes[0].path;
    auto [tx, rx] = ovist_runtime::mpsc::channel<orch::OrchestratorMessage>(16);
    inbox.emplace(std::move(rx));
    state = std::make_unique<orch::Orchestrator>(std::move(deps), std::move(tx));
    state->executor = rt.executor();
    rt.block_on(orch::volume_upkeep::refresh(*state));

    // The session: its rows and its segment files of random bytes.
    const fs::path dir = root / "A" / "sessions" / session.to_string();
    fs::create_directories(dir);
    lib::sessions::NewSession s;
    s.id = session;
    s.device_id = device;
    s.kind = pl::SessionKind::full;
    s.started_at = UnixMillis{1000};
    s.dir = dir;
    check(rt.block_on(lib::sessions::insert_session(library, s)));
    check(rt.block_on(lib::sessions::set_session_volume(library, session, a)));
    std::mt19937_64 random(7);
    std::string bytes(kSegmentBytes, '\0');
    for (int i = 0; i < kSegments; ++i) {
      for (std::size_t at = 0; at + 8 <= bytes.size(); at += 8) {
        const auto v = random();
        std::memcpy(bytes.data() + at, &v, 8);
      }
      const auto file = dir / fmt::format("{:08}.mp4", i);
      std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      check(rt.block_on(lib::sessions::insert_segment(
          library,
          pl::SegmentInfo{session, ovist_protocol::SegmentSeq{static_cast<std::uint32_t>(i)},
                          ovist_protocol::MediaTime{i * 2'000'000ll}, ovist_protocol::MediaTime{2'000'000},
                          ovist_protocol::Bytes{kSegmentBytes}},
          file)));
    }
    check(rt.block_on(lib::sessions::end_session(library, session, UnixMillis{1000 + kSegments * 2000ll})));
    add_clip(library, bytes, random);
    ::sync();
  }
  ~Bench() {
    state.reset();
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  // A clip of the session with a 1 GiB file on A, its checksum known.
  void add_clip(lib::Library& library, std::string& bytes, std::mt19937_64& random) {
    const fs::path file = root / "A" / "clips" / (clip.to_string() + "-cut.mp4");
    fs::create_directories(file.parent_path());
    {
      std::ofstream out(file, std::ios::binary);
      for (std::uint64_t written = 0; written < kClipBytes; written += bytes.size()) {
        for (std::size_t at = 0; at + 8 <= bytes.size(); at += 8) {
          const auto v = random();
          std::memcpy(bytes.data() + at, &v, 8);
        }
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      }
    }
    auto sum = ovist_recorder::checksum::hash_file_blocking(file);
    if (!sum) fail("cannot hash the clip");
    pl::Clip c;
    c.id = clip;
    c.session_id = session;
    c.range = pl::MediaRange{ovist_protocol::MediaTime{0}, ovist_protocol::MediaTime{60'000'000}};
    c.title = "Clip";
    c.created_at = UnixMillis{2000};
    c.origin = pl::ClipOrigin{pl::TimelineCutOrigin{}};
    c.state = pl::ClipState{pl::ClipReady{}};
    c.recorded_on = device;
    c.placements.push_back(pl::MediaPlacement{pl::PlacementLocation::device(device, a), pl::PlacementState::present,
                                              kClipBytes, *sum, UnixMillis{1}});
    check(rt.block_on(lib::clips::insert_clip(library, c)));
    check(rt.block_on(lib::clips::set_clip_file(library, clip, file)));
  }

  // The clip's move to `to` through the transfer planning, from its start to its outcome applied.
  void move_clip(const VolumeId& from, const VolumeId& to) {
    orch::transfers::StartRequest request{clip, pl::PlacementLocation::device(device, from),
                                          pl::PlacementLocation::device(device, to), std::nullopt, pl::TransferKind::move};
    rt.block_on([](Bench* self, orch::transfers::StartRequest asked) -> ovist_runtime::Task<void> {
      auto started = co_await orch::transfers::start(*self->state, std::move(asked));
      if (!started) fail("cannot start the move: " + started.error().text);
      while (!self->state->running_transfers.empty()) {
        auto message = co_await self->inbox->recv();
        if (!message) fail("the transfer task went away");
        co_await orch::handle_message(*self->state, std::move(*message));
      }
    }(this, std::move(request)));
  }
  std::optional<fs::path> clip_file() {
    auto row = rt.block_on(lib::clips::get_clip(state->library, clip));
    if (!row || !*row) return std::nullopt;
    return (*row)->file;
  }

  template <class T>
  static void check(const lib::LibraryResult<T>& r) {
    if (!r) fail(r.error().message());
  }

  // The session's move to `to`, from its start to the removal of the old folder; the seconds until
  // the library named the new folder (the old folder's removal handed off).
  double move_to(const VolumeId& to) {
    double switched = 0;
    rt.block_on([](Bench* self, VolumeId target, double* at) -> ovist_runtime::Task<void> {
      const auto began = std::chrono::steady_clock::now();
      auto started = co_await orch::session_moves::start_move(*self->state, self->session, target);
      if (!started) fail("cannot start the move: " + started.error());
      while (!self->state->moving_sessions.empty()) {
        auto message = co_await self->inbox->recv();
        if (!message) fail("the move task went away");
        co_await orch::handle_message(*self->state, std::move(*message));
      }
      *at = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
      // The old folder goes on the blocking pool.
      while (self->state->removals_under_way->count() > 0) co_await ovist_runtime::time::sleep(std::chrono::milliseconds(1));
    }(this, to, &switched));
    return switched;
  }
  fs::path dir_on(const char* volume) const { return root / volume / "sessions" / session.to_string(); }
};

Bench& bench() {
  static Bench b;
  return b;
}

double rate(double seconds) { return static_cast<double>(kBytes) / seconds; }

// The same start for each side of a clip row: what earlier rows left to write back is on the
// disk, and the file to copy is read once, so neither side pays for the other's leftovers.
void settle(const fs::path& file) {
  ::sync();
  std::ifstream in(file, std::ios::binary);
  std::vector<char> chunk(1 << 20);
  while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) {
  }
}

// The rates of every run of each side, in bytes per second; the session move's also until the
// switch, before the old folder's removal.
std::vector<double> g_move, g_move_to_switch, g_copy, g_copy_remove, g_clip_move, g_clip_move_to_switch, g_clip_copy;

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void BM_SessionMove(benchmark::State& state) {
  auto& b = bench();
  for (auto _ : state) {
    const bool on_b = fs::exists(b.dir_on("B"));
    const auto started = std::chrono::steady_clock::now();
    const double switched = b.move_to(on_b ? b.a : b.b);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    state.SetIterationTime(took);
    g_move.push_back(rate(took));
    g_move_to_switch.push_back(rate(switched));
    if (!fs::exists(b.dir_on(on_b ? "A" : "B")) || fs::exists(b.dir_on(on_b ? "B" : "A")))
      state.SkipWithError("the session did not move");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(kBytes * state.iterations()));
}

void BM_CpAndSync(benchmark::State& state) {
  auto& b = bench();
  const fs::path copy = b.root / "C" / b.session.to_string();
  fs::create_directories(copy.parent_path());
  // The session lies where the last move took it.
  const fs::path from = fs::exists(b.dir_on("B")) ? b.dir_on("B") : b.dir_on("A");
  const std::string command = fmt::format("cp -r '{}' '{}' && sync", from.string(), copy.string());
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) state.SkipWithError("cp failed");
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    state.SetIterationTime(took);
    g_copy.push_back(rate(took));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(kBytes * state.iterations()));
  std::error_code ec;
  fs::remove_all(copy, ec);
}

// A move done by hand: the copy made durable, then the source removed and its removal made
// durable. The copy then goes back where the source was, untimed, for the rows after it.
void BM_CpSyncRmSync(benchmark::State& state) {
  auto& b = bench();
  const fs::path copy = b.root / "C" / b.session.to_string();
  fs::create_directories(copy.parent_path());
  const fs::path from = fs::exists(b.dir_on("B")) ? b.dir_on("B") : b.dir_on("A");
  const std::string command =
      fmt::format("cp -r '{0}' '{1}' && sync && rm -rf '{0}' && sync", from.string(), copy.string());
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) state.SkipWithError("cp or rm failed");
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    state.SetIterationTime(took);
    g_copy_remove.push_back(rate(took));
    std::error_code ec;
    fs::rename(copy, from, ec);
    if (ec) state.SkipWithError("cannot put the session back");
    ::sync();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(kBytes * state.iterations()));
}

void BM_ClipMove(benchmark::State& state) {
  auto& b = bench();
  for (auto _ : state) {
    const auto before = b.clip_file();
    if (before) settle(*before);
    const bool on_b = before && before->parent_path() == b.root / "B" / "clips";
    if (before) b.files->watch(*before);
    const auto started = std::chrono::steady_clock::now();
    b.move_clip(on_b ? b.b : b.a, on_b ? b.a : b.b);
    const auto ended = std::chrono::steady_clock::now();
    const double took = std::chrono::duration<double>(ended - started).count();
    state.SetIterationTime(took);
    g_clip_move.push_back(static_cast<double>(kClipBytes) / took);
    const auto switched = b.files->removed_at().value_or(ended);
    g_clip_move_to_switch.push_back(static_cast<double>(kClipBytes) /
                                    std::chrono::duration<double>(switched - started).count());
    const auto file = b.clip_file();
    if (!file || file->parent_path() != b.root / (on_b ? "A" : "B") / "clips") state.SkipWithError("the clip did not move");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(kClipBytes * state.iterations()));
}

void BM_ClipCpAndSync(benchmark::State& state) {
  auto& b = bench();
  const auto from = b.clip_file();
  if (!from) {
    state.SkipWithError("the clip has no file");
    return;
  }
  const fs::path copy = b.root / "C" / "clip.mp4";
  fs::create_directories(copy.parent_path());
  const std::string command = fmt::format("cp '{}' '{}' && sync", from->string(), copy.string());
  for (auto _ : state) {
    settle(*from);
    const auto started = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) state.SkipWithError("cp failed");
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    state.SetIterationTime(took);
    g_clip_copy.push_back(static_cast<double>(kClipBytes) / took);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(kClipBytes * state.iterations()));
  std::error_code ec;
  fs::remove(copy, ec);
}

BENCHMARK(BM_SessionMove)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_CpAndSync)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_CpSyncRmSync)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_ClipMove)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_ClipCpAndSync)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const double move = median(g_move), copy = median(g_copy), copy_remove = median(g_copy_remove),
               clip_move = median(g_clip_move), clip_copy = median(g_clip_copy);
  if (move > 0 && copy > 0) {
    const double to_switch = median(g_move_to_switch);
    std::printf("session move until the library names the copy (the old folder's removal handed off) %.1f MB/s; "
                "cp -r + sync %.1f MB/s; ratio %.2f (at least 0.9: %s)\n",
                to_switch / 1e6, copy / 1e6, to_switch / copy, to_switch >= 0.9 * copy ? "yes" : "no");
  }
  if (move > 0 && copy_remove > 0)
    std::printf("session move, the old folder removed %.1f MB/s; cp -r + sync, rm -rf + sync %.1f MB/s; ratio %.2f "
                "(at least 0.85: %s)\n",
                move / 1e6, copy_remove / 1e6, move / copy_remove, move >= 0.85 * copy_remove ? "yes" : "no");
  if (clip_move > 0 && clip_copy > 0) {
    const double to_switch = median(g_clip_move_to_switch);
    std::printf("clip move until the library names the copy (the old file starts to go) %.1f MB/s; cp + sync %.1f "
                "MB/s; ratio %.2f (at least 0.9: %s)\n",
                to_switch / 1e6, clip_copy / 1e6, to_switch / clip_copy, to_switch >= 0.9 * clip_copy ? "yes" : "no");
    std::printf("clip move, the old file removed %.1f MB/s; ratio %.2f\n", clip_move / 1e6, clip_move / clip_copy);
  }
  return 0;
}
