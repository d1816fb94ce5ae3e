// A PulseAudio server of the test's own, started and ended by the test (the desktop's server is
// left alone): on a socket in a private folder, with one null sink whose monitor is the default
// source, as scripts/with-desktop starts one. The test can freeze it, kill it or end it.
#pragma once

#include <sys/types.h>

#include <string>

#include "support/temp_dir.h"

namespace ovist_capture::testing {

class PulseServer {
 public:
  // Starts the server and waits until it answers (at most 30 s); `running()` tells whether it did.
  PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;
  // Ends the server (SIGKILL, after SIGCONT should it be stopped) and reaps it.
  ~PulseServer();

  bool running() const { return pid_ > 0; }
  // The server string for PULSE_SERVER.
  std::string address() const;
  // Sends `signal` to the server (SIGKILL ends it, SIGSTOP freezes it).
  void signal(int signal);

 private:
  ovist_runtime::testing::TempDir dir_;
  pid_t pid_ = -1;
};

}  // namespace ovist_capture::testing
