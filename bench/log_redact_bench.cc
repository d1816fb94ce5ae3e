// Collecting and redacting a mebibyte of log for a diagnostic upload, beside `perl -0777 -CSD -p`
// applying the same substitutions (the token, then the eight rules, in order) to the same whole
// text. Two texts: a recorder log whose lines now and then carry a token, a signed URL, an
// e-mail address or a user folder; and a worst case made of runs the rules take and give back
// (white space after a key, a dotted name after an "@"), where the collection stops at the
// engine's limit and sends nothing. The perl runs include starting perl (about a millisecond); a
// perl run that has not finished after a minute is stopped.
//   bench_log_redact [benchmark flags]
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "recorder/cloud/logs/collect.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace logs = ovist_recorder::cloud::logs;

constexpr std::uint64_t kBudget = 1'048'576;
const std::string kToken = "3f6a0c9e5b2d48f1a7c6e0b9d4f2a1c8e5b7d9f0a2c4e6b8";

std::string recorder_log() {
  std::mt19937 rng(7);
  std::string out;
  for (std::uint64_t n = 0; out.size() < kBudget - 512; ++n) {
    const auto us = 123'456 + n * 917;
    std::string line = "2024-05-01T10:" + std::to_string(10 + n / 6000 % 50) + ":00." + std::to_string(us % 1'000'000) +
                       "Z  INFO ovist_recorder::";
    switch (rng() % 24) {
      case 0: line += "cloud::client: request sent url=https://api.halvane.example/v1/sync/changes authorization: Bearer " + kToken; break;
      case 1: line += "cloud::upload::worker: part sent url=https://storage.example/b/o?X-Amz-Credential=AKIA%2F20240501&X-Amz-Signature=9f8e7d6c5b4a&part=3"; break;
      case 2: line += "cloud: signed in account=player.one@example.com"; break;
      case 3: line += "volumes: volume found path=/home/alice/Videos/Halvane label=Videos"; break;
      case 4: line += "installed: game found exe=\"C:\\Users\\Alice\\Games\\Game.exe\""; break;
      case 5: line += "cloud::connector: linked token=" + kToken; break;
      default:
        line += "orchestrator: segment sealed session_id=0b6c3f1e-55aa-4d3e-9b1c-" + std::to_string(100'000'000'000 + n) +
                " seq=" + std::to_string(n) + " size=" + std::to_string(1'000'000 + rng() % 3'000'000) + " track=game";
    }
    out += line + "\n";
  }
  return out;
}

std::string worst_case() {
  std::string out = "token" + std::string(kBudget / 2, ' ') + "\n";
  out += "a@";
  while (out.size() < kBudget - 1) out += "bb1.";
  out.resize(kBudget - 1);
  return out + "\n";
}

// The same substitutions as the recorder's rules, for perl: '#' delimits, '@' and '[' in the
// replacements are escaped.
std::string perl_script() {
  return "s#\\Q" + kToken + "\\E#[redacted]#g;\n"
         R"PL(s#(?i)(["']?\b(?:access_token|refresh_token|id_token|device_token|token|password|passwd|secret|client_secret|api_key|apikey|authorization|cookie|set-cookie|session_token|pairing_code|signature|x-amz-signature|x-amz-credential|x-amz-security-token)\b["']?\s*[=:]\s*)((?:bearer|basic)\s+)?("[^"]*"|'[^']*'|[^\s&,;"'}\]]+)#${1}${2}\[redacted]#g;
s#(?i)([?&](?:code|state|token|sig|signature|x-amz-[a-z-]+)=)[^&\s"']+#${1}\[redacted]#g;
s#(?i)\b(bearer|basic)\s+[A-Za-z0-9._~+/=-]{8,}#${1} \[redacted]#g;
s#\beyJ[A-Za-z0-9_-]{5,}\.[A-Za-z0-9_-]{5,}\.[A-Za-z0-9_-]*#\[redacted]#g;
s#(://)[^/\s:\@]+:[^/\s\@]+\@#${1}\[redacted]\@#g;
s#(?i)\b([a-z]:[\\/]+users[\\/]+)([^\\/\s"':]+)#${1}\[user]#g;
s#(/home/|/run/media/|/media/)([^/\s"':]+)#${1}\[user]#g;
s#\b[A-Za-z0-9._%+-]+\@[A-Za-z0-9.-]+\.[A-Za-z]{2,}\b#\[email]#g;
)PL";
}

struct Fixture {
  fs::path root;
  fs::path script;
  Fixture() {
    std::string dir = (fs::temp_directory_path() / "bench-log-redact-XXXXXX").string();
    if (!::mkdtemp(dir.data())) std::abort();
    root = dir;
    for (const auto& [name, text] : {std::pair{"log", recorder_log()}, std::pair{"worst", worst_case()}}) {
      fs::create_directories(root / name);
      std::ofstream(root / name / "recorder.log", std::ios::binary) << text;
    }
    script = root / "redact.pl";
    std::ofstream(script) << perl_script();
  }
  ~Fixture() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void collect(benchmark::State& state, const char* text) {
  const auto dir = fixture().root / text;
  const std::vector<std::string> secrets{kToken};
  std::string outcome;
  for (auto _ : state) {
    auto got = logs::collect(dir, kBudget, secrets);
    outcome = got ? (*got ? "redacted, " + std::to_string((*got)->size()) + " bytes" : "no logs")
                  : "refused at the " + got.error().rule + " rule";
    benchmark::DoNotOptimize(got);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(dir / "recorder.log")));
  state.SetLabel(outcome);
}

// perl's run of the rules over the text, stopped after `limit`: its wall time, and whether it
// finished.
std::pair<std::chrono::duration<double>, bool> run_perl(const fs::path& input, std::chrono::seconds limit) {
  const std::string script = fixture().script.string();
  std::vector<std::string> argv{"perl", "-0777", "-CSD", "-p", script};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const auto started = std::chrono::steady_clock::now();
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, "perl", &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return {{}, false};
  for (;;) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
      return {std::chrono::steady_clock::now() - started, ok};
    }
    if (std::chrono::steady_clock::now() - started > limit) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return {std::chrono::steady_clock::now() - started, false};
    }
    ::usleep(200);
  }
}

// One run a mebibyte; a run that does not finish within a minute is stopped and reported so.
void perl(benchmark::State& state, const char* text) {
  const auto input = fixture().root / text / "recorder.log";
  bool finished = true;
  for (auto _ : state) {
    const auto [took, ok] = run_perl(input, std::chrono::seconds(60));
    state.SetIterationTime(took.count());
    finished = finished && ok;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(input)));
  state.SetLabel(finished ? "finished" : "stopped after 60 s, unfinished");
}

BENCHMARK_CAPTURE(collect, recorder_log, "log")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(perl, recorder_log, "log")->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK_CAPTURE(collect, worst_case, "worst")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(perl, worst_case, "worst")->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
