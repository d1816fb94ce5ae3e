// The ovist-media scheme beside curl: a 64 MiB clip video read from the shell's stand-in cloud
// in 4 MiB windows, as a <video> element asks for it (an open range from where the last window
// ended), through cloud::media::MediaScheme (the cloud's redirect to storage followed once, then
// remembered) and with `curl -r` fetching the same ranges from the storage address directly.
// Each reader is a process of its own, so its peak resident size is its own; the stand-in runs in
// a third. Prints each round and the medians: throughput and peak RSS, and the ratio.
//   bench_media_scheme [rounds] [MiB]               (default 5 rounds of 64 MiB)
// Its parts, to time by hand:
//   bench_media_scheme --serve MiB                  prints the stand-in's origin; serves until its input closes
//   bench_media_scheme --scheme ORIGIN MiB          one read through the scheme
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cloud/media.h"
#include "cloud/session_store.h"
#include "support/cloud_stand_in.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace media = ovist_desktop::cloud::media;
constexpr std::string_view kToken = "bench-token";
constexpr std::uint64_t kMiB = 1 << 20;

int serve(std::uint64_t mib) {
  std::string clip(mib * kMiB, '\0');
  for (std::size_t i = 0; i < clip.size(); ++i) clip[i] = static_cast<char>((i * 131 + i / 4096) & 0xFF);
  ovist_desktop::testing::CloudStandIn cloud;
  cloud.media(std::move(clip), true);
  cloud.accept_token(std::string(kToken));
  std::cout << cloud.origin() << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
  }
  return 0;
}

int read_through_scheme(const std::string& origin, std::uint64_t mib) {
  auto store = std::make_shared<ovist_desktop::cloud::MemorySessionStore>();
  (void)store->set(origin, kToken);
  auto cloud = std::make_shared<ovist_desktop::cloud::Cloud>(origin, store, ovist_desktop::cloud::HttpClient({"bench"}));
  media::MediaScheme scheme;
  const auto start = Clock::now();
  std::uint64_t at = 0;
  while (at < mib * kMiB) {
    auto r = scheme.handle(cloud, "/v1/clips/abc/video", fmt::format("bytes={}-", at));
    if (r.status != 206 || r.body.empty()) {
      std::fprintf(stderr, "the scheme answered %d at %llu: %s\n", r.status, static_cast<unsigned long long>(at), r.body.substr(0, 200).c_str());
      return 1;
    }
    at += r.body.size();
  }
  // The time the reads took, for the caller (standard output is its pipe).
  std::printf("%.6f\n", std::chrono::duration<double>(Clock::now() - start).count());
  return at == mib * kMiB ? 0 : 1;
}

struct Run {
  double seconds = 0;    // the whole process
  double transfer = 0;   // the reads alone, as the reader reports them (one figure a line, summed)
  long peak_kb = 0;
  bool ok = false;
};

Run run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int out[2];
  if (::pipe(out) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const auto start = Clock::now();
  pid_t pid = -1;
  const int err = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; err == 0 && (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  if (err != 0) return {};
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  Run r{std::chrono::duration<double>(Clock::now() - start).count(), 0, usage.ru_maxrss, WIFEXITED(status) && WEXITSTATUS(status) == 0};
  for (std::size_t at = 0; at < text.size();) {
    const auto end = text.find('\n', at);
    r.transfer += std::atof(text.substr(at, end - at).c_str());
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return r;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> a(argv, argv + argc);
  if (a.size() >= 3 && a[1] == "--serve") return serve(std::stoull(a[2]));
  if (a.size() >= 4 && a[1] == "--scheme") return read_through_scheme(a[2], std::stoull(a[3]));
  const int rounds = a.size() > 1 ? std::stoi(a[1]) : 5;
  const std::uint64_t mib = a.size() > 2 ? std::stoull(a[2]) : 64;

  // The stand-in, serving until its input closes.
  int out[2], in[2];
  if (::pipe(out) != 0 || ::pipe(in) != 0) return 1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, in[1]);
  const std::string self = a[0], size = std::to_string(mib);
  char* serve_args[] = {const_cast<char*>(self.c_str()), const_cast<char*>("--serve"), const_cast<char*>(size.c_str()), nullptr};
  pid_t server = -1;
  if (posix_spawn(&server, self.c_str(), &actions, nullptr, serve_args, environ) != 0) return 1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(in[0]);
  std::string origin;
  for (char c = 0; ::read(out[0], &c, 1) == 1 && c != '\n';) origin.push_back(c);
  if (origin.empty()) return 1;

  // Each transfer writes its own time, so the figures compare the reads without process start-up.
  std::vector<std::string> curl{"curl", "-s", "--fail"};
  const std::string storage = origin + "/storage/1/v1/clips/abc/video";
  for (std::uint64_t at = 0; at < mib * kMiB; at += media::kWindow) {
    if (at > 0) curl.push_back("--next");
    for (std::string s : {std::string("-o"), std::string("/dev/null"), std::string("-w"), std::string("%{time_total}\\n"), std::string("-r"),
                          fmt::format("{}-{}", at, at + media::kWindow - 1), storage})
      curl.push_back(std::move(s));
  }
  std::printf("%llu MiB in %llu windows of 4 MiB, %d rounds (each reader a process of its own)\n", static_cast<unsigned long long>(mib),
              static_cast<unsigned long long>(mib * kMiB / media::kWindow), rounds);
  std::printf("%-7s %-28s %-28s %-12s %-12s\n", "round", "scheme MiB/s (reads/process)", "curl MiB/s (reads/process)", "scheme peak",
              "curl peak");
  std::vector<double> scheme_reads, scheme_whole, curl_reads, curl_whole, scheme_peak, curl_peak;
  const auto rate = [mib](double seconds) { return static_cast<double>(mib) / seconds; };
  for (int r = 0; r < rounds; ++r) {
    const Run s = run({self, "--scheme", origin, size});
    const Run c = run(curl);
    if (!s.ok || !c.ok || s.transfer <= 0 || c.transfer <= 0) {
      std::fprintf(stderr, "round %d failed (scheme %s, curl %s)\n", r + 1, s.ok ? "ok" : "failed", c.ok ? "ok" : "failed");
      break;
    }
    scheme_reads.push_back(rate(s.transfer));
    scheme_whole.push_back(rate(s.seconds));
    curl_reads.push_back(rate(c.transfer));
    curl_whole.push_back(rate(c.seconds));
    scheme_peak.push_back(static_cast<double>(s.peak_kb) / 1024);
    curl_peak.push_back(static_cast<double>(c.peak_kb) / 1024);
    std::printf("%-7d %-28s %-28s %-12s %-12s\n", r + 1, fmt::format("{:.0f} / {:.0f}", scheme_reads.back(), scheme_whole.back()).c_str(),
                fmt::format("{:.0f} / {:.0f}", curl_reads.back(), curl_whole.back()).c_str(), fmt::format("{:.1f} MiB", scheme_peak.back()).c_str(),
                fmt::format("{:.1f} MiB", curl_peak.back()).c_str());
  }
  ::close(in[1]);
  ::waitpid(server, nullptr, 0);
  if (scheme_reads.empty()) return 1;
  std::printf("%-7s %-28s %-28s %-12s %-12s\n", "median", fmt::format("{:.0f} / {:.0f}", median(scheme_reads), median(scheme_whole)).c_str(),
              fmt::format("{:.0f} / {:.0f}", median(curl_reads), median(curl_whole)).c_str(), fmt::format("{:.1f} MiB", median(scheme_peak)).c_str(),
              fmt::format("{:.1f} MiB", median(curl_peak)).c_str());
  std::printf("scheme/curl: reads %.2fx, whole process %.2fx, peak RSS %.2fx\n", median(scheme_reads) / median(curl_reads),
              median(scheme_whole) / median(curl_whole), median(scheme_peak) / median(curl_peak));
  return 0;
}
