// The simulated audio test and its silent WAV file.
#include "recorder/media/simulated/audio_test.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "recorder/media/simulated/files.h"
#include "recorder/media/simulated/meter.h"
#include "runtime/time.h"

namespace ovist_recorder::media::simulated {
namespace {

// Writes the lowest byte first by shifting, as WAV requires, whatever the byte order of the
// machine.
void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put_u16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

}  // namespace

std::optional<std::uint64_t> wav_samples(ovist_protocol::MediaTime length) {
  if (length.value <= 0) return 0;
  // length / 125 µs, halves away from zero.
  const std::uint64_t us = static_cast<std::uint64_t>(length.value);
  // One sample lasts 125 µs, so 1000 µs gives 8. Half a sample is 62.5 µs, which makes 63 the
  // first remainder to round up: 187 µs gives 1 and 188 µs gives 2.
  const std::uint64_t samples = us / 125 + (us % 125 >= 63 ? 1 : 0);
  const std::uint64_t data = samples * 2;
  // The RIFF size field counts the data plus 36 header bytes and has only 32 bits.
  if (data + 36 > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return samples;
}

// Expects a count that wav_samples accepted; a larger one would be cut off by the cast. For 8
// samples the data is 16 bytes, the RIFF size 52 and the whole file 60.
std::string silent_wav(std::uint64_t samples) {
  const auto data = static_cast<std::uint32_t>(samples * 2);
  std::string out;
  out.reserve(44 + data);
  out += "RIFF";
  put_u32(out, data + 36);
  out += "WAVEfmt ";
  put_u32(out, 16);
  // PCM format, then one channel. The later fields follow from that: two bytes per sample, hence
  // twice the rate in bytes per second.
  put_u16(out, 1);
  put_u16(out, 1);
  put_u32(out, kWavRate);
  put_u32(out, kWavRate * 2);
  put_u16(out, 2);
  put_u16(out, 16);
  out += "data";
  put_u32(out, data);
  out.append(data, '\0');
  return out;
}

std::chrono::nanoseconds audio_test_wait(ovist_protocol::MediaTime length, double speed) {
  // A negative length counts as zero, and the floor on speed prevents division by zero. Two
  // seconds at speed 4 wait 500,000,000 ns.
  const double seconds = static_cast<double>(std::max<std::int64_t>(length.value, 0)) / 1e6 / std::max(speed, 0.001);
  // The cap lies below the largest 64-bit integer, so llround cannot overflow.
  const double ns = std::min(seconds * 1e9, 9.0e18);
  return std::chrono::nanoseconds(std::llround(ns));
}

ovist_runtime::Task<MediaResult<AudioTestOutput>> run_audio_test(AudioTestRequest request, std::chrono::nanoseconds wait,
                                                                 ovist_runtime::BlockingPool* pool) {
  // Checked before the wait, so a test that is too long fails at once.
  const auto samples = wav_samples(request.length);
  if (!samples) co_return std::unexpected(MediaError::invalid_input("audio test too long"));
  {
    const auto ex = co_await boost::asio::this_coro::executor;
    // Lives only inside this block: the meter is destroyed after the wait and before the file is
    // written.
    MeterTask levels(ex, collect_sources(request.tracks), request.levels);
    co_await ovist_runtime::time::sleep(wait);
  }
  const auto path = with_extension(request.path, "wav");
  // Work items are named locals: GCC 12 destroys temporaries inside a co_await expression twice.
  auto write = [path, samples = *samples]() -> FileResult {
    auto folder = ensure_folder(path.parent_path());
    if (!folder) return folder;
    return write_whole(path, silent_wav(samples));
  };
  auto failed = [](const std::string&) { return std::string(kBackgroundTaskFailed); };
  auto written = co_await on_pool(pool, std::move(write), failed);
  if (!written) co_return std::unexpected(MediaError::io(written.error()));
  // Reports a negative request as zero, matching the empty recording that was written.
  co_return AudioTestOutput{path, std::max(request.length, ovist_protocol::MediaTime{0})};
}

}  // namespace ovist_recorder::media::simulated
