// The legs of a transfer between PCs against the stand-in program's relay on loopback, each beside
// curl moving the same bytes:
//   - a fetch leg of a relay object (`cloud-stand-in --relay-object`) into a part file, hashed as
//     it arrives, synced and renamed, beside `curl -s URL | sha256sum` of the same object;
//   - a send leg of a file of the same size (part digests, plan, 64 MiB parts, completion) beside
//     `curl -T` of the whole file to one presigned request of the same stand-in.
// Each row is one whole transfer an iteration; `MiB/s` is its throughput and `rss_growth_MiB`
// the largest growth of this process's resident size during a leg (curl runs as its own
// processes). Goals: each leg at least 80 % of curl's throughput, the fetch under 16 MiB growth.
//   bench_peer_relay [--mib=N] [Google Benchmark flags]   (default 1024 MiB)
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <optional>

#include "protocol/cloud/upload_plan.h"
#include "protocol/id.h"
#include "recorder/checksum.h"
#include "recorder/cloud/client/transfers.h"
#include "orchestrator_seams.h"
#include "stand_in_bench.h"

namespace {

namespace client = ovist_recorder::cloud::client;
namespace orch = ovist_recorder::orchestrator;
namespace peer = orch::peer;
namespace pc = ovist_protocol::cloud;
using namespace bench;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kCode = "BENCH-RELAY";

// What every row shares, made once in main.
struct Setup {
  std::uint64_t size = 0;
  std::string relay_id;  // the transfer whose relay holds the object
  std::string sha256;
  fs::path root;
  fs::path file;  // the same bytes, for the send legs
  std::unique_ptr<ovist_runtime::Runtime> rt;
  std::unique_ptr<StandInProgram> server;
  client::CloudClient cloud;
};
Setup* setup = nullptr;

// The stand-in's bytes of a relay object: the program's own pattern.
void write_pattern(const fs::path& path, std::uint64_t size) {
  std::ofstream out(path, std::ios::binary);
  std::string block(1 << 20, '\0');
  for (std::uint64_t done = 0; done < size; done += block.size()) {
    for (std::size_t i = 0; i < block.size(); ++i) {
      const std::uint64_t at = done + i;
      block[i] = static_cast<char>((at * 131 + at / 4093) & 0xFF);
    }
    out.write(block.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(block.size(), size - done)));
  }
}

// Runs a leg to its end, dropping its progress; its outcome.
orch::transfers::TransferOutcome run_leg(peer::PeerLegJob job, const ovist_protocol::TransferId& id,
                                         const ovist_protocol::ClipId& clip) {
  auto& rt = *setup->rt;
  auto [tx, rx] = ovist_runtime::mpsc::channel<orch::OrchestratorMessage>(256);
  ovist_protocol::library::Transfer transfer;
  transfer.id = id;
  transfer.clip_id = clip;
  peer::LegInput in{transfer, std::move(job), tx, tx};
  auto handle = rt.spawn(peer::run_leg(peer::LegServices{&rt.blocking()}, std::move(in)));
  auto outcome = rt.block_on(
      [](ovist_runtime::mpsc::Receiver<orch::OrchestratorMessage> r) -> ovist_runtime::Task<orch::transfers::TransferOutcome> {
        for (;;) {
          auto m = co_await r.recv();
          if (!m) co_return orch::transfers::outcomes::Failed{"the leg ended without a result"};
          if (auto* d = std::get_if<orch::messages::TransferDone>(&m->value)) co_return std::move(d->outcome);
        }
      }(std::move(rx)));
  (void)rt.block_on(handle.join());
  return outcome;
}

std::string failure_of(const orch::transfers::TransferOutcome& o) {
  const auto* f = std::get_if<orch::transfers::outcomes::Failed>(&o);
  return f ? f->message : std::string();
}

// Runs the command to its end, adding its wall time to `seconds`; whether it exited 0.
bool run_timed(const std::vector<std::string>& argv, double& seconds) {
  const auto start = Clock::now();
  const auto child = spawn(argv, false);
  const int status = child.pid > 0 ? wait_for(child.pid) : -1;
  seconds += std::chrono::duration<double>(Clock::now() - start).count();
  return status == 0;
}

void finish(benchmark::State& state, double seconds, long growth_kb) {
  state.counters["MiB/s"] = benchmark::Counter(static_cast<double>(setup->size) / (1 << 20) * static_cast<double>(state.iterations()) / seconds);
  if (growth_kb >= 0) state.counters["rss_growth_MiB"] = static_cast<double>(growth_kb) / 1024.0;
}

void FetchLeg(benchmark::State& state) {
  const auto id = ovist_protocol::TransferId::parse(setup->relay_id).value();
  const auto folder = setup->root / "box" / "clips";
  double seconds = 0;
  long growth = 0;
  for (auto _ : state) {
    const auto clip = ovist_protocol::ClipId::generate();
    PeakRss peak;
    const auto start = Clock::now();
    auto outcome = run_leg(peer::jobs::Fetch{setup->cloud, folder, setup->sha256, setup->size, nullptr, nullptr}, id, clip);
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    growth = std::max(growth, peak.growth_kb());
    const auto* received = std::get_if<orch::transfers::outcomes::Received>(&outcome);
    if (!received || received->bytes != setup->size) {
      state.SkipWithError(("fetch failed: " + failure_of(outcome)).c_str());
      break;
    }
    std::error_code ignored;
    fs::remove(received->path, ignored);
  }
  finish(state, seconds, growth);
}

void CurlFetch(benchmark::State& state) {
  const std::string url = client::api_url(setup->cloud, "/transfers/" + setup->relay_id + "/relay");
  const std::string line = "curl -sS -f -H 'authorization: Bearer " + setup->cloud.token + "' '" + url + "' | sha256sum";
  double seconds = 0;
  for (auto _ : state) {
    if (!run_timed({"bash", "-c", "set -o pipefail; " + line}, seconds)) {
      state.SkipWithError("curl failed");
      break;
    }
  }
  finish(state, seconds, -1);
}

void SendLeg(benchmark::State& state) {
  auto pacer = std::make_shared<client::Pacer>();
  double seconds = 0;
  long growth = 0;
  for (auto _ : state) {
    const auto id = ovist_protocol::TransferId::generate();
    PeakRss peak;
    const auto start = Clock::now();
    auto outcome = run_leg(peer::jobs::Send{setup->cloud, setup->file, setup->sha256, pacer, nullptr}, id,
                           ovist_protocol::ClipId::generate());
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    growth = std::max(growth, peak.growth_kb());
    if (!std::holds_alternative<orch::transfers::outcomes::Sent>(outcome)) {
      state.SkipWithError(("send failed: " + failure_of(outcome)).c_str());
      break;
    }
  }
  finish(state, seconds, growth);
}

// One presigned request for the whole file: the plan of a relay for a digest whose first part
// MD5 covers it all.
pc::PresignedRequest whole_file_request() {
  const auto md5 = ovist_recorder::checksum::part_md5s_blocking(setup->file, setup->size).value();
  pc::UploadDigest digest{setup->size, setup->sha256, {md5.at(0)}};
  const auto url = client::api_url(setup->cloud, "/transfers/" + ovist_protocol::TransferId::generate().to_string() +
                                                     "/relay/upload");
  auto plan = setup->rt->block_on(
      [](client::CloudClient c, std::string u, pc::UploadDigest d) -> ovist_runtime::Task<client::CloudResult<pc::UploadPlan>> {
        co_return co_await client::send_json(c, std::move(u), d);
      }(setup->cloud, url, digest));
  if (!plan) throw std::runtime_error("no plan: " + plan.error().display());
  if (const auto* single = plan->get<pc::UploadPlan::Single>()) return single->put;
  return plan->get<pc::UploadPlan::Multipart>()->parts.at(0);
}

void CurlPut(benchmark::State& state) {
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const auto request = whole_file_request();
    std::vector<std::string> argv{"curl", "-sS", "-f", "-o", "/dev/null", "-T", setup->file.string()};
    for (const auto& h : request.headers) {
      argv.emplace_back("-H");
      argv.push_back(h.name + ": " + h.value);
    }
    argv.push_back(request.url);
    state.ResumeTiming();
    if (!run_timed(argv, seconds)) {
      state.SkipWithError("curl -T failed");
      break;
    }
  }
  finish(state, seconds, -1);
}

BENCHMARK(FetchLeg)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CurlFetch)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(SendLeg)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CurlPut)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

int run(int argc, char** argv) {
  std::uint64_t mib = 1024;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--mib=", 6) == 0) mib = std::strtoull(argv[i] + 6, nullptr, 10);
    else rest.push_back(argv[i]);
  }
  int rest_count = static_cast<int>(rest.size());
  benchmark::Initialize(&rest_count, rest.data());

  char pattern[] = "/tmp/bench-peer-relay-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const Scratch scratch{pattern};
  Setup s;
  s.size = mib << 20;
  s.root = scratch.root;
  s.file = s.root / "clip.mp4";
  write_pattern(s.file, s.size);
  s.sha256 = ovist_recorder::checksum::hash_file_blocking(s.file).value();
  s.relay_id = ovist_protocol::TransferId::generate().to_string();
  s.server = std::make_unique<StandInProgram>(kCode, std::vector<std::string>{"--relay-object",
                                                                               s.relay_id + "=" + std::to_string(mib)});
  if (s.server->url().empty()) return 1;
  s.rt = std::make_unique<ovist_runtime::Runtime>(ovist_runtime::RuntimeOptions{.worker_threads = 2, .blocking_threads = 2});
  auto http = std::make_shared<client::HttpClient>();
  const auto token = pair_device(*s.rt, *http, s.server->url(), kCode, ovist_protocol::DeviceId::generate());
  s.cloud = client::make_client(http, s.server->url(), s.server->url(), token);
  setup = &s;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  setup = nullptr;
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return bench::main_of(run, argc, argv); }
