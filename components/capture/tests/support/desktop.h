// Test helpers for the private test desktop: windows of another process, tone players on the
// PulseAudio server, and running outside judges such as ffprobe.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ovist_capture::testing {

// True when the case runs on the test desktop (DISPLAY and PULSE_SERVER are its own).
bool on_test_desktop();

struct WindowOptions {
  std::string title = "Halvane test window";
  int width = 320;
  int height = 240;
  bool with_pid = true;  // sets _NET_WM_PID
  bool mapped = true;
  bool fixed_size = false;  // one size only: a tiling window manager floats it at that size
};

// A window opened by a child process (so not the test's own); closed with the child.
class TestWindow {
 public:
  static TestWindow open(const WindowOptions& options = {});
  TestWindow(TestWindow&& other) noexcept;
  TestWindow& operator=(TestWindow&&) = delete;
  ~TestWindow();

  unsigned long xid() const { return xid_; }
  pid_t pid() const { return pid_; }
  // "map", "unmap", "destroy", "title T" or "fullscreen" (asked of the window manager where one
  // runs, else the window covers the screen); returns once the child has done or asked it.
  void command(const std::string& line);

 private:
  TestWindow() = default;
  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  unsigned long xid_ = 0;
};

// A `paplay` child playing a sine tone (48 kHz stereo, 16-bit) for `length`, to `sink` or the
// default sink; stopped with the object.
class TonePlayer {
 public:
  TonePlayer(double frequency_hz, std::chrono::seconds length = std::chrono::seconds(60),
             std::optional<std::string> sink = std::nullopt);
  TonePlayer(TonePlayer&& other) noexcept;
  TonePlayer& operator=(TonePlayer&&) = delete;
  ~TonePlayer();
  pid_t pid() const { return pid_; }
  // Ends the player and waits for it.
  void stop();

 private:
  pid_t pid_ = -1;
  std::filesystem::path wav_;
};

// Writes a sine tone WAV file (48 kHz, stereo, 16-bit).
void write_tone_wav(const std::filesystem::path& path, double frequency_hz, std::chrono::milliseconds length);

struct CommandResult {
  int status = -1;  // exit status, or -1 when it did not end in time or could not start
  std::string out;
  std::string err;
};
// Runs a program (looked up on PATH) with its arguments, killing it after `limit`.
CommandResult run_command(const std::vector<std::string>& argv,
                          std::chrono::milliseconds limit = std::chrono::seconds(30));

// What ffprobe ("-v error" and `args`) writes of `file`; a run that fails fails the case.
std::string ffprobe(const std::filesystem::path& file, const std::vector<std::string>& args);

// Where the streams of a file end as ffprobe reads them, in seconds: each stream's start plus
// its duration, by its codec type ("video", "audio") in stream order, and the file's duration.
struct StreamEnds {
  std::vector<std::pair<std::string, double>> streams;
  double duration = 0;
};
StreamEnds stream_ends(const std::filesystem::path& file);

// The folder of the running test binary (helper programs lie beside it).
std::filesystem::path test_binary_dir();

}  // namespace ovist_capture::testing
