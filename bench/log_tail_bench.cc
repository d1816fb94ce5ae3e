// Latency from appending a line to a game's log to its kill event coming out of the event engine,
// with the engine running the log tail polling every 50 ms; beside it, a bare loop that stats and reads the same
// kind of file on the same schedule, the floor any polling tail has. Appends land at a random
// point of the poll period. Counters p50_ms and p99_ms; the goal is p99 under 100 ms.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

#include "events/engine/engine.h"
#include "events/sources/event_source.h"
#include "runtime/runtime.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
constexpr auto kPoll = 50ms;
constexpr int kSamples = 200;

struct TempHome {
  fs::path path;
  TempHome() {
    std::string tmpl = (fs::temp_directory_path() / "halvane-bench-logtail-XXXXXX").string();
    path = mkdtemp(tmpl.data());
    setenv("HOME", path.c_str(), 1);  // the tail only follows logs under the home folder
  }
  ~TempHome() { fs::remove_all(path); }
};

void append(const fs::path& path, const std::string& line) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << line;
}

void report(benchmark::State& state, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * ms.size()))]; };
  state.counters["p50_ms"] = at(0.50);
  state.counters["p99_ms"] = at(0.99);
  state.counters["max_ms"] = ms.back();
}

// Media time since the benchmark's engine started.
class SinceStart final : public ovist_events::engine::MediaClock {
 public:
  ovist_protocol::MediaTime media_time(ovist_events::engine::Instant at) const override {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(at - start_).count();
    return ovist_protocol::MediaTime{us < 0 ? 0 : us};
  }

 private:
  ovist_events::engine::Instant start_ = Clock::now();
};

bool is_kill_event(const ovist_events::engine::EngineOutput& out) {
  const auto* event = std::get_if<ovist_events::engine::output::Event>(&out);
  return event && event->event.kind.is<ovist_protocol::games::Kill>();
}

void BM_LogTailAppendToEvent(benchmark::State& state) {
  TempHome home;
  const fs::path log = home.path / "game.log";
  append(log, "");
  auto source = std::make_shared<ovist_events::pack::LogSource>();
  source->id = "bench";
  source->path = log.string();
  source->poll_interval = kPoll;
  source->rules.push_back(ovist_events::pack::LogRule{
      "kill", *ovist_events::pack::Regex::compile(R"(^\[\d+\] (?<player>\w+) killed (?<victim>\w+)$)"),
      {ovist_events::pack::EventTemplate{ovist_events::pack::EventTemplate::Kill{false, std::nullopt}}}});
  std::vector<std::unique_ptr<ovist_events::sources::EventSource>> sources;
  sources.push_back(std::make_unique<ovist_events::sources::LogTailSource>(source));
  auto pack = std::make_shared<ovist_events::pack::Pack>();
  pack->id = "bench";
  pack->name = "Bench";

  ovist_runtime::Runtime rt(ovist_runtime::RuntimeOptions{.worker_threads = 2, .blocking_threads = 1});
  auto engine = ovist_events::engine::spawn(
      rt.executor(),
      ovist_events::engine::EngineConfig{ovist_protocol::SessionId::generate(), std::make_shared<SinceStart>(), pack},
      std::move(sources));
  std::this_thread::sleep_for(2 * kPoll);  // the first file is taken up

  std::mt19937 rng(36);
  std::uniform_int_distribution<int> phase(0, 49'999);
  std::vector<double> ms;
  int n = 0;
  for (auto _ : state) {
    std::this_thread::sleep_for(std::chrono::microseconds(phase(rng)));
    const auto t0 = Clock::now();
    append(log, "[" + std::to_string(n++) + "] alice killed bob\n");
    bool killed = false;
    while (!killed) {
      auto out = rt.block_on(engine.next_output());
      if (!out) break;
      killed = is_kill_event(*out);
    }
    const auto t1 = Clock::now();
    if (!killed) {
      state.SkipWithError("the engine stopped");
      break;
    }
    const std::chrono::duration<double> d = t1 - t0;
    state.SetIterationTime(d.count());
    ms.push_back(d.count() * 1e3);
  }
  (void)rt.block_on(engine.shutdown());
  if (!ms.empty()) report(state, std::move(ms));
}
BENCHMARK(BM_LogTailAppendToEvent)->UseManualTime()->Iterations(kSamples)->Unit(benchmark::kMillisecond);

// The floor: a thread that stats the file and reads what grew every 50 ms, nothing more.
void BM_BarePollAppendToRead(benchmark::State& state) {
  TempHome home;
  const fs::path log = home.path / "game.log";
  append(log, "");
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> lines{0};
  std::thread poller([&] {
    std::uint64_t offset = 0;
    auto next = Clock::now();
    while (!stop) {
      struct stat st {};
      if (::stat(log.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) > offset) {
        const int fd = ::open(log.c_str(), O_RDONLY | O_CLOEXEC);
        std::string buf(static_cast<std::size_t>(st.st_size) - offset, '\0');
        const auto r = ::pread(fd, buf.data(), buf.size(), static_cast<off_t>(offset));
        ::close(fd);
        if (r > 0) {
          offset += static_cast<std::uint64_t>(r);
          lines += static_cast<std::uint64_t>(std::count(buf.begin(), buf.begin() + r, '\n'));
        }
      }
      next += kPoll;
      std::this_thread::sleep_until(next);
    }
  });
  std::mt19937 rng(36);
  std::uniform_int_distribution<int> phase(0, 49'999);
  std::vector<double> ms;
  std::uint64_t n = 0;
  for (auto _ : state) {
    std::this_thread::sleep_for(std::chrono::microseconds(phase(rng)));
    const auto t0 = Clock::now();
    append(log, "[" + std::to_string(n++) + "] alice killed bob\n");
    while (lines.load() < n) std::this_thread::sleep_for(50us);
    const std::chrono::duration<double> d = Clock::now() - t0;
    state.SetIterationTime(d.count());
    ms.push_back(d.count() * 1e3);
  }
  stop = true;
  poller.join();
  report(state, std::move(ms));
}
BENCHMARK(BM_BarePollAppendToRead)->UseManualTime()->Iterations(kSamples)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
