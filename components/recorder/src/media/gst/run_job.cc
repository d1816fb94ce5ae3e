// The GStreamer backend's job body: a work order as the runner's inputs and spec, the re-cut of
// a clip file, and the runner's output checked against the job.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "engine/cut.h"
#include "engine/errors.h"
#include "recorder/hashing_file_ops.h"
#include "recorder/media/gst/run_engine_job.h"

namespace ovist_recorder::media::gst {
namespace {

namespace jobs = ovist_protocol::jobs;
namespace lib = ovist_protocol::library;

// Cancellation keeps its own kind, so a caller can tell a stopped job from a failed one. Every
// other error becomes a job error that carries only text, so the original error type is gone past
// this point.
MediaError from_job_error(const JobError& e) {
  if (e.is<JobError::Cancelled>()) return MediaError{MediaError::Kind::cancelled, e.display()};
  return MediaError::job(ovist_engine::error_chain_text(e));
}

// Feeds the message built by unexpected(). The last std::get has no check of its own: it relies on
// DerivativeOutput being what is left once Clip and File are ruled out, so a new alternative in
// EngineJobOutput needs its own branch here or the call throws.
std::string output_form(const EngineJobOutput& output) {
  if (const auto* c = std::get_if<EngineJobOutputs::Clip>(&output))
    return fmt::format("Clip {{ path: {}, range: [{}, {}], size: {} }}", c->path.string(), c->range.start.value,
                       c->range.end.value, c->size);
  if (const auto* f = std::get_if<EngineJobOutputs::File>(&output))
    return fmt::format("File {{ path: {}, size: {} }}", f->path.string(), f->size);
  return fmt::format("Derivative({})", debug_form(JobOutput(std::get<DerivativeOutput>(output))));
}

MediaError unexpected(const EngineJobOutput& output) {
  return MediaError::pipeline(fmt::format("the engine returned an unexpected result {}", output_form(output)));
}

using FileOpsPtr = std::shared_ptr<ovist_runtime::files::FileOps>;

// What a work order becomes for run_engine_job. The two halves must agree: the spec refers to
// sessions and clips by identifier, while the inputs carry the indexes, files and tracks filed
// under those same identifiers.
struct Prepared {
  JobInputs inputs;
  jobs::JobSpec spec;
};

// Swaps an existing extension or adds one: "a.tmp" and "a" both become "a.mp4". The path is taken
// by value, so the caller's copy keeps its name.
std::filesystem::path job_output_with_extension(std::filesystem::path path, std::string_view extension) {
  path.replace_extension(extension);
  return path;
}

Prepared prepare(const MediaJobs::CutFromSegments& job) {
  Prepared p;
  if (job.index) p.inputs.indexes.push_back(job.index);
  // Only this entry gets the mp4 extension; inputs.output below keeps the path exactly as the job
  // gave it.
  p.inputs.clip_files.push_back(ClipFileInput{std::nullopt, job_output_with_extension(job.output, "mp4")});
  p.inputs.output = job.output;
  // A job without an index is not refused here: the list of indexes stays empty and the spec
  // carries a default session identifier.
  const auto session = job.index ? job.index->session_id() : ovist_protocol::SessionId{};
  p.spec = jobs::JobSpec(jobs::JobSpecKinds::Cut{session, job.range, job.precision, job.clip_id});
  return p;
}

Prepared prepare(const MediaJobs::MakeThumbnail& job) {
  Prepared p;
  p.inputs.clip_files.push_back(ClipFileInput{std::nullopt, job.source});
  p.inputs.output = job.output;
  p.spec = jobs::JobSpec(jobs::JobSpecKinds::Thumbnail{job.clip_id, job.at});
  return p;
}

Prepared prepare(const MediaJobs::MakeExport& job) {
  Prepared p;
  p.inputs.clip_files.push_back(ClipFileInput{std::nullopt, job.source});
  p.inputs.clip_tracks.push_back(ClipTracksInput{std::nullopt, job.tracks});
  p.inputs.output = job.output;
  // Copied because the job is const, and because the order's own audio choice replaces whatever
  // the spec held.
  auto spec = job.spec;
  spec.audio = job.audio;
  p.spec = jobs::JobSpec(std::move(spec));
  return p;
}

Prepared prepare(const MediaJobs::MakeExportSequence& job) {
  Prepared p;
  // The spec keeps the pieces in the order of the job, whereas the inputs are sorted into separate
  // lists by kind. For session, clip, session, the spec has three pieces, session_tracks two
  // entries and clip_files one, so a position in one list says nothing about another and the
  // identifiers are the link.
  jobs::JobSpecKinds::ExportSequence spec{{}, job.preset};
  for (const auto& piece : job.pieces) {
    if (const auto* session = std::get_if<ResolvedPiece::Session>(&piece.value)) {
      const auto id = session->index ? session->index->session_id() : ovist_protocol::SessionId{};
      if (session->index) p.inputs.indexes.push_back(session->index);
      p.inputs.session_tracks.push_back(SessionTracksInput{id, session->tracks});
      spec.pieces.emplace_back(
          jobs::ExportPieceKinds::Session{id, lib::MediaRange{session->start, session->end}, session->audio});
    } else {
      const auto& file = std::get<ResolvedPiece::File>(piece.value);
      // A file without a clip identifier gets a fresh one for this run. It is drawn once and used
      // for the file, its tracks and the piece; drawing it again for any of them would break the
      // link between the three.
      const auto clip = file.clip_id.value_or(ovist_protocol::ClipId::generate());
      p.inputs.clip_files.push_back(ClipFileInput{clip, file.path});
      p.inputs.clip_tracks.push_back(ClipTracksInput{clip, file.tracks});
      spec.pieces.emplace_back(jobs::ExportPieceKinds::Clip{clip, file.range, file.audio});
    }
  }
  p.inputs.output = job.output;
  p.spec = jobs::JobSpec(std::move(spec));
  return p;
}

Prepared prepare(const MediaJobs::MakeDerivative& job) {
  Prepared p;
  if (const auto* session = std::get_if<DerivativeInput::Session>(&job.source.value)) {
    if (session->index) p.inputs.indexes.push_back(session->index);
  } else {
    const auto& clip = std::get<DerivativeInput::Clip>(job.source.value);
    p.inputs.clip_files.push_back(ClipFileInput{std::nullopt, clip.file});
    // For a clip source, inputs.output holds the thumbnail path. The job's own output always goes
    // to derivatives_dir, and with a session source inputs.output stays unset.
    p.inputs.output = clip.thumbnail;
  }
  p.inputs.derivatives_dir = job.output;
  p.spec = job.spec;
  return p;
}

// Handles the one order that run_job does not send through run_engine_job. The destination is
// prepared first, so a failure there returns before the source is cut.
MediaResult<JobOutput> recut_file(const MediaJobs::CutFromFile& job, const FileOpsPtr& files,
                                  const ProgressReporter& progress, const CancelFlag& cancel) {
  const auto output = job_output_with_extension(job.output, "mp4");
  if (auto prepared = ovist_engine::media::prepare_output(output, files.get()); !prepared)
    return std::unexpected(from_job_error(prepared.error()));
  // Written through the request's seam and hashed while it is written; the digest goes back with
  // the clip.
  const auto hashing = std::make_shared<checksum::HashingFileOps>(files);
  auto cut = ovist_engine::cut::cut_file(job.source, job.source_start, job.range.start, job.range.end, job.precision,
                                         output, progress, cancel, ovist_engine::cut::WriteOptions{hashing});
  if (!cut) return std::unexpected(from_job_error(JobError::from_cut(std::move(cut.error()))));
  // Path and range come from the finished cut, not from the job, so bounds that differ from the
  // requested ones are reported as they turned out. The digest is asked for under that same path.
  return JobOutput(JobOutputs::Cut{cut->path, lib::MediaRange{cut->start, cut->end}, cut->size,
                                   hashing->take_digest_of(cut->path)});
}

// Whether the output fits the job, converted to what the orchestrator expects.
MediaResult<JobOutput> accept(const MediaJob& job, const jobs::JobSpec& spec, EngineJobOutput output) {
  // Each branch returns only when the output has the shape its job calls for. A mismatch falls out
  // of the chain to the error at the end, and since the output is moved from only on paths that
  // return, it is still whole for the message.
  if (std::holds_alternative<MediaJobs::CutFromSegments>(job)) {
    if (auto* clip = std::get_if<EngineJobOutputs::Clip>(&output))
      return JobOutput(JobOutputs::Cut{std::move(clip->path), clip->range, clip->size, std::move(clip->checksum)});
  } else if (std::holds_alternative<MediaJobs::MakeThumbnail>(job)) {
    if (auto* file = std::get_if<EngineJobOutputs::File>(&output)) return JobOutput(JobOutputs::Thumbnail{file->path});
  } else if (std::holds_alternative<MediaJobs::MakeExport>(job) ||
             std::holds_alternative<MediaJobs::MakeExportSequence>(job)) {
    if (auto* file = std::get_if<EngineJobOutputs::File>(&output))
      return JobOutput(JobOutputs::Export{file->path, file->size});
  } else if (auto* derivative = std::get_if<DerivativeOutput>(&output)) {
    // A thumbnail is accepted if and only if the spec asked to pick one, and it is then handed on
    // as a plain Thumbnail output. A thumbnail for another derivative spec, or another derivative
    // for this one, is an unexpected result.
    if (spec.is<jobs::JobSpecKinds::PickThumbnail>()) {
      if (auto* picked = std::get_if<DerivativeOutputs::Thumbnail>(derivative))
        return JobOutput(JobOutputs::Thumbnail{picked->path});
    } else if (!std::holds_alternative<DerivativeOutputs::Thumbnail>(*derivative)) {
      return JobOutput(std::move(*derivative));
    }
  }
  return std::unexpected(unexpected(output));
}

}  // namespace

MediaResult<JobOutput> run_job(const JobRequest& request, const ProgressReporter& progress, const CancelFlag& cancel,
                               const EngineCalls& engine) {
  // The finite check has to come first, because std::clamp lets NaN through. Infinity also becomes
  // 0 rather than 1, while 1.2 becomes 1. An empty reporter is allowed, so the engine can call
  // this one without a test.
  const ProgressReporter clamped = [progress](float value) {
    if (!std::isfinite(value)) value = 0.0F;
    value = std::clamp(value, 0.0F, 1.0F);
    if (progress) progress(value);
  };
  if (!request.job) return std::unexpected(MediaError::invalid_input("the job has no work order"));
  const MediaJob& job = *request.job;
  if (const auto* recut = std::get_if<MediaJobs::CutFromFile>(&job))
    return recut_file(*recut, request.files, clamped, cancel);
  if (std::holds_alternative<MediaJobs::MakePieces>(job)) return std::unexpected(not_available("media pieces"));
  auto prepared = std::visit(
      [](const auto& j) -> Prepared {
        // std::visit has to compile for every kind of order, including those without a prepare
        // overload, which get an empty Prepared. CutFromFile and MakePieces have returned above by
        // then. A new order kind without an overload would compile silently and reach the engine
        // with an empty spec.
        if constexpr (requires { prepare(j); }) return prepare(j);
        else return Prepared{};
      },
      job);
  // Set here once for all kinds, so no prepare overload has to pass on the request's file
  // operations.
  prepared.inputs.files = request.files;
  auto ran = run_engine_job(prepared.inputs, prepared.spec, clamped, cancel, engine);
  if (!ran) return std::unexpected(from_job_error(ran.error()));
  return accept(job, prepared.spec, std::move(*ran));
}

}  // namespace ovist_recorder::media::gst
