// A storage upload from a file beside curl: starts `cloud-stand-in --port 0 --discard-objects`
// (the program beside this one), pairs with it, asks one presigned request for a 256 MiB file and
// PUTs the file to it with put_file and with `curl -T`, in turns, three times each. Prints each
// throughput, the ratio of the medians and the largest growth of this process's resident size
// during a put_file (curl runs as its own process). Then 10,000,000 bytes go at an upload cap of
// 8,000 kbit/s and their rate is printed beside the cap.
//   bench_cloud_upload [MiB]   (default 256; goals: at least 0.9x curl, under 8 MiB growth)
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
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

#include "protocol/cloud/device.h"
#include "protocol/json.h"
#include "recorder/checksum.h"
#include "recorder/cloud/client/transfers.h"
#include "stand_in_bench.h"
#include "runtime/runtime.h"

namespace {

namespace fs = std::filesystem;
namespace client = ovist_recorder::cloud::client;
namespace pc = ovist_protocol::cloud;
namespace json = ovist_protocol::json;
using Clock = std::chrono::steady_clock;
using ovist_runtime::Task;
using namespace bench;

constexpr std::string_view kCode = "BENCH-1";

void write_file(const fs::path& path, std::uint64_t size) {
  std::ofstream out(path, std::ios::binary);
  std::string block(1 << 20, '\0');
  for (std::uint64_t done = 0; done < size; done += block.size()) {
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(((done + i) * 31 + (done + i) / 4096) & 0xFF);
    out.write(block.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(block.size(), size - done)));
  }
}

// One presigned request for the first `size` bytes of the file: the stand-in's plan for a digest
// whose first part MD5 covers them all (its first request then takes the whole range).
pc::PresignedRequest presigned(ovist_runtime::Runtime& rt, const client::CloudClient& cloud, const std::string& target,
                               const fs::path& file, std::uint64_t size) {
  // The storage checks only the MD5; the SHA-256 is that of the whole file either way.
  const auto md5 = ovist_recorder::checksum::part_md5s_blocking(file, size).value();
  pc::UploadDigest digest{size, ovist_recorder::checksum::hash_file_blocking(file).value(), {md5.at(0)}};
  auto plan = rt.block_on([](client::CloudClient c, std::string url, pc::UploadDigest d) -> Task<client::CloudResult<pc::UploadPlan>> {
    co_return co_await client::send_json(c, std::move(url), d);
  }(cloud, client::api_url(cloud, "/stand-in/objects/" + target + "/upload"), digest));
  if (!plan) throw std::runtime_error("no plan: " + plan.error().display());
  if (const auto* single = plan->get<pc::UploadPlan::Single>()) return single->put;
  return plan->get<pc::UploadPlan::Multipart>()->parts.at(0);
}

struct Put {
  double seconds = 0;
  long growth_kb = 0;
  bool ok = false;
};

Put put_file(ovist_runtime::Runtime& rt, const client::CloudClient& cloud, const pc::PresignedRequest& request,
             const fs::path& file, std::uint64_t size, std::shared_ptr<client::Pacer> pacer) {
  PeakRss peak;
  const auto start = Clock::now();
  auto reply = rt.block_on([](client::CloudClient c, pc::PresignedRequest r, fs::path f, std::uint64_t n,
                              std::shared_ptr<client::Pacer> p) -> Task<client::CloudResult<client::HttpResponse>> {
    co_return co_await client::put_file(c, r, f, 0, n, p);
  }(cloud, request, file, size, std::move(pacer)));
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const long growth = peak.growth_kb();
  if (!reply) std::fprintf(stderr, "put_file failed: %s\n", reply.error().display().c_str());
  return Put{seconds, growth, reply.has_value() && reply->status == 200};
}

Put curl_put(const pc::PresignedRequest& request, const fs::path& file) {
  std::vector<std::string> argv{"curl", "-sS", "-f", "-o", "/dev/null", "-T", file.string()};
  for (const auto& h : request.headers) {
    argv.emplace_back("-H");
    argv.push_back(h.name + ": " + h.value);
  }
  argv.push_back(request.url);
  const auto start = Clock::now();
  const auto child = spawn(argv, false);
  const int status = child.pid > 0 ? wait_for(child.pid) : -1;
  return Put{std::chrono::duration<double>(Clock::now() - start).count(), 0, status == 0};
}

int run(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
  const std::uint64_t size = mib << 20;
  char pattern[] = "/tmp/bench-cloud-upload-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const Scratch scratch{pattern};
  const fs::path& root = scratch.root;
  const fs::path file = root / "upload.bin";
  write_file(file, size);

  const StandInProgram server(kCode);
  const std::string& url = server.url();
  if (url.empty()) return 1;

  int exit_code = 0;
  {
    ovist_runtime::Runtime rt;
    auto http = std::make_shared<client::HttpClient>();
    const auto token = pair_device(rt, *http, url, kCode, ovist_protocol::DeviceId::generate());
    const auto cloud = client::make_client(http, url, url, token);
    const auto request = presigned(rt, cloud, "bench", file, size);
    auto unpaced = std::make_shared<client::Pacer>();

    std::vector<double> ours, theirs;
    long growth = 0;
    bool ok = true;
    for (int round = 0; round < 3; ++round) {
      const auto c = curl_put(request, file);
      const auto p = put_file(rt, cloud, request, file, size, unpaced);
      ok = ok && c.ok && p.ok;
      theirs.push_back(static_cast<double>(size) / (1 << 20) / c.seconds);
      ours.push_back(static_cast<double>(size) / (1 << 20) / p.seconds);
      growth = std::max(growth, p.growth_kb);
      std::printf("round %d: put_file %.0f MiB/s, curl -T %.0f MiB/s, put_file RSS growth %.1f MiB\n", round + 1,
                  ours.back(), theirs.back(), static_cast<double>(p.growth_kb) / 1024);
    }
    const double ratio = median(ours) / median(theirs);
    std::printf("%llu MiB: put_file median %.0f MiB/s, curl -T median %.0f MiB/s, ratio %.2f (goal >= 0.90); largest RSS "
                "growth %.1f MiB (goal < 8)%s\n",
                static_cast<unsigned long long>(mib), median(ours), median(theirs), ratio,
                static_cast<double>(growth) / 1024, ok ? "" : "; SOME UPLOADS FAILED");

    constexpr std::uint64_t kPacedBytes = 10'000'000;
    constexpr std::uint32_t kCap = 8'000;
    const auto paced_request = presigned(rt, cloud, "paced", file, kPacedBytes);
    auto paced = std::make_shared<client::Pacer>();
    paced->set_cap(kCap);
    const auto p = put_file(rt, cloud, paced_request, file, kPacedBytes, paced);
    const double kbps = static_cast<double>(kPacedBytes) * 8 / 1000 / p.seconds;
    std::printf("capped at %u kbit/s: %llu bytes in %.2f s, %.0f kbit/s (%.3fx the cap)%s\n", kCap,
                static_cast<unsigned long long>(kPacedBytes), p.seconds, kbps, kbps / kCap, p.ok ? "" : "; FAILED");
    exit_code = ok && p.ok ? 0 : 1;
  }
  return exit_code;
}

}  // namespace

int main(int argc, char** argv) { return bench::main_of(run, argc, argv); }
