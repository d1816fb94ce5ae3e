// An Xvfb of the test's own, so that a case can kill it under a running client.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include <poll.h>

extern char** environ;

namespace ovist_input::testing {

class OwnXServer {
 public:
  // Xvfb chooses a free display number itself and writes it to the pipe as digits and a newline.
  // On failure or timeout display_ may stay empty.
  OwnXServer() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    const std::string fd = std::to_string(fds[1]);
    const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "320x200x24", nullptr};
    // The pipe is made without close-on-exec, so the child inherits the write end under the number
    // given in argv.
    if (::posix_spawnp(&pid_, "Xvfb", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
    ::close(fds[1]);
    // The parent's write end is closed by now, so a server that dies early gives end of file here
    // instead of a wait until the deadline.
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (pid_ > 0 && std::chrono::steady_clock::now() < until) {
      if (::poll(&p, 1, 100) <= 0) continue;
      char c = 0;
      if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
      number += c;
    }
    ::close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~OwnXServer() { kill(); }
  const std::optional<std::string>& display() const { return display_; }
  void kill() {
    // Makes a second call, such as the destructor's after a test's own, do nothing. It also keeps
    // -1 away from ::kill, where it would mean every process the user may signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  std::optional<std::string> display_;
};

}  // namespace ovist_input::testing
