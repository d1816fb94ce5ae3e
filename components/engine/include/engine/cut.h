// The stream-copy cut: joins the tracks of MP4 sources (a session's covering segments, or one
// clip file) into one file for a range, starting at a keyframe, without re-encoding. The file
// is written as "<name>.part", synced, read back against the plan and renamed into place.
// Blocks; runs on the blocking pool.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "engine/index.h"
#include "engine/mp4/read.h"
#include "engine/mp4/write.h"
#include "engine/read_back.h"
#include "protocol/jobs/cut_precision.h"
#include "runtime/files/footage_modes.h"

namespace ovist_engine {

// The engine's own i/o error, "i/o on {}": what the small-file writer gives.
struct IoFailure {
  std::filesystem::path path;
  OsError source;
  std::string display() const;
  std::vector<std::string> causes() const { return {source.message}; }
  std::string debug() const;
};

}  // namespace ovist_engine

namespace ovist_engine::cut {

using ovist_protocol::jobs::CutPrecision;

struct Coverage {
  index::Availability availability;
};
struct NoSources {};
struct Read {
  std::size_t source_index = 0;
  mp4::Mp4Error source;
};
struct Incompatible {
  std::size_t source_index = 0;
  std::string reason;
};
struct NoKeyframe {};
struct Empty {};
struct Write {
  std::filesystem::path path;
  OsError source;
};
struct Cancelled {};
// The file written does not read back as planned; it was removed.
using ReadBack = read_back::Mismatch;

struct CutError {
  std::variant<Coverage, NoSources, Read, Incompatible, NoKeyframe, Empty, Write, Cancelled, ReadBack> value;

  std::string display() const;
  std::vector<std::string> causes() const;
  std::string debug() const;
  template <class V>
  bool is() const {
    return std::holds_alternative<V>(value);
  }
};

template <class T>
using CutResult = std::expected<T, CutError>;

struct CutOutcome {
  std::filesystem::path path;
  MediaTime start;
  MediaTime end;
  std::uint64_t size = 0;
};

struct Source {
  std::shared_ptr<const mp4::ByteSource> bytes;
  MediaTime start;
};

struct CopyRange {
  std::size_t source = 0;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

struct CutPlan {
  std::string ftyp;
  std::vector<mp4::OutputTrack> tracks;
  std::uint32_t timescale = 0;
  std::vector<CopyRange> copies;
  std::uint64_t payload_size = 0;
  MediaTime start;
  MediaTime end;
};

struct ParsedSource {
  const mp4::Movie* movie = nullptr;
  MediaTime start;
};

using Progress = std::function<void(float)>;
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// The largest block copied at once; a range longer than this is copied in several reads.
inline constexpr std::uint64_t kCopyBlock = 8 * 1024 * 1024;

// Options of the output side; tests put a faulty file seam here. A clip is footage and this
// user's alone; an export the user asked for is theirs to share.
struct WriteOptions {
  std::shared_ptr<ovist_runtime::files::FileOps> ops;
  mode_t mode = ovist_runtime::files::kFootageFileMode;
};

CutResult<CutOutcome> cut(std::shared_ptr<store::SegmentStore> store, const std::vector<index::SegmentInfo>& segments,
                          MediaTime start, MediaTime end, CutPrecision precision,
                          const std::filesystem::path& output, const Progress& progress, const CancelFlag& cancel,
                          const WriteOptions& options = {});

CutResult<CutOutcome> cut_file(const std::filesystem::path& file, MediaTime origin, MediaTime start, MediaTime end,
                               CutPrecision precision, const std::filesystem::path& output,
                               const Progress& progress, const CancelFlag& cancel, const WriteOptions& options = {});

CutResult<CutOutcome> cut_into(const std::vector<Source>& sources, MediaTime start, MediaTime end,
                               CutPrecision precision, const std::filesystem::path& output,
                               const Progress& progress, const CancelFlag& cancel, const WriteOptions& options = {});

CutResult<CutPlan> join_tracks(const std::vector<ParsedSource>& sources, MediaTime start, MediaTime end,
                               CutPrecision precision);

// The index of an equal entry, appending a copy when there is none.
std::size_t intern(std::vector<std::string>& list, std::string_view bytes);

// One joined sample before the output table is made of it.
struct JoinedSample {
  std::size_t source = 0;
  std::int64_t dts = 0;
  std::int64_t pts = 0;
  std::uint64_t offset = 0;
  std::uint32_t size = 0;
  std::uint32_t duration = 0;
  std::uint32_t entry_index = 0;
  bool sync = false;
};
// The output table of a joined track: durations from neighbouring decode times (the last keeps
// its own) and composition offsets, or "{} {} out of range".
std::expected<std::vector<mp4::OutputSample>, std::string> sample_entries(const std::vector<JoinedSample>& samples);

// Writes `bytes` to `path` through "<path>.tmp": synced, renamed, the folder synced. Creates
// one missing folder level. Footage's modes.
std::expected<void, IoFailure> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                                                 ovist_runtime::files::FileOps* ops = nullptr);

}  // namespace ovist_engine::cut
