// What the benchmarks against the stand-in cloud program share: a child with piped or silenced
// standard streams, its exit status and a line of its output; the stand-in beside this program
// and a device paired with it; this process's resident size and its peak growth; the median of a
// few rounds and a scratch folder removed however the run ends. The main thread only.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "protocol/cloud/device.h"
#include "protocol/id.h"
#include "protocol/json.h"
#include "recorder/cloud/client/http_client.h"
#include "runtime/runtime.h"

extern char** environ;

namespace bench {

namespace fs = std::filesystem;

inline long rss_kb() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

struct Child {
  pid_t pid = -1;
  int out = -1;
  int in = -1;  // the child's standard input while this end stays open
};

// Runs `argv`, its standard input and output pipes when `piped` (the stand-in serves until its
// input closes), else /dev/null; the exit status.
inline Child spawn(const std::vector<std::string>& argv, bool piped) {
  int fds[2] = {-1, -1};
  int ins[2] = {-1, -1};
  if (piped && (::pipe2(fds, O_CLOEXEC) != 0 || ::pipe2(ins, O_CLOEXEC) != 0)) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (piped) {
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, ins[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  Child child;
  if (posix_spawnp(&child.pid, args[0], &actions, nullptr, args.data(), environ) != 0) child.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  if (piped) {
    ::close(fds[1]);
    ::close(ins[0]);
    child.out = fds[0];
    child.in = ins[1];
  }
  return child;
}

inline int wait_for(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string read_line(int fd) {
  std::string line;
  char c = 0;
  while (::read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
  return line;
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The scratch folder, removed however the run ends.
struct Scratch {
  fs::path root;
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

// `cloud-stand-in --port 0 --discard-objects --pairing-code {code}` (and `extra`) from beside this
// program, until this goes; `url()` is empty when it did not start.
class StandInProgram {
 public:
  explicit StandInProgram(std::string_view code, const std::vector<std::string>& extra = {}) {
    const fs::path program = fs::read_symlink("/proc/self/exe").parent_path() / "cloud-stand-in";
    std::vector<std::string> argv{program.string(), "--port", "0", "--discard-objects", "--pairing-code", std::string(code)};
    argv.insert(argv.end(), extra.begin(), extra.end());
    child_ = spawn(argv, true);
    if (child_.pid > 0) url_ = read_line(child_.out);
    if (url_.empty()) std::fprintf(stderr, "cannot start %s\n", program.c_str());
  }
  StandInProgram(const StandInProgram&) = delete;
  StandInProgram& operator=(const StandInProgram&) = delete;
  ~StandInProgram() {
    if (child_.pid <= 0) return;
    ::close(child_.out);
    ::close(child_.in);
    ::kill(child_.pid, SIGTERM);
    wait_for(child_.pid);
  }
  const std::string& url() const { return url_; }

 private:
  Child child_;
  std::string url_;
};

// Pairs the device `id` with the stand-in at `url` through `code`; the device's token.
inline std::string pair_device(ovist_runtime::Runtime& rt, ovist_recorder::cloud::client::HttpClient& http,
                               const std::string& url, std::string_view code, const ovist_protocol::DeviceId& id) {
  ovist_recorder::cloud::client::HttpRequest pair;
  pair.method = "POST";
  pair.url = url + "/v1/devices/pair";
  pair.headers.emplace_back("content-type", "application/json");
  pair.body = R"({"code":")" + std::string(code) + R"(","name":"bench","role":"recorder","deviceId":")" + id.to_string() +
              R"("})";
  auto reply = rt.block_on(http.send(std::move(pair)));
  if (!reply) throw std::runtime_error("pairing failed: " + reply.error().text);
  auto paired = ovist_protocol::json::from_json<ovist_protocol::cloud::PairedDevice>(reply->body);
  if (!paired) throw std::runtime_error("pairing answered " + std::to_string(reply->status) + " " + reply->body);
  return paired->token;
}

// The largest growth of this process's resident size from its creation on, sampled every 5 ms
// by a thread of its own until `growth_kb`.
class PeakRss {
 public:
  PeakRss() : before_(rss_kb()), largest_(before_) {
    sampler_ = std::thread([this] {
      while (!done_.load()) {
        largest_.store(std::max(largest_.load(), rss_kb()));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  PeakRss(const PeakRss&) = delete;
  PeakRss& operator=(const PeakRss&) = delete;
  ~PeakRss() { stop(); }
  long growth_kb() {
    stop();
    return std::max(largest_.load(), rss_kb()) - before_;
  }

 private:
  void stop() {
    done_.store(true);
    if (sampler_.joinable()) sampler_.join();
  }
  const long before_;
  std::atomic<long> largest_;
  std::atomic<bool> done_{false};
  std::thread sampler_;
};

// A benchmark's `main`: `run`'s exit status, or 1 after printing what it threw.
inline int main_of(int (*run)(int, char**), int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}

}  // namespace bench
