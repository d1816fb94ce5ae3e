// The engine's writer of progressive MP4 metadata: the caller's ftyp, a moov whose chunk
// offsets already point into the sample data, and a 16-byte mdat header. The caller writes the
// announced payload right after. Used by the stream-copy cut.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/mp4/read.h"

namespace ovist_engine::mp4 {

struct OutputSample {
  std::uint32_t duration = 0;
  std::int32_t composition_offset = 0;
  std::uint32_t size = 0;
  std::uint32_t entry_index = 0;
  bool sync = false;
};

struct Chunk {
  std::uint64_t offset = 0;  // from the first payload byte
  std::uint32_t first_sample = 0;
  std::uint32_t sample_count = 0;
};

struct Edit {
  std::uint64_t segment_duration = 0;  // movie units
  std::int64_t media_time = 0;         // media units; -1 for an empty edit
};

struct OutputTrack {
  std::vector<std::string> entries;
  std::vector<OutputSample> samples;
  std::vector<Chunk> chunks;
  std::vector<Edit> edits;
  TrackHeader header;
};

struct OutputMovie {
  std::vector<OutputTrack> tracks;
  std::uint32_t timescale = 0;
};

// A metadata box would reach 4 GiB: its 32-bit size cannot hold it.
struct BoxTooLarge {
  std::string box;
  std::uint64_t size = 0;
  std::string display() const;
};

template <class T>
using WriteResult = std::expected<T, BoxTooLarge>;

// The complete moov; every chunk offset is its `offset` plus `base`.
WriteResult<std::string> build_moov(const OutputMovie& movie, std::uint64_t base);

// The movie duration in movie units: the largest of `at_least` and the track durations.
std::uint64_t movie_duration(const OutputMovie& movie, std::uint64_t at_least = 0);

// ftyp + moov + mdat header, the base of the payload already applied: the bytes to write
// before the payload.
WriteResult<std::string> file_header(std::string_view ftyp, const OutputMovie& movie, std::uint64_t payload_size);

// Writes the header with one call of `write`; returns the finished file's total length, or the
// first failure (`write` gives its own error type E, a too-large box becomes `too_large`).
template <class E>
std::expected<std::uint64_t, E> write_file(const std::function<std::expected<void, E>(std::string_view)>& write,
                                           std::string_view ftyp, const OutputMovie& movie,
                                           std::uint64_t payload_size,
                                           const std::function<E(const BoxTooLarge&)>& too_large) {
  auto header = file_header(ftyp, movie, payload_size);
  if (!header) return std::unexpected(too_large(header.error()));
  if (auto w = write(*header); !w) return std::unexpected(w.error());
  return header->size() + payload_size;
}

}  // namespace ovist_engine::mp4
