// The AAC encoding chain every MP4 audio track goes through (avenc_aac, aacparse), with the
// encoder's delay measured on this machine by a small impulse pipeline and taken out of the
// parser's output timestamps. Used by the capture graph (one chain per track) and MP4 exports.
// Building a chain blocks for the probe run.
#pragma once

#include <gst/gst.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "engine/transcode/pipeline.h"

namespace ovist_engine::transcode {

struct EncoderDelay {
  std::uint64_t samples = 0;
  std::uint32_t rate = 0;
  // samples × 10^9 / max(rate, 1), rounded down.
  std::uint64_t nanoseconds() const;
  bool operator==(const EncoderDelay&) const = default;
};

struct AacChain {
  GstElement* encoder = nullptr;  // in the caller's bin; the caller links its input to it
  GstElement* parser = nullptr;   // in the caller's bin; the caller links its output
  EncoderDelay delay;
};

// Index of the impulse in the probe signal.
inline constexpr std::size_t kImpulseIndex = 4396;

// Measures the delay, then adds avenc_aac ("bitrate" = bitrate) and aacparse to `bin`, linked,
// with the delay taken out of the parser's output.
EngineResult<AacChain> aac_chain(GstBin* bin, std::int32_t bitrate, std::uint32_t rate);

// Runs the impulse through encoder and decoder once; "avenc_aac delay probe found no impulse"
// when it cannot be found.
EngineResult<EncoderDelay> measure_delay(std::int32_t bitrate, std::uint32_t rate);

// The delay from the probe's decoded output, or the error when it holds no impulse.
EngineResult<EncoderDelay> delay_from(std::span<const float> decoded, std::uint32_t rate);

// The delay from the decoded samples: the largest magnitude (the later one on ties) at or after
// `index`, neither 0 nor NaN; none otherwise.
std::optional<EncoderDelay> find_impulse(std::span<const float> samples, std::size_t index, std::uint32_t rate);

// The new presentation time of a parser output buffer at `pts`: earlier by the delay; none when
// it would start before zero (the buffer is dropped).
std::optional<std::uint64_t> shifted_time(std::uint64_t pts, const EncoderDelay& delay);

}  // namespace ovist_engine::transcode
