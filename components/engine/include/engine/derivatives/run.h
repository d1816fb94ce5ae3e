// The derivative entry points: a picked frame (clip thumbnails), a session poster, peaks files,
// a clip's filmstrip or storyboard sheets with index.vtt and index.json, and one segment's strip
// with its record. Plain blocking functions for the media job runner's blocking worker; they keep
// nothing between calls, and leave files and the returned output behind. The files they write go
// through `files`, the recorder's file seam: each is whole on the disk, and named there, before
// the call returns it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "engine/cut.h"
#include "engine/derivatives/errors.h"
#include "protocol/jobs/filmstrip_index.h"
#include "protocol/jobs/filmstrip_spec.h"
#include "protocol/jobs/peaks_spec.h"
#include "protocol/jobs/segment_strip.h"
#include "protocol/jobs/thumbnail_pick.h"
#include "runtime/files/file_ops.h"

namespace ovist_engine::derivatives {

// One readable file for one segment of a session. `keep_alive` holds whatever the source needs
// while the job runs (the segment index's lease, the temporary copy); it is dropped last.
struct SegmentSource {
  std::filesystem::path path;
  MediaTime start;
  MediaTime duration;
  std::uint64_t size = 0;
  SegmentSeq seq;
  std::shared_ptr<void> keep_alive;
};

struct PickedFrame {
  std::string jpeg;
  MediaTime at;
  float score = 0;
};

struct PickedThumbnail {
  std::filesystem::path path;
  std::uint64_t size = 0;
  MediaTime at;
  float score = 0;
};

struct PeaksOutput {
  std::uint32_t track = 0;
  std::uint32_t pixels_per_second = 0;
  std::filesystem::path path;
  std::uint64_t first_pixel = 0;
  std::uint64_t pixels = 0;
  std::uint64_t length = 0;
};

struct DerivativeOutput {
  struct SegmentFilmstrip {
    ovist_protocol::jobs::FilmstripLevel level;
    ovist_protocol::jobs::SegmentStrip strip;
    std::filesystem::path path;
  };
  struct ClipFilmstrip {
    ovist_protocol::jobs::FilmstripLevel level;
    ovist_protocol::jobs::FilmstripIndex index;
    std::filesystem::path index_path;
  };
  struct Peaks {
    std::vector<PeaksOutput> files;
  };
  struct Thumbnail {
    PickedThumbnail picked;
  };
  struct Poster {
    PickedThumbnail picked;
  };
  std::variant<SegmentFilmstrip, ClipFilmstrip, Peaks, Thumbnail, Poster> value;
};

template <class T>
using DerivativeResult = std::expected<T, DerivativeError>;

// The DerivativeError of a failed decode: "cancelled" stays itself, anything else is "decoding".
DerivativeError decode_error(transcode::EngineError error);

namespace run {

// The best still frame of the file as a quality 90 JPEG. A file whose edit list hides a lead-in is
// read through a passing copy in `scratch`, an existing folder; nothing else is written.
DerivativeResult<PickedFrame> render_frame(const std::filesystem::path& media,
                                           const ovist_protocol::jobs::ThumbnailPick& pick,
                                           const std::filesystem::path& scratch, const cut::Progress& progress,
                                           const cut::CancelFlag& cancel);

// poster.jpg of the segment's session; `at` on the session's timeline.
DerivativeResult<DerivativeOutput> poster(const SegmentSource& source, const ovist_protocol::jobs::ThumbnailPick& pick,
                                          const std::filesystem::path& folder, const cut::Progress& progress,
                                          const cut::CancelFlag& cancel, ovist_runtime::files::FileOps& files);

// One peaks file a track and level, written through `files` and synced: whole (a clip, origin 0)
// or extended in place (a session's segment, origin its start).
DerivativeResult<DerivativeOutput> peaks(const std::filesystem::path& media, MediaTime origin,
                                         const ovist_protocol::jobs::PeaksSpec& spec,
                                         const std::filesystem::path& folder, bool extend,
                                         const cut::Progress& progress, const cut::CancelFlag& cancel,
                                         ovist_runtime::files::FileOps& files);

// A clip's sheets, then index.vtt, then index.json, in the level folder the request names.
DerivativeResult<DerivativeOutput> filmstrip(const std::filesystem::path& media,
                                             const ovist_protocol::jobs::FilmstripSpec& spec,
                                             const std::filesystem::path& folder, const cut::Progress& progress,
                                             const cut::CancelFlag& cancel, ovist_runtime::files::FileOps& files);

// One segment's strip image (when it has tiles) and then its strip record.
DerivativeResult<DerivativeOutput> segment_strip(const SegmentSource& source,
                                                 const ovist_protocol::jobs::FilmstripSpec& spec,
                                                 const std::filesystem::path& folder, const cut::Progress& progress,
                                                 const cut::CancelFlag& cancel, ovist_runtime::files::FileOps& files);

}  // namespace run

}  // namespace ovist_engine::derivatives
