// A stand-in for ovist-recorder: a shell script named by OVIST_RECORDER_BIN while it lives.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "temp_dir.h"

namespace ovist_desktop::testing {

class FakeRecorder {
 public:
  explicit FakeRecorder(const std::string& body) {
    path_ = dir_ / "ovist-recorder";
    write(path_, "#!/bin/sh\n" + body + "\n");
    chmod(path_.c_str(), 0755);
    setenv("OVIST_RECORDER_BIN", path_.c_str(), 1);
  }
  ~FakeRecorder() { unsetenv("OVIST_RECORDER_BIN"); }

 private:
  TempDir dir_;
  std::filesystem::path path_;
};

// A recorder that answers: writes daemon.json with its port and serves the health route,
// until its standard input closes.
inline const std::string kAnsweringRecorder = R"(exec python3 -c '
import http.server, json, os, sys, threading
data = sys.argv[sys.argv.index("--data-dir") + 1]
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def do_GET(self):
        body = b"{\"service\":\"ovist-recorder\"}"
        self.send_response(200); self.send_header("Content-Length", str(len(body))); self.end_headers(); self.wfile.write(body)
    def log_message(self, *a): pass
s = http.server.HTTPServer(("127.0.0.1", 0), H)
open(os.path.join(data, "daemon.json"), "w").write(json.dumps({"port": s.server_port, "pid": os.getpid()}))
threading.Thread(target=s.serve_forever, daemon=True).start()
sys.stdin.read()
os.remove(os.path.join(data, "daemon.json"))
' "$@")";

}  // namespace ovist_desktop::testing
