// Another user's program holding a TCP port on 127.0.0.1 in one of the ways a port can be held,
// for tests of a program that must give way to any of them: a listener, a dual-stack listener on
// ::, a socket that is only bound, and a connection from the port. Port 0 takes a free one.
#pragma once

#include <cstdint>
#include <string>

#include "support/other_user.h"

namespace ovist_runtime::testing {

class PortHolder {
 public:
  enum class Kind { listener, dual_stack_listener, bound, connection_from };

  static const char* name(Kind kind) {
    switch (kind) {
      case Kind::listener: return "a listener";
      case Kind::dual_stack_listener: return "a dual-stack listener on ::";
      case Kind::bound: return "a socket only bound";
      case Kind::connection_from: return "a connection from the port";
    }
    return "";
  }

  PortHolder(Kind kind, std::uint16_t port = 0) : script_(kScript, {argument(kind), std::to_string(port)}) {
    if (script_.unavailable().empty()) port_ = static_cast<std::uint16_t>(std::stoi(script_.answer()));
  }

  // Empty when it holds the port; otherwise why it doesn't.
  const std::string& unavailable() const { return script_.unavailable(); }
  std::uint16_t port() const { return port_; }

 private:
  static const char* argument(Kind kind) {
    switch (kind) {
      case Kind::listener: return "listener";
      case Kind::dual_stack_listener: return "dual";
      case Kind::bound: return "bound";
      case Kind::connection_from: return "connection";
    }
    return "";
  }

  // A listener takes its port past connections that linger in TIME_WAIT, as servers do; a bound
  // socket and a connection don't (with SO_REUSEADDR on both sides they wouldn't keep anyone off
  // the port), so they wait up to 8 s for such leftovers to go.
  static constexpr const char* kScript =
      "import errno, os, socket, sys, time\n"
      "kind, port = sys.argv[2], int(sys.argv[3])\n"
      "parent = os.getppid()\n"
      "listens = kind in ('listener', 'dual')\n"
      "until = time.monotonic() + 8\n"
      "while True:\n"
      "    if kind == 'dual':\n"
      "        s = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)\n"
      "        s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)\n"
      "    else:\n"
      "        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)\n"
      "    if listens:\n"
      "        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
      "    try:\n"
      "        s.bind(('::' if kind == 'dual' else '127.0.0.1', port))\n"
      "        break\n"
      "    except OSError as e:\n"
      "        s.close()\n"
      "        if e.errno != errno.EADDRINUSE or time.monotonic() > until:\n"
      "            raise\n"
      "        time.sleep(0.1)\n"
      "if listens:\n"
      "    s.listen(16)\n"
      "elif kind == 'connection':\n"
      "    far = socket.socket(socket.AF_INET, socket.SOCK_STREAM)\n"
      "    far.bind(('127.0.0.1', 0))\n"
      "    far.listen(1)\n"
      "    s.connect(far.getsockname())\n"
      "    accepted, _ = far.accept()\n"
      "print(s.getsockname()[1], flush=True)\n"
      "while os.getppid() == parent:\n"
      "    time.sleep(0.2)\n";

  OtherUserScript script_;
  std::uint16_t port_ = 0;
};

}  // namespace ovist_runtime::testing
