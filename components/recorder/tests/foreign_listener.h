// A listener of another user on 127.0.0.1 (a port of its own, or the one asked for): python3
// started by setpriv as uid and gid 65534, which keeps every byte it receives in a file and
// notes the end of each connection. Only root can start it; where it cannot start the reason
// says why, and the test skips.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace ovist_recorder::testing {

class ForeignListener {
 public:
  static constexpr uid_t kUid = 65534;

  explicit ForeignListener(std::uint16_t port = 0) {
    if (::geteuid() != 0) {
      unavailable_ = "a listener of another user needs root";
      return;
    }
    const std::filesystem::path setpriv = first_of({"/usr/bin/setpriv", "/bin/setpriv"});
    const std::filesystem::path python = first_of({"/usr/bin/python3", "/usr/local/bin/python3"});
    if (setpriv.empty() || python.empty()) {
      unavailable_ = "setpriv or a system python3 is missing";
      return;
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "halvane-foreign-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr || ::chmod(pattern.c_str(), 0777) != 0) {
      unavailable_ = "cannot make a folder the listener may write";
      return;
    }
    folder_ = pattern;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
      unavailable_ = "cannot make a pipe";
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const std::string uid = "--reuid=" + std::to_string(kUid);
    const std::string gid = "--regid=" + std::to_string(kUid);
    const std::vector<std::string> args{setpriv.string(), uid, gid, "--clear-groups", python.string(), "-c",
                                        kScript, folder_.string(), std::to_string(port)};
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    char* envp[] = {const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
    if (posix_spawn(&pid_, setpriv.c_str(), &actions, nullptr, argv.data(), envp) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string line;
    pollfd p{out[0], POLLIN, 0};
    while (pid_ > 0 && line.find('\n') == std::string::npos && ::poll(&p, 1, 10'000) == 1) {
      char buffer[64];
      const ssize_t n = ::read(out[0], buffer, sizeof buffer);
      if (n <= 0) break;
      line.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    if (line.find('\n') == std::string::npos) {
      unavailable_ = "the listener did not start under uid " + std::to_string(kUid) + (port ? " on port " + std::to_string(port) : "");
      return;
    }
    port_ = static_cast<std::uint16_t>(std::stoi(line));
  }
  ForeignListener(const ForeignListener&) = delete;
  ForeignListener& operator=(const ForeignListener&) = delete;
  ~ForeignListener() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    std::error_code ec;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
  }

  // Empty when the listener runs; otherwise why it does not.
  const std::string& unavailable() const { return unavailable_; }
  std::uint16_t port() const { return port_; }
  // Every byte received so far, over all connections.
  std::string received() const { return slurp_file(folder_ / "received"); }
  // Waits until `n` connections have ended; false after 30 s.
  bool wait_for_ended(std::size_t n) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (slurp_file(folder_ / "ended").size() < n) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

 private:
  // One connection at a time; each one's end is one byte of "ended".
  static constexpr const char* kScript =
      "import os, socket, sys\n"
      "folder = sys.argv[1]\n"
      "s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)\n"
      "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
      "s.bind(('127.0.0.1', int(sys.argv[2])))\n"
      "s.listen(16)\n"
      "print(s.getsockname()[1], flush=True)\n"
      "while True:\n"
      "    c, _ = s.accept()\n"
      "    c.settimeout(30)\n"
      "    try:\n"
      "        while True:\n"
      "            b = c.recv(65536)\n"
      "            if not b:\n"
      "                break\n"
      "            with open(os.path.join(folder, 'received'), 'ab') as f:\n"
      "                f.write(b)\n"
      "    except OSError:\n"
      "        pass\n"
      "    c.close()\n"
      "    with open(os.path.join(folder, 'ended'), 'a') as f:\n"
      "        f.write('x')\n";

  static std::filesystem::path first_of(std::initializer_list<const char*> paths) {
    for (const char* path : paths) {
      if (::access(path, X_OK) == 0) return path;
    }
    return {};
  }
  static std::string slurp_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  pid_t pid_ = -1;
  std::filesystem::path folder_;
  std::uint16_t port_ = 0;
  std::string unavailable_;
};

}  // namespace ovist_recorder::testing
