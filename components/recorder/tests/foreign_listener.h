// A listener of another user on 127.0.0.1 (a port of its own, or the one asked for), which keeps
// every byte it receives in a file and notes the end of each connection. Where it cannot start
// (not root), the reason says why, and the test skips.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "support/other_user.h"

namespace ovist_recorder::testing {

class ForeignListener {
 public:
  static constexpr uid_t kUid = ovist_runtime::testing::OtherUserScript::kUid;

  explicit ForeignListener(std::uint16_t port = 0) : script_(kScript, {std::to_string(port)}) {
    if (script_.unavailable().empty()) port_ = static_cast<std::uint16_t>(std::stoi(script_.answer()));
  }

  // Empty when the listener runs; otherwise why it does not.
  const std::string& unavailable() const { return script_.unavailable(); }
  std::uint16_t port() const { return port_; }
  // Every byte received so far, over all connections.
  std::string received() const { return script_.file("received"); }
  // Waits until `n` connections have ended; false after 30 s.
  bool wait_for_ended(std::size_t n) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (script_.file("ended").size() < n) {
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

  ovist_runtime::testing::OtherUserScript script_;
  std::uint16_t port_ = 0;
};

}  // namespace ovist_recorder::testing
