// The simulated audio test: synthetic levels while it "records", then a silent WAV file of the
// requested length (mono, 16-bit PCM, 8,000 samples a second).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "recorder/media/backend.h"
#include "runtime/blocking.h"

namespace ovist_recorder::media::simulated {

inline constexpr std::uint32_t kWavRate = 8000;

// length * 8,000 / 1,000,000 samples, rounded half away from zero, at least 0; none when the
// file's sizes would not fit the format's 32-bit fields.
std::optional<std::uint64_t> wav_samples(ovist_protocol::MediaTime length);
// The 44-byte header and `samples` zero samples.
std::string silent_wav(std::uint64_t samples);

// The wall-clock wait of a test of `length` at `speed`: length / max(speed, 0.001).
std::chrono::nanoseconds audio_test_wait(ovist_protocol::MediaTime length, double speed);

// Publishes levels for the request's tracks for `wait`, then writes the file at the request's
// path with the extension "wav" (creating its folder). Abandoning it stops the levels and writes
// nothing.
ovist_runtime::Task<MediaResult<AudioTestOutput>> run_audio_test(AudioTestRequest request, std::chrono::nanoseconds wait,
                                                                 ovist_runtime::BlockingPool* pool);

}  // namespace ovist_recorder::media::simulated
