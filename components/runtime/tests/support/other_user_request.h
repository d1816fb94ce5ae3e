// One request sent to a loopback port by a program of another user (uid 65534, OtherUserScript),
// for tests of servers that serve only their own user. The request is sent whole on connecting,
// and the constructor returns once the server's socket holds every byte of it (none left
// unacknowledged), so that a server that has not yet accepted the connection finds it waiting,
// or once the server has answered or ended the connection;
// then what became of it: "answered <its first line>", "closed" (the connection ended) or
// "reset" (it was closed with bytes unread, as a server that never read them closes it).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "support/other_user.h"

namespace ovist_runtime::testing {

class OtherUserRequest {
 public:
  OtherUserRequest(std::uint16_t port, const std::string& request)
      : script_(kScript, {std::to_string(port), request}) {}

  // Empty when it was sent; otherwise why it was not.
  const std::string& unavailable() const { return script_.unavailable(); }
  // What became of it; empty when nothing did within 60 s.
  std::string outcome() const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      auto outcome = script_.file("outcome");
      if (!outcome.empty() || std::chrono::steady_clock::now() >= until) return outcome;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

 private:
  static constexpr const char* kScript =
      "import fcntl, os, select, socket, struct, sys, termios, time\n"
      "folder = sys.argv[1]\n"
      "s = socket.create_connection(('127.0.0.1', int(sys.argv[2])), timeout=60)\n"
      "p = select.poll()\n"
      "p.register(s, select.POLLIN)\n"
      "until = time.monotonic() + 30\n"
      "try:\n"
      "    s.sendall(sys.argv[3].encode())\n"
      "    while struct.unpack('i', fcntl.ioctl(s, termios.TIOCOUTQ, b'\\0' * 4))[0] > 0 and not p.poll(0) \\\n"
      "            and time.monotonic() < until:\n"
      "        time.sleep(0.005)\n"
      "except OSError:\n"
      "    pass\n"
      "print('sent', flush=True)\n"
      "try:\n"
      "    b = s.recv(65536)\n"
      "    outcome = ('answered ' + b.decode('latin-1').split('\\r\\n')[0]) if b else 'closed'\n"
      "except ConnectionResetError:\n"
      "    outcome = 'reset'\n"
      "except OSError as e:\n"
      "    outcome = 'failed ' + str(e)\n"
      "with open(os.path.join(folder, 'outcome.part'), 'w') as f:\n"
      "    f.write(outcome)\n"
      "os.rename(os.path.join(folder, 'outcome.part'), os.path.join(folder, 'outcome'))\n";

  OtherUserScript script_;
};

}  // namespace ovist_runtime::testing
