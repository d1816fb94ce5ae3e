// Encoder discovery: every candidate is tried once and the working ones are kept, in table
// order; the software AV1 encoder stays only where no GPU encoder works and it keeps up with
// live capture. Runs on a blocking-pool thread (the capture context calls it once).
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "capture/encoder/candidates.h"

namespace ovist_capture::encoder {

// The two tests discovery runs; tests swap in fakes.
struct EncoderProbes {
  // Whether the encoder works at all (the engine's short test encode).
  std::function<bool(const EncoderCandidate&)> works;
  // Whether it reaches the live-capture throughput (`probe_throughput`).
  std::function<bool(const EncoderCandidate&)> fast_enough;
};

// The engine probe and `probe_throughput`.
EncoderProbes real_probes();

// The working candidates in table order; never fails, may be empty. With `no_hardware` only the
// software rows are tried; a kept NVENC row skips the VA-API rows without probing them.
std::vector<EncoderCandidate> discover(bool no_hardware, const EncoderProbes& probes);
std::vector<EncoderCandidate> discover(bool no_hardware);

// Whether the encoder reaches 90 fps on 90 moving 1920x1080 frames. A failed test logs the
// warning "CPU encoder throughput unknown" and answers false.
bool probe_throughput(const EncoderCandidate& candidate);

using FrameStamp = std::chrono::steady_clock::time_point;

// Frames per second from one stamp per encoded buffer: (n - 1) / max(last - first, 1 ms);
// "only {n} frames came out" below 11 stamps.
std::expected<double, std::string> throughput_fps(const std::vector<FrameStamp>& stamps);

}  // namespace ovist_capture::encoder
