// Audio peaks files (waveform binary, version 2): the header, the reducer that turns decoded
// F32 samples into one min/max pair a pixel per level, the whole-file writer (clips) and the
// writer that extends a session's file in place under an exclusive whole-file lock. The
// reducer runs on the media framework's streaming threads under its caller's mutex; the writers
// on a blocking worker. The simulated media backend writes its files through the same writers.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/derivatives/errors.h"
#include "protocol/jobs/peaks_spec.h"
#include "runtime/files/file_ops.h"

namespace ovist_engine::derivatives::peaks {

using ovist_protocol::jobs::PeakBits;

inline constexpr std::size_t kHeaderSize = 24;
inline constexpr std::uint32_t kMaxLength = 4'294'967'295u;

struct WaveformHeader {
  std::uint32_t sample_rate = 0;
  std::uint32_t samples_per_pixel = 0;
  std::uint32_t length = 0;  // pixels
  std::uint32_t channels = 0;
  PeakBits bits = PeakBits::eight;
  bool operator==(const WaveformHeader&) const = default;
};

struct PeakPair {
  std::int16_t min = 0;
  std::int16_t max = 0;
  bool operator==(const PeakPair&) const = default;
};
// A pixel no frame has reached yet.
inline constexpr PeakPair kEmptyPair{32767, -32768};

struct LevelAccumulator {
  std::optional<std::uint64_t> base;  // pixel index of pairs[0]
  std::vector<PeakPair> pairs;
  std::uint64_t samples_per_pixel = 1;
};

struct LevelPeaks {
  std::vector<PeakPair> pairs;
  std::uint64_t first = 0;  // pixel index of pairs[0]
  std::uint32_t sample_rate = 0;
  std::uint32_t samples_per_pixel = 0;
  bool operator==(const LevelPeaks&) const = default;
};

// (rate + pps / 2) / max(pps, 1), at least 1.
std::uint32_t samples_per_pixel(std::uint32_t sample_rate, std::uint32_t pixels_per_second);

class PeaksReducer {
 public:
  PeaksReducer(std::uint32_t sample_rate, std::span<const std::uint32_t> levels);
  // Adds the whole frames of interleaved samples whose first frame has index `first_frame` on
  // the owner's timeline; 0 channels count as 1.
  void compute(std::uint64_t first_frame, std::uint32_t channels, std::span<const float> samples);
  // The levels in order, empty pixels as (0, 0).
  std::vector<LevelPeaks> finish() const;
  std::uint32_t sample_rate() const { return sample_rate_; }

 private:
  std::vector<LevelAccumulator> levels_;
  std::uint32_t sample_rate_;
};

// `Truncated` below 4 or 24 bytes, `Version` for any version but 2.
std::expected<WaveformHeader, PeaksError> read_header(std::span<const std::uint8_t> bytes);
// "48000 Hz / 480 spp / Eight / 1 ch".
std::string describe(const WaveformHeader& header);
// The time a file covers: length × spp × 1,000,000 / max(rate, 1) µs, at most the largest
// signed 64-bit value.
std::int64_t covered_us(const WaveformHeader& header);

// A whole new file: the header, `first` pairs of (0, 0), then the level's pairs; the length
// saturates at 4,294,967,295 pixels.
std::string header_bytes(const LevelPeaks& level, PeakBits bits);

// Merges the level into the file at `path` (created when missing) through `ops`, under an
// exclusive flock on this open's own descriptor: overlapping pixels keep the wider min/max, the
// rest is appended and synced, then the header is rewritten and synced (with the folder when the
// file was empty), so what it returns survives a power cut. `Mismatch` (file unchanged) when
// rate, spp, bits or channels differ.
std::expected<WaveformHeader, PeaksError> write_level(ovist_runtime::files::FileOps& ops,
                                                      const std::filesystem::path& path, const LevelPeaks& level,
                                                      PeakBits bits);

// The whole file at `path` and its header, read through `ops` under a shared flock (the
// derivative listing). Only a regular file of at most `max_bytes` is read: anything else at the
// name is `Io` "{path} is not a regular file" (never waited on), a larger file `Io` "{path} is
// larger than {max_bytes} bytes".
struct LockedRead {
  WaveformHeader header;
  std::string bytes;
};
std::expected<LockedRead, PeaksError> read_file(ovist_runtime::files::FileOps& ops, const std::filesystem::path& path,
                                               std::size_t max_bytes);

}  // namespace ovist_engine::derivatives::peaks
