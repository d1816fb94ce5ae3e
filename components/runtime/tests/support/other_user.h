// A python3 script run as another user of this machine (setpriv, uid and gid 65534), for tests of
// what a program of this user hands to a listener that isn't its own. The script gets a folder it
// may write as its first argument, then the test's own; the first line it prints is its answer
// (a port, say). Only root can start it; where it can't start, the reason says why.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

namespace ovist_runtime::testing {

class OtherUserScript {
 public:
  static constexpr uid_t kUid = 65534;

  OtherUserScript(const char* script, const std::vector<std::string>& args) {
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
    std::string pattern = (std::filesystem::temp_directory_path() / "halvane-other-user-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr || ::chmod(pattern.c_str(), 0777) != 0) {
      unavailable_ = "cannot make a folder the other user may write";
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
    std::vector<std::string> all{setpriv.string(), "--reuid=" + std::to_string(kUid), "--regid=" + std::to_string(kUid),
                                 "--clear-groups", python.string(), "-c", script, folder_.string()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (const auto& a : all) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    char* envp[] = {const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
    if (posix_spawn(&pid_, setpriv.c_str(), &actions, nullptr, argv.data(), envp) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    pollfd p{out[0], POLLIN, 0};
    while (pid_ > 0 && line_.find('\n') == std::string::npos && ::poll(&p, 1, 10'000) == 1) {
      char buffer[64];
      const ssize_t n = ::read(out[0], buffer, sizeof buffer);
      if (n <= 0) break;
      line_.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    if (line_.find('\n') == std::string::npos) unavailable_ = "the script did not start under uid " + std::to_string(kUid);
    else line_.resize(line_.find('\n'));
  }
  OtherUserScript(const OtherUserScript&) = delete;
  OtherUserScript& operator=(const OtherUserScript&) = delete;
  ~OtherUserScript() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    std::error_code ec;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
  }

  // Empty when the script runs; otherwise why it does not.
  const std::string& unavailable() const { return unavailable_; }
  // The first line it printed.
  const std::string& answer() const { return line_; }
  // A file of its folder, whole; empty when there is none.
  std::string file(const std::string& name) const {
    std::ifstream in(folder_ / name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  static std::filesystem::path first_of(std::initializer_list<const char*> paths) {
    for (const char* path : paths) {
      if (::access(path, X_OK) == 0) return path;
    }
    return {};
  }

  pid_t pid_ = -1;
  std::filesystem::path folder_;
  std::string line_;
  std::string unavailable_;
};

}  // namespace ovist_runtime::testing
