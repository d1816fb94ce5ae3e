// Serving a playback of a session window: `cloud-stand-in --port 0 --discard-objects` (the
// program beside this one) stands in for the cloud; a library in a scratch folder holds a session
// of 4 MiB segments (1 GiB by default). Three rounds each, in turns: the serve, from the command
// to its plan, beside `sha256sum` of the same files; then the relay of those pieces to the
// stand-in, from the plan to the session's end, beside one `curl` process that PUTs the same
// files to presigned requests of the same stand-in (planned beforehand, untimed). Prints each
// figure, the ratios of the medians and the largest growth of this process's resident size
// during a relay.
//   bench_playback_serve [MiB]   (goals: serve within 1.15x sha256sum; relay at least 0.9x curl,
//                                 under 16 MiB of growth)
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "playback_bench.h"
#include "protocol/cloud/device.h"
#include "protocol/json.h"
#include "recorder/checksum.h"
#include "runtime/runtime.h"

namespace {

namespace fs = std::filesystem;
namespace cloud = ovist_recorder::cloud;
namespace client = ovist_recorder::cloud::client;
namespace pc = ovist_protocol::cloud;
namespace ps = ovist_protocol::settings;
namespace json = ovist_protocol::json;
using Clock = std::chrono::steady_clock;
using ovist_runtime::Task;
using namespace bench;

constexpr std::string_view kCode = "BENCH-PLAYBACK";
constexpr std::uint64_t kSegmentBytes = 4 << 20;
constexpr std::int64_t kSegmentMicros = 2'000'000;

// Seconds a command takes, or a negative number when it failed.
double timed(const std::vector<std::string>& argv) {
  const auto begin = Clock::now();
  const auto child = spawn(argv, false);
  const int status = child.pid > 0 ? wait_for(child.pid) : -1;
  const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  return status == 0 ? seconds : -1;
}

template <class T>
T must(std::optional<T> v, const char* what) {
  if (!v) throw std::runtime_error(what);
  return std::move(*v);
}

int run(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const std::size_t count = std::max<std::size_t>(1, (mib << 20) / kSegmentBytes);
  const std::uint64_t total = count * kSegmentBytes;
  char pattern[] = "/tmp/bench-playback-serve-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const Scratch scratch{pattern};
  const fs::path data = scratch.root / "data";
  const std::vector<fs::path> files = write_segments(scratch.root / "footage", count, kSegmentBytes);

  const StandInProgram server(kCode);
  const std::string& url = server.url();
  if (url.empty()) return 1;

  int exit_code = 0;
  {
    ovist_runtime::Runtime rt;
    const PlaybackLibrary library(rt, data, files, kSegmentBytes, kSegmentMicros, url, kCode);
    const auto& handle = library.handle();
    const auto& source = library.source();
    std::vector<std::string> sum{"sha256sum"};
    for (const auto& f : files) sum.push_back(f.string());
    (void)timed(sum);  // the files in the page cache for both

    bool ok = true;
    std::vector<double> serves, sums;
    for (int round = 0; round < 3; ++round) {
      sums.push_back(timed(sum));
      const auto id = ovist_protocol::PlaybackId::generate();
      const auto begin = Clock::now();
      const auto plan = serve(rt, handle, source, id);
      serves.push_back(std::chrono::duration<double>(Clock::now() - begin).count());
      handle->playbacks().stop(id);
      wait_ended(*handle, id);
      ok = ok && plan && plan->pieces.size() == count && sums.back() > 0;
      if (!plan) std::fprintf(stderr, "serve failed: %s\n", plan.error().c_str());
      std::printf("round %d: serve to the plan %.3f s, sha256sum %.3f s\n", round + 1, serves.back(), sums.back());
    }

    // The curl side's requests, one a file, planned before anything is timed.
    auto cloud_client = must(cloud::cloud_client(*handle), "no client");
    std::vector<std::string> curl{"curl"};
    for (std::size_t i = 0; i < count; ++i) {
      const auto md5 = ovist_recorder::checksum::part_md5s_blocking(files[i], pc::kPartSize).value();
      pc::UploadDigest digest{kSegmentBytes, ovist_recorder::checksum::hash_file_blocking(files[i]).value(), md5};
      auto plan = rt.block_on([](client::CloudClient c, std::string u, pc::UploadDigest d) -> Task<client::CloudResult<pc::UploadPlan>> {
        co_return co_await client::send_json(c, std::move(u), d);
      }(cloud_client, client::api_url(cloud_client, fmt::format("/stand-in/objects/curl-{}/upload", i)), digest));
      if (!plan || !plan->get<pc::UploadPlan::Single>()) throw std::runtime_error("no plan for curl");
      const auto& put = plan->get<pc::UploadPlan::Single>()->put;
      if (i > 0) curl.emplace_back("--next");
      for (const char* a : {"-sS", "-f", "-o", "/dev/null", "-T"}) curl.emplace_back(a);
      curl.push_back(files[i].string());
      for (const auto& h : put.headers) {
        curl.emplace_back("-H");
        curl.push_back(h.name + ": " + h.value);
      }
      curl.push_back(put.url);
    }

    std::vector<double> relays, curls;
    long growth = 0;
    for (int round = 0; round < 3; ++round) {
      const double c = timed(curl);
      ok = ok && c > 0;
      curls.push_back(static_cast<double>(total) / (1 << 20) / c);

      const auto id = ovist_protocol::PlaybackId::generate();
      const auto plan = serve(rt, handle, source, id);
      ok = ok && plan.has_value();
      PeakRss peak;
      const auto begin = Clock::now();
      wait_ended(*handle, id);
      const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
      const long grew = peak.growth_kb();
      relays.push_back(static_cast<double>(total) / (1 << 20) / seconds);
      growth = std::max(growth, grew);
      std::printf("round %d: relay %.0f MiB/s, curl -T %.0f MiB/s, relay RSS growth %.1f MiB\n", round + 1,
                  relays.back(), curls.back(), static_cast<double>(grew) / 1024);
    }

    std::printf("%zu segments, %.0f MiB: serve median %.3f s, sha256sum median %.3f s, ratio %.2f (goal <= 1.15)\n", count,
                static_cast<double>(total) / (1 << 20), median(serves), median(sums), median(serves) / median(sums));
    std::printf("relay median %.0f MiB/s, curl -T median %.0f MiB/s, ratio %.2f (goal >= 0.90); largest RSS growth %.1f "
                "MiB (goal < 16)%s\n",
                median(relays), median(curls), median(relays) / median(curls), static_cast<double>(growth) / 1024,
                ok ? "" : "; SOME RUNS FAILED");
    exit_code = ok ? 0 : 1;
  }
  return exit_code;
}

}  // namespace

int main(int argc, char** argv) { return bench::main_of(run, argc, argv); }
