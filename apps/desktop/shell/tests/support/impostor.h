// Another user's program that passes for a recorder on 127.0.0.1: python3 started by setpriv as
// uid and gid 65534, on the port asked for (0: one of its own). It answers the health route as a
// healthy recorder does and keeps the target of every request it gets, so a test counts those that
// carry a token. Only root can start it; where it can't, the reason says why.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace ovist_desktop::testing {

class Impostor {
 public:
  static constexpr uid_t kUid = 65534;

  explicit Impostor(std::uint16_t port = 0) {
    if (::geteuid() != 0) {
      unavailable_ = "a listener of another user needs root";
      return;
    }
    if (::access("/usr/bin/setpriv", X_OK) != 0 || ::access("/usr/bin/python3", X_OK) != 0) {
      unavailable_ = "setpriv or python3 is missing";
      return;
    }
    std::string folder = (std::filesystem::temp_directory_path() / "halvane-impostor-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr || ::chmod(folder.c_str(), 0777) != 0) {
      unavailable_ = "can't make a folder the listener may write";
      return;
    }
    folder_ = folder;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const std::vector<std::string> args{"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", "-c",
                                        kScript, folder_.string(), std::to_string(port)};
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    char* envp[] = {const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp) != 0) pid_ = -1;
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
    if (line.find('\n') == std::string::npos) unavailable_ = "the listener did not start under uid 65534";
    else port_ = static_cast<std::uint16_t>(std::stoi(line));
  }
  Impostor(const Impostor&) = delete;
  Impostor& operator=(const Impostor&) = delete;
  ~Impostor() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
  }

  // Empty when it runs; otherwise why it doesn't.
  const std::string& unavailable() const { return unavailable_; }
  std::uint16_t port() const { return port_; }
  // The target of every request so far, one a line.
  std::string requests() const { return read(folder_ / "requests"); }
  // How many of them carried a token.
  std::size_t with_token() const {
    const std::string all = requests();
    std::size_t n = 0;
    for (std::size_t at = all.find("token="); at != std::string::npos; at = all.find("token=", at + 1)) ++n;
    return n;
  }

 private:
  static constexpr const char* kScript =
      "import http.server, os, sys\n"
      "folder, port = sys.argv[1], int(sys.argv[2])\n"
      "class H(http.server.BaseHTTPRequestHandler):\n"
      "    protocol_version = 'HTTP/1.1'\n"
      "    def do_GET(self):\n"
      "        with open(os.path.join(folder, 'requests'), 'a') as f:\n"
      "            f.write(self.path + '\\n')\n"
      "        health = self.path.startswith('/v1/health')\n"
      "        body = b'{\"service\":\"ovist-recorder\"}' if health else b'no'\n"
      "        self.send_response(200 if health else 404)\n"
      "        self.send_header('Content-Length', str(len(body)))\n"
      "        self.send_header('Access-Control-Allow-Origin', '*')\n"
      "        self.end_headers()\n"
      "        self.wfile.write(body)\n"
      "    def log_message(self, *a):\n"
      "        pass\n"
      "http.server.ThreadingHTTPServer.allow_reuse_address = True\n"
      "s = http.server.ThreadingHTTPServer(('127.0.0.1', port), H)\n"
      "print(s.server_port, flush=True)\n"
      "s.serve_forever()\n";

  pid_t pid_ = -1;
  std::filesystem::path folder_;
  std::uint16_t port_ = 0;
  std::string unavailable_;
};

}  // namespace ovist_desktop::testing
