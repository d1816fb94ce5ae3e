// Splitting one MP4 file into keyframe-aligned pieces by stream copy: the boundaries are planned
// from the first video track's keyframe times, each piece is one cut. Used by the media jobs that
// need pieces of an existing file.
#pragma once

#include <filesystem>
#include <vector>

#include "engine/cut.h"

namespace ovist_engine::cut {

struct PieceRange {
  std::int64_t start = 0;  // µs, on the caller's timeline
  std::int64_t end = 0;
  bool operator==(const PieceRange&) const = default;
};

// folder / "piece-{:04}.mp4"
std::filesystem::path piece_path(const std::filesystem::path& folder, std::size_t index);

CutResult<std::vector<PieceRange>> plan_pieces(const std::filesystem::path& file, std::int64_t source_start,
                                               std::int64_t first_target, std::int64_t later_target);

// One cut a range, in order. On a failure (cancel included) the pieces already written are
// removed again, so a failed split leaves nothing behind.
CutResult<std::vector<CutOutcome>> cut_pieces(const std::filesystem::path& file, std::int64_t source_start,
                                              const std::vector<PieceRange>& ranges,
                                              const std::filesystem::path& folder, const CancelFlag& cancel,
                                              const WriteOptions& options = {});

}  // namespace ovist_engine::cut
