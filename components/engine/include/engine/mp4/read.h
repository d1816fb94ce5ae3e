// The engine's reader of progressive MP4 files: tracks with their sample entries kept byte for
// byte and flat sample lists, never the sample data. The cut, the pieces and the exports read
// their sources with it. Strict: any inconsistency fails the whole read.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/store.h"

namespace ovist_engine::mp4 {

struct Truncated {
  std::string box;
};
struct Missing {
  std::string box;
};
struct Malformed {
  std::string message;
};
struct Unsupported {
  std::string feature;
};
struct StoreFailure {
  store::StoreError error;
};
struct Io {
  std::filesystem::path path;
  OsError source;
};

struct Mp4Error {
  std::variant<Truncated, Missing, Malformed, Unsupported, StoreFailure, Io> value;

  std::string display() const;
  std::vector<std::string> causes() const;
  std::string debug() const;
};

template <class T>
using Mp4Result = std::expected<T, Mp4Error>;

enum class HandlerKind { Video, Audio, Other };

struct TrackHeader {
  std::uint32_t track_id = 0;
  std::uint32_t timescale = 0;
  std::uint32_t width = 0;   // 16.16
  std::uint32_t height = 0;  // 16.16
  std::uint16_t language = 0;
  std::uint16_t volume = 0;  // 8.8
  std::uint16_t alternate_group = 0;
  HandlerKind kind = HandlerKind::Other;
  std::array<std::uint8_t, 4> handler{};
  bool operator==(const TrackHeader&) const = default;
};

// "Video", "Audio", or "Other([116, 101, 120, 116])".
std::string kind_text(const TrackHeader& header);

struct Sample {
  std::uint64_t offset = 0;
  std::uint64_t dts = 0;
  std::uint32_t size = 0;
  std::uint32_t duration = 0;
  std::int32_t composition_offset = 0;
  std::uint16_t entry_index = 0;  // below kMaxSampleEntries
  bool sync = false;
  bool operator==(const Sample&) const = default;
};
static_assert(sizeof(Sample) == 32, "a track of the most samples holds 32 times its file");

struct Track {
  std::vector<std::string> entries;
  std::vector<Sample> samples;
  std::int64_t edit_shift = 0;
  TrackHeader header;
};

struct Movie {
  std::string ftyp;
  std::vector<Track> tracks;
  std::uint32_t timescale = 0;
};

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual Mp4Result<std::uint64_t> size() const = 0;
  virtual Mp4Result<std::string> read_range(std::uint64_t start, std::uint64_t end) const = 0;
  // The source that serves all the ranges of one `read_file`, or none when this one serves them
  // itself (the default). The file-backed source opens its file once for them.
  virtual Mp4Result<std::unique_ptr<const ByteSource>> open_for_reads() const { return nullptr; }
};

// Each call opens the file, reads and closes it; a whole read opens it once.
class FileSource final : public ByteSource {
 public:
  explicit FileSource(std::filesystem::path path) : path_(std::move(path)) {}
  Mp4Result<std::uint64_t> size() const override;
  Mp4Result<std::string> read_range(std::uint64_t start, std::uint64_t end) const override;
  Mp4Result<std::unique_ptr<const ByteSource>> open_for_reads() const override;

 private:
  std::filesystem::path path_;
};

class SegmentByteSource final : public ByteSource {
 public:
  SegmentByteSource(std::shared_ptr<store::SegmentStore> store, SegmentKey key)
      : store_(std::move(store)), key_(std::move(key)) {}
  Mp4Result<std::uint64_t> size() const override;
  Mp4Result<std::string> read_range(std::uint64_t start, std::uint64_t end) const override;

 private:
  std::shared_ptr<store::SegmentStore> store_;
  SegmentKey key_;
};

// value × to / from in 128 bits, to the nearest integer, halves away from zero.
std::int64_t rescale(std::int64_t value, std::uint32_t from, std::uint32_t to);

// The samples of all tracks together are at most one a byte of the file (the tracks may share
// their data, but none holds a sample of no bytes: "the tracks declare {} samples, more than the
// file holds"), and at most kMaxSamples ("the tracks declare {} samples, more than {}").
inline constexpr std::uint64_t kMaxSamples = std::uint64_t{1} << 24;
// The sample entries of one track's `stsd` ("stsd declares {} entries, more than {}").
inline constexpr std::uint32_t kMaxSampleEntries = 65536;

Mp4Result<Movie> read_file(const ByteSource& source);

// A big-endian cursor over one box payload; reads past its end are `Truncated` with its name.
class BoxReader {
 public:
  BoxReader(std::string_view data, std::string name) : data_(data), name_(std::move(name)) {}
  Mp4Result<std::uint8_t> read_u8();
  Mp4Result<std::uint16_t> read_u16();
  Mp4Result<std::uint32_t> read_u32();
  Mp4Result<std::uint64_t> read_u64();
  Mp4Result<std::array<std::uint8_t, 4>> read_fourcc();
  Mp4Result<void> skip(std::uint64_t n);
  std::size_t position() const { return pos_; }
  void seek(std::size_t pos) { pos_ = pos; }
  std::size_t remaining() const { return data_.size() - pos_; }
  Mp4Error truncated() const { return Mp4Error{Truncated{name_}}; }

 private:
  Mp4Result<std::string_view> take(std::size_t n);
  std::string_view data_;
  std::string name_;
  std::size_t pos_ = 0;
};

// A box's four bytes with anything outside 33..126 shown as "?".
std::string box_name(std::string_view type);

// Presentation times of a track's sync samples in µs, plus `offset`.
std::vector<std::int64_t> sync_times(const Track& track, std::int64_t offset);
// Presentation time of a track's sample in µs (edit shift included).
std::int64_t sample_time_us(const Track& track, const Sample& sample);

// The track ids of the audio tracks, in track order.
std::vector<std::uint32_t> audio_tracks(const Movie& movie);

}  // namespace ovist_engine::mp4
