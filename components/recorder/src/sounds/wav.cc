// The WAV reader: walks the chunks from offset 12, never past the end of the bytes.
#include "recorder/sounds/wav.h"

#include <cstring>
#include <optional>

namespace ovist_recorder::sounds {
namespace {

// Turns the bytes of a WAV file into 16-bit mono samples and their rate, or names the reason it
// cannot. The loop checks that each chunk fits in the bytes, then acts on the format and data
// chunks and skips others; format must come first, and the first data chunk ends the walk. The
// small readers are little-endian and check no bounds, so lengths are tested before they are
// called.
std::uint32_t u32(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
         std::uint32_t(b[at + 3]) << 24;
}
std::uint16_t u16(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint16_t(b[at] | b[at + 1] << 8);
}
bool is(std::span<const std::uint8_t> b, std::size_t at, const char (&id)[5]) {
  return std::memcmp(b.data() + at, id, 4) == 0;
}

}  // namespace

std::string_view wav_error_name(WavError e) {
  switch (e) {
    case WavError::NotWav: return "NotWav";
    case WavError::Truncated: return "Truncated";
    case WavError::Unsupported: return "Unsupported";
  }
  return "NotWav";
}

std::expected<CueSound, WavError> decode_wav(std::span<const std::uint8_t> b) {
  if (b.size() < 12) return std::unexpected(WavError::Truncated);
  if (!is(b, 0, "RIFF") || !is(b, 8, "WAVE")) return std::unexpected(WavError::NotWav);
  if (b.size() < 20) return std::unexpected(WavError::Truncated);
  std::size_t at = 12;
  std::optional<std::uint32_t> rate;
  for (;;) {
    // at never exceeds the size, so the subtraction cannot wrap. A file without a data chunk also
    // ends here.
    if (b.size() - at <= 7) return std::unexpected(WavError::Truncated);
    const std::uint32_t size = u32(b, at + 4);
    if (b.size() - at - 8 < size) return std::unexpected(WavError::Truncated);
    const std::size_t body = at + 8;
    if (is(b, at, "fmt ")) {
      if (size < 16) return std::unexpected(WavError::Truncated);
      if (u16(b, body) != 1 || u16(b, body + 2) != 1 || u16(b, body + 14) != 16)
        return std::unexpected(WavError::Unsupported);
      rate = u32(b, body + 4);
    } else if (is(b, at, "data")) {
      if (!rate) return std::unexpected(WavError::NotWav);
      // An odd last byte is dropped: 5 bytes give 2 samples.
      auto samples = std::make_shared<std::vector<std::int16_t>>(size / 2);
      for (std::size_t i = 0; i < samples->size(); ++i)
        (*samples)[i] = static_cast<std::int16_t>(u16(b, body + 2 * i));
      return CueSound{std::move(samples), *rate};
    }
    // The next chunk starts after this one's pad byte, or at the end.
    std::size_t next = body + size + (size % 2);
    // A final odd chunk may lack its pad byte, which would put next one past the end.
    at = next < b.size() ? next : b.size();
  }
}

}  // namespace ovist_recorder::sounds
