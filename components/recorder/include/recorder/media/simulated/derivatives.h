// The simulated backend's derivatives: segment strips, clip sheets, peaks files and posters drawn
// from made-up pictures and a saw-tooth waveform, in the names, folders and record formats of the
// real ones. Every function blocks; run them on the blocking pool. Strips, sheets, indexes and
// posters are written whole and named on the disk through `files` (the plain calls when none)
// before they are returned.
#pragma once

#include <filesystem>

#include "engine/index.h"
#include "protocol/jobs/filmstrip_spec.h"
#include "protocol/jobs/job_spec.h"
#include "protocol/jobs/peaks_spec.h"
#include "protocol/library/segment.h"
#include "recorder/media/backend.h"
#include "runtime/files/file_ops.h"

namespace ovist_recorder::media::simulated {

// The sealed segment `seq` of the index, or `Job` "derivative failed" when it is gone.
MediaResult<ovist_protocol::library::SegmentInfo> find_segment(const ovist_engine::index::SegmentIndex& index,
                                                               ovist_protocol::SegmentSeq seq);

// The segment's strip image (when it has tiles) and its record in the level folder the request names.
MediaResult<JobOutput> segment_strip(const ovist_protocol::library::SegmentInfo& segment,
                                     const ovist_protocol::jobs::FilmstripSpec& spec,
                                     const std::filesystem::path& folder,
                                     ovist_runtime::files::FileOps* files = nullptr);

// A clip's sheets, then index.vtt, then index.json.
MediaResult<JobOutput> clip_filmstrip(ovist_protocol::MediaTime duration,
                                      const ovist_protocol::jobs::FilmstripSpec& spec,
                                      const std::filesystem::path& folder,
                                      ovist_runtime::files::FileOps* files = nullptr);

// One peaks file a level for track 1 over [start, end], written through `files` and synced:
// extended in place (a session's segment) or written new (a clip).
MediaResult<JobOutput> peaks(ovist_protocol::MediaTime start, ovist_protocol::MediaTime end,
                             const ovist_protocol::jobs::PeaksSpec& spec, const std::filesystem::path& folder,
                             bool extend, ovist_runtime::files::FileOps& files);

// poster.jpg, 480 x 270, at the segment's start.
MediaResult<JobOutput> poster(ovist_protocol::MediaTime at, const std::filesystem::path& folder,
                              ovist_runtime::files::FileOps* files = nullptr);

// The derivative job body: checks the input against the request, creates the folder, and writes
// (the peaks files through `files`, the plain calls when none).
MediaResult<JobOutput> write_media(const std::filesystem::path& folder, const DerivativeInput& input,
                                   const ovist_protocol::jobs::JobSpec& spec,
                                   ovist_runtime::files::FileOps* files = nullptr);

}  // namespace ovist_recorder::media::simulated
