// The built ovist-recorder program as a running child process: its standard output is read as
// it comes, its standard input is a pipe the test may close, and every wait has a deadline.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace ovist_recorder::testing {

class RecorderProcess {
 public:
  // The tests' one hang guard, roomy for a loaded machine: never a measure.
  static constexpr auto kDeadline = ovist_runtime::testing::kHangGuard;

  // Starts `ovist-recorder args...` with exactly `env`, and the sanitizers' options of this test's
  // own environment (under the sanitizers, their suppressions of the libraries' process-wide
  // caches); under `wrapper` (a program and its arguments that runs the command it is given, such
  // as prlimit) when one is given.
  RecorderProcess(const std::vector<std::string>& args, const std::vector<std::string>& env,
                  const std::vector<std::string>& wrapper = {}) {
    const std::filesystem::path recorder =
        std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin" / "ovist-recorder";
    const std::filesystem::path program = wrapper.empty() ? recorder : std::filesystem::path(wrapper.front());
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    if (!wrapper.empty()) {
      for (std::size_t i = 1; i < wrapper.size(); ++i) argv.push_back(const_cast<char*>(wrapper[i].c_str()));
      argv.push_back(const_cast<char*>(recorder.c_str()));
    }
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> full_env = env;
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
      const std::string prefix = std::string(name) + "=";
      const bool given = std::any_of(env.begin(), env.end(), [&](const std::string& e) { return e.starts_with(prefix); });
      if (const char* v = std::getenv(name); v && !given) full_env.push_back(prefix + v);
    }
    std::vector<char*> envp;
    for (const auto& e : full_env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    stdin_ = in[1];
    out_reader_ = std::thread([this, fd = out[0]] { drain(fd, out_); });
    err_reader_ = std::thread([this, fd = err[0]] { drain(fd, err_); });
  }
  RecorderProcess(const RecorderProcess&) = delete;
  RecorderProcess& operator=(const RecorderProcess&) = delete;
  ~RecorderProcess() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      wait_exit();
    }
    close_stdin();
    if (out_reader_.joinable()) out_reader_.join();
    if (err_reader_.joinable()) err_reader_.join();
  }

  pid_t pid() const { return pid_; }
  void close_stdin() {
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
  }
  // Only while it has not been reaped, when its pid is still its own.
  void signal(int sig) const {
    if (pid_ > 0 && !status_) ::kill(pid_, sig);
  }

  // Waits until standard output holds `text`; false at the deadline or once the output ended
  // without it.
  bool wait_for_output(const std::string& text) {
    std::unique_lock lk(m_);
    return cv_.wait_for(lk, kDeadline, [&] { return out_.find(text) != std::string::npos || out_done_; }) &&
           out_.find(text) != std::string::npos;
  }
  // The exit status, or nothing when the process did not exit by the deadline (or died of a signal).
  std::optional<int> wait_exit() {
    if (status_) return status_;
    const auto until = std::chrono::steady_clock::now() + kDeadline;
    while (std::chrono::steady_clock::now() < until) {
      int ws = 0;
      const pid_t got = ::waitpid(pid_, &ws, WNOHANG);
      if (got == pid_) {
        status_ = WIFEXITED(ws) ? WEXITSTATUS(ws) : -WTERMSIG(ws);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (status_) {
      if (out_reader_.joinable()) out_reader_.join();
      if (err_reader_.joinable()) err_reader_.join();
    }
    return status_;
  }
  bool running() {
    if (status_) return false;
    int ws = 0;
    const pid_t got = ::waitpid(pid_, &ws, WNOHANG);
    // Reaped here: its status is kept, so that nothing signals its pid, which is no longer its own.
    if (got == pid_) status_ = WIFEXITED(ws) ? WEXITSTATUS(ws) : -WTERMSIG(ws);
    return got == 0;
  }

  std::string out() {
    std::lock_guard lk(m_);
    return out_;
  }
  std::string err() {
    std::lock_guard lk(m_);
    return err_;
  }

 private:
  void drain(int fd, std::string& into) {
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      std::lock_guard lk(m_);
      into.append(buffer, static_cast<std::size_t>(n));
      cv_.notify_all();
    }
    ::close(fd);
    std::lock_guard lk(m_);
    if (&into == &out_) out_done_ = true;
    cv_.notify_all();
  }

  pid_t pid_ = -1;
  int stdin_ = -1;
  std::optional<int> status_;
  std::mutex m_;
  std::condition_variable cv_;
  std::string out_;
  std::string err_;
  bool out_done_ = false;
  std::thread out_reader_;
  std::thread err_reader_;
};

}  // namespace ovist_recorder::testing
