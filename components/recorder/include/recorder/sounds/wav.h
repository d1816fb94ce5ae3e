// The WAV reader of the cue sounds: mono 16-bit PCM in a RIFF/WAVE file, as the built-in packs
// are stored in the program. Pure; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace ovist_recorder::sounds {

// A decoded sound; the samples are shared, never copied, between the requests that play it.
struct CueSound {
  std::shared_ptr<const std::vector<std::int16_t>> samples;
  std::uint32_t sample_rate = 0;
};

enum class WavError { NotWav, Truncated, Unsupported };
std::string_view wav_error_name(WavError e);

// Reads the `fmt ` chunk (PCM, one channel, 16 bits) and the samples of the first `data` chunk
// after it; other chunks are skipped with their pad byte. The RIFF size is not checked.
std::expected<CueSound, WavError> decode_wav(std::span<const std::uint8_t> bytes);

}  // namespace ovist_recorder::sounds
