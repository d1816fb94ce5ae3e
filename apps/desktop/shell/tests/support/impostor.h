// Another user's program that passes for a recorder on 127.0.0.1, on the port asked for (0: one
// of its own). It answers the health route as a healthy recorder does and keeps the target of
// every request it gets, so a test counts those that carry a token. Where it can't start (not
// root), the reason says why.
#pragma once

#include <cstdint>
#include <string>

#include "support/other_user.h"

namespace ovist_desktop::testing {

class Impostor {
 public:
  explicit Impostor(std::uint16_t port = 0) : script_(kScript, {std::to_string(port)}) {
    if (script_.unavailable().empty()) port_ = static_cast<std::uint16_t>(std::stoi(script_.answer()));
  }

  // Empty when it runs; otherwise why it doesn't.
  const std::string& unavailable() const { return script_.unavailable(); }
  std::uint16_t port() const { return port_; }
  // The target of every request so far, one a line.
  std::string requests() const { return script_.file("requests"); }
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

  ovist_runtime::testing::OtherUserScript script_;
  std::uint16_t port_ = 0;
};

}  // namespace ovist_desktop::testing
