// The job runner's engine builders: transcoding for exports and thumbnails, the derivative entry
// points for filmstrips, peaks, picked thumbnails and posters.
#include "recorder/media/gst/engine_calls.h"

#include <fmt/format.h>

#include <cerrno>
#include <system_error>

#include "engine/cut.h"
#include "engine/derivatives/run.h"
#include "engine/transcode/export.h"
#include "engine/transcode/thumbnail.h"
#include "runtime/files/footage_modes.h"
#include "runtime/files/safe_write.h"

namespace ovist_recorder::media::gst {
namespace {

namespace jobs = ovist_protocol::jobs;
namespace lib = ovist_protocol::library;
namespace engine_deriv = ovist_engine::derivatives;
namespace exports = ovist_engine::transcode::exports;
using ovist_engine::index::SegmentIndex;
using ovist_protocol::MediaTime;
using ovist_runtime::files::IoError;
using DerivResult = std::expected<DerivativeOutput, JobError>;

// Converts the recorder's track selection to the engine's type one for one and in the same order.
// The track number is a position among the source's tracks, so it has to fit in 32 bits.
std::vector<ovist_engine::transcode::mute::SelectedTrack> engine_tracks(const std::vector<SelectedTrack>& tracks) {
  std::vector<ovist_engine::transcode::mute::SelectedTrack> out;
  out.reserve(tracks.size());
  for (const auto& t : tracks)
    out.push_back({.mutes = t.mutes, .source_index = static_cast<std::uint32_t>(t.track), .gain = t.gain});
  return out;
}

// Shared ending of both exports: an engine error becomes the backend's JobError, and a success
// keeps only the path and byte count.
EngineCalls::FileResult file_result(ovist_engine::transcode::EngineResult<exports::ExportOutput> made) {
  if (!made) return std::unexpected(JobError::from_engine(std::move(made.error())));
  return EngineJobOutputs::File{made->path, made->bytes};
}

EngineCalls::FileResult export_clip(const std::filesystem::path& source, const std::vector<lib::MediaRange>& ranges,
                                    const jobs::ExportPreset& preset, const std::vector<SelectedTrack>& tracks,
                                    const std::filesystem::path& output, const ProgressReporter& progress,
                                    const CancelFlag& cancel, const EngineCalls::Files& files) {
  const auto mixes = engine_tracks(tracks);
  return file_result(exports::export_clip(source, ranges, preset, mixes, output, progress, cancel, files));
}

// Builds one engine piece per input in list order, each carrying its own file, range and track
// selection.
EngineCalls::FileResult export_sequence(const std::vector<SequenceInput>& inputs, const jobs::ExportPreset& preset,
                                        const std::filesystem::path& output, const ProgressReporter& progress,
                                        const CancelFlag& cancel, const EngineCalls::Files& files) {
  std::vector<exports::SequencePiece> pieces;
  pieces.reserve(inputs.size());
  for (const auto& input : inputs)
    pieces.push_back(exports::SequencePiece{input.file, input.range, engine_tracks(input.tracks)});
  return file_result(exports::export_sequence(pieces, preset, output, progress, cancel, files));
}

// The engine returns just the byte count here, so the path in the result is the one the caller
// asked for.
EngineCalls::FileResult thumbnail(const std::filesystem::path& source, MediaTime at, std::uint32_t max_width,
                                  const std::filesystem::path& output, const EngineCalls::Files& files) {
  auto made = ovist_engine::transcode::thumbnail::thumbnail(source, at, max_width, output, files.get());
  if (!made) return std::unexpected(JobError::from_engine(std::move(made.error())));
  return EngineJobOutputs::File{output, *made};
}

// Linear search by session id that skips null entries. The returned pointer shares ownership, so
// the index stays alive while the caller holds it.
std::shared_ptr<SegmentIndex> index_of(const std::vector<std::shared_ptr<SegmentIndex>>& indexes,
                                       const ovist_protocol::SessionId& session) {
  for (const auto& index : indexes)
    if (index && index->session_id() == session) return index;
  return nullptr;
}

// An entry without a clip id matches whatever clip is asked for. The first match wins, so such an
// entry hides those listed after it.
std::optional<std::filesystem::path> file_of(const JobInputs& inputs, const ovist_protocol::ClipId& clip) {
  for (const auto& entry : inputs.clip_files)
    if (!entry.clip || *entry.clip == clip) return entry.path;
  return std::nullopt;
}

DerivativeError io_error(std::filesystem::path path, IoError error) {
  return DerivativeError{DerivativeError::Io{std::move(path), std::move(error)}};
}

// The request's file seam, or the plain calls when it names none.
ovist_runtime::files::FileOps& files_of(const std::shared_ptr<ovist_runtime::files::FileOps>& files) {
  // Static because a reference to it is returned; a local object would be gone by the time the
  // caller used it.
  static ovist_runtime::files::PosixFileOps posix;
  return files ? *files : posix;
}

// Creates the folder with its parents, footage's, each new one's name synced into its parent;
// one that exists already is fine.
std::expected<void, DerivativeError> make_folder(ovist_runtime::files::FileOps& files,
                                                 const std::filesystem::path& folder) {
  // A bare file name has an empty parent path, which means the current folder, so there is nothing
  // to create.
  if (folder.empty()) return {};
  if (auto made =
          ovist_runtime::files::create_durable_directories(files, folder, ovist_runtime::files::kFootageFolderMode);
      !made)
    return std::unexpected(io_error(folder, std::move(made.error())));
  return {};
}

// Swaps whatever follows the last dot, or appends when there is no extension: with "jpg", both
// "shot.png" and "shot" become "shot.jpg".
std::filesystem::path with_extension(std::filesystem::path path, std::string_view extension) {
  path.replace_extension(extension);
  return path;
}

// The engine's derivative output in the backend's form.
DerivativeOutput backend_output(engine_deriv::DerivativeOutput output) {
  using E = engine_deriv::DerivativeOutput;
  // Takes the output by value so that paths and indexes can be moved out of whichever alternative
  // it holds.
  if (auto* strip = std::get_if<E::SegmentFilmstrip>(&output.value)) {
    std::optional<std::filesystem::path> path;
    // The engine marks a strip without a file by an empty path; the backend's type expresses that
    // as no path at all.
    if (!strip->path.empty()) path = std::move(strip->path);
    return DerivativeOutputs::SegmentFilmstrip{strip->level, std::move(strip->strip), std::move(path)};
  }
  if (auto* clip = std::get_if<E::ClipFilmstrip>(&output.value))
    return DerivativeOutputs::ClipFilmstrip{clip->level, std::move(clip->index_path), std::move(clip->index)};
  if (auto* peaks = std::get_if<E::Peaks>(&output.value)) {
    // One engine result can hold several peak files. Each becomes its own entry in the same order,
    // with the track number turned into text, so track 2 is named "2".
    DerivativeOutputs::Peaks out;
    for (auto& file : peaks->files)
      out.files.push_back(PeaksOutput{std::to_string(file.track), file.pixels_per_second, std::move(file.path),
                                      file.first_pixel, file.pixels, file.length});
    return out;
  }
  if (auto* thumb = std::get_if<E::Thumbnail>(&output.value))
    return DerivativeOutputs::Thumbnail{std::move(thumb->picked.path), thumb->picked.size, thumb->picked.at,
                                        thumb->picked.score};
  // The last alternative is taken without a test. An engine output kind added without a branch
  // above would make std::get throw here.
  auto& poster = std::get<E::Poster>(output.value).picked;
  return DerivativeOutputs::Poster{std::move(poster.path), poster.size, poster.at, poster.score};
}

// Common ending of the engine runs: maps the engine's error to a JobError or its output to the
// backend's form.
DerivResult finish(engine_deriv::DerivativeResult<engine_deriv::DerivativeOutput> made) {
  if (!made) return std::unexpected(engine_deriv::job_error(std::move(made.error())));
  return backend_output(std::move(*made));
}

DerivResult failed(DerivativeError error) { return std::unexpected(engine_deriv::job_error(std::move(error))); }

// The engine's view of a segment file; the file itself rides along until the operation ends.
engine_deriv::SegmentSource engine_source(std::shared_ptr<SegmentFile> file) {
  engine_deriv::SegmentSource source{.path = file->path,
                                     .start = file->segment.start,
                                     .duration = file->segment.duration,
                                     .size = file->segment.size.value,
                                     .seq = file->segment.seq,
                                     .keep_alive = {}};
  // Moved only after the fields above have been read through it. From here the source keeps the
  // SegmentFile alive, and with it the lease and any temporary copy.
  source.keep_alive = std::move(file);
  return source;
}

// Validates the spec, then the source, and only then starts the engine, so a bad spec fails before
// any folder is created. Clips are read straight from their file; a segment must first be leased
// and given a readable path by segment_source.
DerivResult filmstrip(const JobInputs& inputs, const jobs::JobSpecKinds::Filmstrip& job,
                      const ProgressReporter& progress, const CancelFlag& cancel) {
  if (auto valid = job.spec.validate(); !valid)
    return failed(DerivativeError{DerivativeError::InvalidSpec{std::move(valid.error())}});
  auto folder = check_derivative_source(inputs, job.source);
  if (!folder) return failed(std::move(folder.error()));
  if (const auto* clip = job.source.get<lib::ClipSource>()) {
    // The check above has already found this clip's file with the same lookup, so the empty
    // fallback is there only to give value_or a value.
    const auto media = file_of(inputs, clip->clip_id).value_or(std::filesystem::path{});
    return finish(engine_deriv::run::filmstrip(media, job.spec, *folder, progress, cancel, files_of(inputs.files)));
  }
  // A source that is not a clip is taken to be a segment, so the pointer is dereferenced without a
  // test.
  const auto& segment = *job.source.get<lib::SegmentSource>();
  auto file = segment_source(inputs.indexes, segment.session_id, segment.seq, *folder, inputs.files);
  if (!file) return failed(std::move(file.error()));
  return finish(engine_deriv::run::segment_strip(engine_source(std::move(*file)), job.spec, *folder, progress, cancel,
                                                 files_of(inputs.files)));
}

// Follows the same order as filmstrip: spec, source, then engine. A clip is passed with origin
// zero, a segment with its start in the session, so a segment starting at 40 is handed over with
// origin 40.
DerivResult peaks(const JobInputs& inputs, const jobs::JobSpecKinds::Peaks& job, const ProgressReporter& progress,
                  const CancelFlag& cancel) {
  if (auto valid = job.spec.validate(); !valid)
    return failed(DerivativeError{DerivativeError::InvalidSpec{std::move(valid.error())}});
  auto folder = check_derivative_source(inputs, job.source);
  if (!folder) return failed(std::move(folder.error()));
  auto& files = files_of(inputs.files);
  if (const auto* clip = job.source.get<lib::ClipSource>()) {
    const auto media = file_of(inputs, clip->clip_id).value_or(std::filesystem::path{});
    return finish(engine_deriv::run::peaks(media, MediaTime{0}, job.spec, *folder, false, progress, cancel, files));
  }
  const auto& segment = *job.source.get<lib::SegmentSource>();
  auto file = segment_source(inputs.indexes, segment.session_id, segment.seq, *folder, inputs.files);
  if (!file) return failed(std::move(file.error()));
  // Path and start are copied out because this engine call takes no SegmentSource to keep the file
  // alive. The local pointer must therefore hold the segment until the call returns.
  const auto path = (*file)->path;
  const MediaTime origin = (*file)->segment.start;
  auto made = engine_deriv::run::peaks(path, origin, job.spec, *folder, true, progress, cancel, files);
  // Drops the lease and any temporary copy as soon as the engine is done with the file, whether or
  // not it succeeded. Moving this above the engine call could take the file away while it is being
  // read.
  file->reset();
  return finish(std::move(made));
}

// Differs from the other derivatives in writing to the job's own output path rather than the
// derivatives folder. It does not run check_derivative_source, so an unknown clip reaches
// render_frame as an empty path and has to fail there.
DerivResult pick_thumbnail(const JobInputs& inputs, const jobs::JobSpecKinds::PickThumbnail& job,
                           const ProgressReporter& progress, const CancelFlag& cancel) {
  const auto media = file_of(inputs, job.clip_id).value_or(std::filesystem::path{});
  const auto output = with_extension(inputs.output, "jpg");
  auto& files = files_of(inputs.files);
  // The folder has to exist before rendering, since render_frame is given it as well as the final
  // write.
  if (auto made = make_folder(files, output.parent_path()); !made) return failed(std::move(made.error()));
  auto frame = engine_deriv::run::render_frame(media, job.pick, output.parent_path(), progress, cancel);
  if (!frame) return failed(std::move(frame.error()));
  // The picture is written under its final name only once the whole JPEG is in memory, so a failed
  // render leaves no output file.
  if (auto written = ovist_engine::cut::write_file_atomic(output, frame->jpeg, &files); !written)
    return failed(DerivativeError::from_io(std::move(written.error())));
  // Full progress is reported after the write has succeeded, not when the frame was found. The
  // reporter may be empty, hence the test.
  if (progress) progress(1.0F);
  return DerivativeOutputs::Thumbnail{output, frame->jpeg.size(), frame->at, frame->score};
}

// Posters come from session segments only. The id and sequence number are wrapped in a MediaSource
// so that the shared source check can be used, and the segment is then leased as for a filmstrip.
DerivResult pick_poster(const JobInputs& inputs, const jobs::JobSpecKinds::PickPoster& job,
                        const ProgressReporter& progress, const CancelFlag& cancel) {
  const lib::MediaSource source{lib::SegmentSource{job.session_id, job.seq}};
  auto folder = check_derivative_source(inputs, source);
  if (!folder) return failed(std::move(folder.error()));
  auto file = segment_source(inputs.indexes, job.session_id, job.seq, *folder, inputs.files);
  if (!file) return failed(std::move(file.error()));
  return finish(engine_deriv::run::poster(engine_source(std::move(*file)), job.pick, *folder, progress, cancel,
                                          files_of(inputs.files)));
}

}  // namespace

// Deletes the temporary copy, if one was made, and then gives up the lease. A failed delete is
// ignored because a destructor has no way to report it.
SegmentFile::~SegmentFile() {
  if (temp) (void)files_of(files).remove(*temp);
  lease.reset();
}

// Confirms that the source can be found and then makes sure the derivatives folder exists,
// returning that folder. For a segment only the session is checked here; whether the segment
// itself still exists is left to segment_source.
std::expected<std::filesystem::path, DerivativeError> check_derivative_source(const JobInputs& inputs,
                                                                             const lib::MediaSource& source) {
  if (const auto* clip = source.get<lib::ClipSource>()) {
    const auto file = file_of(inputs, clip->clip_id).value_or(std::filesystem::path{});
    // The error_code overload keeps the file test from throwing. A path that cannot be examined
    // counts as missing and is reported as ENOENT, as is a clip with no known file.
    std::error_code ec;
    if (file.empty() || !std::filesystem::is_regular_file(file, ec))
      return std::unexpected(io_error(file, IoError::from_errno(ENOENT)));
  } else {
    const auto& segment = *source.get<lib::SegmentSource>();
    if (!index_of(inputs.indexes, segment.session_id))
      return std::unexpected(DerivativeError{DerivativeError::SessionNotFound{segment.session_id}});
  }
  // Comes after the source check so that a job for a missing source does not leave an empty folder
  // behind.
  if (auto made = make_folder(files_of(inputs.files), inputs.derivatives_dir); !made)
    return std::unexpected(std::move(made.error()));
  return inputs.derivatives_dir;
}

// Finds the segment in the index, leases its time range, and gives it a path that can be opened.
// If the store keeps it as a regular file, that file is used in place; otherwise its bytes are
// copied into the folder. The result owns both the lease and the copy, so it must be held until
// the last read.
std::expected<std::shared_ptr<SegmentFile>, DerivativeError> segment_source(
    const std::vector<std::shared_ptr<SegmentIndex>>& indexes, const ovist_protocol::SessionId& session,
    ovist_protocol::SegmentSeq seq, const std::filesystem::path& folder,
    std::shared_ptr<ovist_runtime::files::FileOps> files) {
  auto index = index_of(indexes, session);
  if (!index) return std::unexpected(DerivativeError{DerivativeError::SessionNotFound{session}});
  // One error for a segment that is not listed, has no store behind it or has no size there; to
  // the caller all three mean that the footage cannot be had.
  const auto gone = [&] { return DerivativeError{DerivativeError::SegmentGone{session, seq}}; };
  std::optional<lib::SegmentInfo> found;
  for (auto& segment : index->list()) {
    if (segment.seq == seq) {
      found = std::move(segment);
      break;
    }
  }
  if (!found) return std::unexpected(gone());
  auto file = std::make_shared<SegmentFile>();
  file->segment = *found;
  file->files = files;
  // Dropping `file` on any failure below releases the lease.
  file->lease.emplace(index->lease(found->start, MediaTime{found->start.value + found->duration.value}));
  // The lease is taken before the store is asked, so the checks and reads below run with it held.
  // It covers the segment's whole span: start 40 and duration 10 lease 40 to 50.
  const auto& store = index->store();
  if (!store) return std::unexpected(gone());
  const ovist_engine::SegmentKey key{session, seq};
  auto size = store->size(key);
  if (!size) return std::unexpected(gone());
  const auto path = store->path(key);
  std::error_code ec;
  // With the file used in place, temp stays empty, and the destructor then deletes nothing from
  // the store.
  if (!path.empty() && std::filesystem::is_regular_file(path, ec)) {
    file->path = path;
    return file;
  }
  // Reads the whole segment into memory at once, from offset 0 to its full size, so the memory
  // needed grows with the segment.
  auto bytes = store->read_range(key, 0, *size);
  if (!bytes) return std::unexpected(DerivativeError{DerivativeError::Store{std::move(bytes.error())}});
  // The number is padded to eight digits, so sequence 42 gives ".segment-00000042.mp4". The
  // leading dot keeps the copy out of ordinary listings.
  const auto copy = folder / fmt::format(".segment-{:08}.mp4", seq.value);
  if (auto written = ovist_engine::cut::write_file_atomic(copy, *bytes, &files_of(files)); !written)
    return std::unexpected(DerivativeError::from_io(std::move(written.error())));
  file->path = copy;
  // Marks the file as ours to delete. It is set only for the copy and only after the write
  // succeeded; setting it for a path inside the store would delete footage.
  file->temp = copy;
  return file;
}

// Picks the builder by the kind the spec holds. A kind not handled here comes back as Unsupported
// with the spec's tag, so a new derivative needs a branch in this chain.
std::expected<DerivativeOutput, JobError> run_derivative(const JobInputs& inputs, const jobs::JobSpec& spec,
                                                         const ProgressReporter& progress, const CancelFlag& cancel) {
  if (const auto* strip = spec.get<jobs::JobSpecKinds::Filmstrip>()) return filmstrip(inputs, *strip, progress, cancel);
  if (const auto* p = spec.get<jobs::JobSpecKinds::Peaks>()) return peaks(inputs, *p, progress, cancel);
  if (const auto* pick = spec.get<jobs::JobSpecKinds::PickThumbnail>())
    return pick_thumbnail(inputs, *pick, progress, cancel);
  if (const auto* poster = spec.get<jobs::JobSpecKinds::PickPoster>())
    return pick_poster(inputs, *poster, progress, cancel);
  return std::unexpected(JobError{JobError::Unsupported{std::string(spec.tag())}});
}

// The table is built once, on first use, and lives until the program ends, so callers may keep the
// reference. The runner tests its entries for emptiness before calling them.
const EngineCalls& engine_calls() {
  static const EngineCalls calls{.export_clip = export_clip,
                                 .export_sequence = export_sequence,
                                 .thumbnail = thumbnail,
                                 .derivative = run_derivative};
  return calls;
}

}  // namespace ovist_recorder::media::gst
