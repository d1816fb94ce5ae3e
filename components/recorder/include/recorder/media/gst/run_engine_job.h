// The engine side of one media job: picks the engine operation for a job spec over inputs the
// backend has resolved (segment indexes, clip files, track lists, output), prepares the output,
// runs it with the job's progress and cancel flag, and gives one output or one `JobError`.
// Synchronous; the GStreamer backend's `run_job` calls it on a blocking pool thread.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/index.h"
#include "engine/media/job_error.h"
#include "protocol/id.h"
#include "protocol/jobs/export_preset.h"
#include "protocol/jobs/job_spec.h"
#include "protocol/library/media_range.h"
#include "recorder/media/backend.h"
#include "recorder/media/gst/backend.h"

namespace ovist_recorder::media::gst {

using ovist_engine::media::JobError;

// The file of a clip; without a clip id it stands for any clip.
struct ClipFileInput {
  std::optional<ovist_protocol::ClipId> clip;
  std::filesystem::path path;
};
// A clip file's audio track ids in file order; without a clip id it stands for any clip.
struct ClipTracksInput {
  std::optional<ovist_protocol::ClipId> clip;
  std::vector<ovist_protocol::AudioTrackId> tracks;
};
struct SessionTracksInput {
  ovist_protocol::SessionId session;
  std::vector<ovist_protocol::AudioTrackId> tracks;
};

struct JobInputs {
  std::vector<std::shared_ptr<ovist_engine::index::SegmentIndex>> indexes;
  std::vector<ClipFileInput> clip_files;
  std::vector<ClipTracksInput> clip_tracks;
  std::vector<SessionTracksInput> session_tracks;
  // Without extension for exports and thumbnails: the runner sets it.
  std::filesystem::path output;
  std::filesystem::path derivatives_dir;
  // The request's file seam; none is the plain POSIX calls.
  std::shared_ptr<ovist_runtime::files::FileOps> files;
};

struct EngineJobOutputs {
  // A cut: the file, the range it really covers, its size.
  struct Clip {
    std::filesystem::path path;
    ovist_protocol::library::MediaRange range;
    std::uint64_t size = 0;
    // Taken while the file was written; none when that failed.
    std::optional<std::string> checksum = std::nullopt;
  };
  // An export, export sequence or thumbnail.
  struct File {
    std::filesystem::path path;
    std::uint64_t size = 0;
  };
};
using EngineJobOutput = std::variant<EngineJobOutputs::Clip, EngineJobOutputs::File, DerivativeOutput>;

// One audio track an export mixes: its position in the source's track list, gain, spans to silence.
struct SelectedTrack {
  std::size_t track = 0;
  float gain = 1.0F;
  std::vector<ovist_protocol::library::MediaRange> mutes;
  bool operator==(const SelectedTrack&) const = default;
};

// One input of an export sequence; no range means the whole file.
struct SequenceInput {
  std::optional<ovist_protocol::library::MediaRange> range;
  std::filesystem::path file;
  std::vector<SelectedTrack> tracks;
  bool operator==(const SequenceInput&) const = default;
};

// For each mix in order whose track is among `tracks`: its position, gain and mutes.
std::vector<SelectedTrack> select_tracks(const std::vector<ovist_protocol::AudioTrackId>& tracks,
                                         const std::vector<ovist_protocol::library::AudioTrackMix>& mixes);

// The engine's encoding operations the runner hands work to. An empty slot means the engine has
// no builder for it yet: the job ends with `Unsupported`. `files` is the request's file seam (none:
// the plain calls), through which the output is synced and named.
struct EngineCalls {
  using FileResult = std::expected<EngineJobOutputs::File, JobError>;
  using Files = std::shared_ptr<ovist_runtime::files::FileOps>;
  std::function<FileResult(const std::filesystem::path& source,
                           const std::vector<ovist_protocol::library::MediaRange>& ranges,
                           const ovist_protocol::jobs::ExportPreset& preset, const std::vector<SelectedTrack>& tracks,
                           const std::filesystem::path& output, const ProgressReporter& progress,
                           const CancelFlag& cancel, const Files& files)>
      export_clip;
  std::function<FileResult(const std::vector<SequenceInput>& inputs, const ovist_protocol::jobs::ExportPreset& preset,
                           const std::filesystem::path& output, const ProgressReporter& progress,
                           const CancelFlag& cancel, const Files& files)>
      export_sequence;
  // The JPEG's width is at most `max_width`.
  std::function<FileResult(const std::filesystem::path& source, ovist_protocol::MediaTime at, std::uint32_t max_width,
                           const std::filesystem::path& output, const Files& files)>
      thumbnail;
  // Filmstrip, peaks, pickThumbnail and pickPoster jobs.
  std::function<std::expected<DerivativeOutput, JobError>(const JobInputs& inputs,
                                                          const ovist_protocol::jobs::JobSpec& spec,
                                                          const ProgressReporter& progress, const CancelFlag& cancel)>
      derivative;
};

// Runs the job to its end on the calling thread.
std::expected<EngineJobOutput, JobError> run_engine_job(const JobInputs& inputs,
                                                        const ovist_protocol::jobs::JobSpec& spec,
                                                        const ProgressReporter& progress, const CancelFlag& cancel,
                                                        const EngineCalls& engine = {});

// The blocking body of the backend's `run_job`: the work order as runner inputs and spec (a
// re-cut of a clip file is done here), the progress clamped to [0, 1] with a value that is not
// finite sent as 0, and the runner's output checked against the job and converted.
MediaResult<JobOutput> run_job(const JobRequest& request, const ProgressReporter& progress, const CancelFlag& cancel,
                               const EngineCalls& engine = {});

}  // namespace ovist_recorder::media::gst
