// A viewer of the end-to-end tests as a child process: lines to its standard input, lines from
// its standard output (its standard error goes to the test's). The stack's aiortc script lies
// beside the test binary; the recorder's tests run viewers of their own the same way.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace ovist_webrtc::testing {

class ViewerProcess {
 public:
  // The stack's viewer script with `options`.
  explicit ViewerProcess(const std::vector<std::string>& options) {
    const std::string script = (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "aiortc_viewer.py").string();
    // Debian's interpreter, the one python3-aiortc is installed for.
    std::vector<std::string> args{"/usr/bin/python3", script};
    args.insert(args.end(), options.begin(), options.end());
    start(args, {});
  }
  // Any program speaking the same lines: `argv` (the program first), with `env` added to the
  // test's environment.
  struct Command {
    std::vector<std::string> argv;
    std::vector<std::string> env{};
  };
  explicit ViewerProcess(const Command& command) { start(command.argv, command.env); }
  ~ViewerProcess() {
    if (to_ >= 0) ::close(to_);
    if (from_ >= 0) ::close(from_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  ViewerProcess(const ViewerProcess&) = delete;
  ViewerProcess& operator=(const ViewerProcess&) = delete;

  bool started() const { return pid_ > 0; }
  int output_fd() const { return from_; }
  void write_line(const std::string& line) {
    const std::string text = line + "\n";
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(to_, text.data() + done, text.size() - done);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }
  // Reads what the viewer has written so far.
  void read_available() {
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(from_, buf, sizeof buf);
      if (n > 0) {
        partial_.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      if (n == 0) ended_ = true;
      break;
    }
    std::size_t at;
    while ((at = partial_.find('\n')) != std::string::npos) {
      lines_.push_back(partial_.substr(0, at));
      partial_.erase(0, at + 1);
    }
  }
  // The viewer's output has ended: it exited.
  bool ended() const { return ended_; }
  std::optional<std::string> next_line() {
    if (lines_.empty()) return std::nullopt;
    std::string l = std::move(lines_.front());
    lines_.pop_front();
    return l;
  }
  // The next line, waiting for it at most `wait`; nothing once the time is up or the viewer exited.
  std::optional<std::string> wait_line(std::chrono::milliseconds wait) {
    const auto until = std::chrono::steady_clock::now() + wait;
    for (;;) {
      read_available();
      if (auto l = next_line()) return l;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (ended_ || left.count() <= 0) return std::nullopt;
      pollfd p{from_, POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
    }
  }

 private:
  void start(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> owned(args);
    std::vector<char*> argv;
    for (auto& a : owned) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> vars(env);
    for (char** e = environ; *e; ++e) vars.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, owned.front().c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
    ::fcntl(from_, F_SETFL, O_NONBLOCK);
  }

  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::string partial_;
  std::deque<std::string> lines_;
  bool ended_ = false;
};

inline std::string hex(std::string_view text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

inline std::string unhex(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) out += static_cast<char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16));
  return out;
}

}  // namespace ovist_webrtc::testing
