// The engine's builders behind the job runner: exports, export sequences and thumbnails from the
// transcoding engine, and the derivative kinds (filmstrip, peaks, picked thumbnails, posters)
// over the derivative entry points, with the source check and the segment files they read.
// Every call blocks on the calling thread (a blocking pool worker).
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>

#include "engine/derivatives/errors.h"
#include "engine/index.h"
#include "protocol/id.h"
#include "protocol/library/media_source.h"
#include "protocol/library/segment.h"
#include "recorder/media/gst/run_engine_job.h"

namespace ovist_recorder::media::gst {

using ovist_engine::derivatives::DerivativeError;

// The output folder of a derivative once its source is here: a clip's file exists, a segment's
// session is among the indexes; the folder is created with its parents through the inputs' file
// seam, each new one's name synced into its parent.
std::expected<std::filesystem::path, DerivativeError> check_derivative_source(
    const JobInputs& inputs, const ovist_protocol::library::MediaSource& source);

// One segment as a readable file under a lease on its session's index. Segments of a store
// without files are copied into the folder as ".segment-{seq:08}.mp4" through `files` (the
// plain calls when none), removed again when the segment file goes; the lease is released after
// that.
struct SegmentFile {
  std::filesystem::path path;
  std::optional<std::filesystem::path> temp;
  std::shared_ptr<ovist_runtime::files::FileOps> files;
  std::optional<ovist_engine::index::SegmentLease> lease;
  ovist_protocol::library::SegmentInfo segment;

  SegmentFile() = default;
  SegmentFile(SegmentFile&&) noexcept = default;
  SegmentFile& operator=(SegmentFile&&) = delete;
  SegmentFile(const SegmentFile&) = delete;
  ~SegmentFile();
};

std::expected<std::shared_ptr<SegmentFile>, DerivativeError> segment_source(
    const std::vector<std::shared_ptr<ovist_engine::index::SegmentIndex>>& indexes,
    const ovist_protocol::SessionId& session, ovist_protocol::SegmentSeq seq, const std::filesystem::path& folder,
    std::shared_ptr<ovist_runtime::files::FileOps> files = nullptr);

// A derivative job of the runner: filmstrip, peaks, pickThumbnail or pickPoster.
std::expected<DerivativeOutput, JobError> run_derivative(const JobInputs& inputs,
                                                         const ovist_protocol::jobs::JobSpec& spec,
                                                         const ProgressReporter& progress, const CancelFlag& cancel);

// Every builder filled.
const EngineCalls& engine_calls();

}  // namespace ovist_recorder::media::gst
