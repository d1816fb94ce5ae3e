// The audio of a process tree (include) or of everything else on the default output (exclude),
// recorded from PulseAudio monitor streams of the matching sink inputs. Streams are added and
// removed as sink inputs come and go; their audio is summed into one 48 kHz float stereo stream
// that leaves on a steady clock, silence when nothing plays. The user's routing is never changed.
// One thread drives a capture: `open` and `pump` are called from it alone.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "capture/platform/processes.h"

namespace ovist_capture::platform {

inline constexpr std::uint32_t kProcessAudioRate = 48000;
inline constexpr std::uint32_t kProcessAudioChannels = 2;

struct ProcessAudioOptions {
  bool exclude = false;  // everything on the default output but the tree of `pid`
  std::uint32_t pid = 0;
  std::filesystem::path proc_root = kProcRoot;
};

// One chunk of summed audio: interleaved stereo float frames, and the time that passed since its
// first frame was played (the chunk's age when it is handed over).
struct ProcessAudioChunk {
  std::span<const float> samples;
  std::size_t frames = 0;
  std::chrono::nanoseconds age{0};
  bool discontinuity = false;
};

class ProcessAudioCapture {
 public:
  // Connects, subscribes to sink input changes and starts the monitor streams of the inputs
  // already playing; within `deadline`. The error is a text for the user.
  static std::expected<ProcessAudioCapture, std::string> open(const ProcessAudioOptions& options,
                                                              std::chrono::milliseconds deadline);
  ProcessAudioCapture(ProcessAudioCapture&&) noexcept;
  ProcessAudioCapture& operator=(ProcessAudioCapture&&) noexcept;
  ~ProcessAudioCapture();

  // Waits at most `wait` for server events and audio, then hands every chunk that is due to
  // `deliver`. An error (the server went away) ends the capture.
  std::expected<void, std::string> pump(std::chrono::milliseconds wait,
                                        const std::function<void(const ProcessAudioChunk&)>& deliver);

  // Sink inputs recorded right now.
  std::size_t stream_count() const;

  struct State;

 private:
  explicit ProcessAudioCapture(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace ovist_capture::platform
