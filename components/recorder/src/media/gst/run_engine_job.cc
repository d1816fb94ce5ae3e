// The media job runner: lookups over the resolved inputs, the cut, the export sequence's piece
// cuts, and the hand-over of encoding work to the engine's builders.
#include "recorder/media/gst/run_engine_job.h"

#include <fmt/format.h>

#include <system_error>

#include "engine/cut.h"
#include "recorder/hashing_file_ops.h"

namespace ovist_recorder::media::gst {
namespace {

namespace jobs = ovist_protocol::jobs;
namespace lib = ovist_protocol::library;
using ovist_engine::index::SegmentIndex;
using ovist_protocol::MediaTime;
using Result = std::expected<EngineJobOutput, JobError>;

JobError unsupported(std::string kind) { return JobError{JobError::Unsupported{std::move(kind)}}; }

// Null when no index belongs to the session; callers turn that into SessionNotFound.
std::shared_ptr<SegmentIndex> index_of(const JobInputs& inputs, const ovist_protocol::SessionId& session) {
  for (const auto& index : inputs.indexes)
    if (index && index->session_id() == session) return index;
  return nullptr;
}

// An entry without a clip id matches any clip, and the first match wins. An unknown clip gives an
// empty path rather than an error, so the callee has to cope with one.
std::filesystem::path file_of(const JobInputs& inputs, const ovist_protocol::ClipId& clip) {
  for (const auto& entry : inputs.clip_files)
    if (!entry.clip || *entry.clip == clip) return entry.path;
  return {};
}

std::vector<ovist_protocol::AudioTrackId> clip_tracks_of(const JobInputs& inputs, const ovist_protocol::ClipId& clip) {
  for (const auto& entry : inputs.clip_tracks)
    if (!entry.clip || *entry.clip == clip) return entry.tracks;
  return {};
}

// Unlike the clip lookups, this needs an exact session match. An unknown session gives an empty
// list, and select_tracks then selects nothing.
std::vector<ovist_protocol::AudioTrackId> session_tracks_of(const JobInputs& inputs,
                                                            const ovist_protocol::SessionId& session) {
  for (const auto& entry : inputs.session_tracks)
    if (entry.session == session) return entry.tracks;
  return {};
}

// Replaces only the part after the last dot, so "take.v2" with "mp4" becomes "take.mp4".
std::filesystem::path with_extension(std::filesystem::path path, std::string_view extension) {
  path.replace_extension(extension);
  return path;
}

// A GIF preset is the one exception; other presets are written as MP4.
std::string_view export_extension(const jobs::ExportPreset& preset) {
  return preset.is<jobs::ExportPresetKinds::Gif>() ? "gif" : "mp4";
}

// Deletes every file it names when it goes, whatever ended the job, through the job's file seam.
struct TempFiles {
  // Holds a borrowed pointer, so the job's file seam must outlive this object. Copying is deleted
  // because two copies would each remove the same files.
  explicit TempFiles(ovist_runtime::files::FileOps* files) : ops(files) {}
  TempFiles(const TempFiles&) = delete;
  TempFiles& operator=(const TempFiles&) = delete;
  ~TempFiles() { ovist_engine::media::remove_temp_files(paths, ops); }
  ovist_runtime::files::FileOps* ops;
  std::vector<std::filesystem::path> paths;
};

// Cuts a range out of a session into the clip's file. The session's index supplies the segments
// that cover the range, and an error from that lookup is returned as Availability before the
// output is touched.
Result run_cut(const JobInputs& inputs, const jobs::JobSpecKinds::Cut& spec, const ProgressReporter& progress,
               const CancelFlag& cancel) {
  auto index = index_of(inputs, spec.session_id);
  if (!index) return std::unexpected(JobError{JobError::SessionNotFound{spec.session_id}});
  auto covering = index->covering(spec.range.start, spec.range.end);
  if (!covering) return std::unexpected(JobError{JobError::Availability{std::move(covering.error())}});
  const auto file = file_of(inputs, spec.clip_id);
  if (auto prepared = ovist_engine::media::prepare_output(file, inputs.files.get()); !prepared)
    return std::unexpected(std::move(prepared.error()));
  // The covering's lease lives until the cut has ended. The file is written through the job's
  // seam and hashed while it is written; the digest goes back with the clip.
  const auto hashing = std::make_shared<checksum::HashingFileOps>(inputs.files);
  auto cut = ovist_engine::cut::cut(index->store(), covering->segments, spec.range.start, spec.range.end,
                                    spec.precision, file, progress, cancel, ovist_engine::cut::WriteOptions{hashing});
  if (!cut) return std::unexpected(JobError::from_cut(std::move(cut.error())));
  // The digest is asked for under the path the cut reports, and only after the cut has succeeded.
  // The range is also the cut's own, which can differ from the one requested.
  return EngineJobOutputs::Clip{cut->path, lib::MediaRange{cut->start, cut->end}, cut->size,
                                hashing->take_digest_of(cut->path)};
}

// Prepares the output, picks the tracks, and leaves the encoding to the engine table.
Result run_export(const JobInputs& inputs, const jobs::JobSpecKinds::Export& spec, const ProgressReporter& progress,
                  const CancelFlag& cancel, const EngineCalls& engine) {
  const auto source = file_of(inputs, spec.clip_id);
  const auto output = with_extension(inputs.output, export_extension(spec.preset));
  if (auto prepared = ovist_engine::media::prepare_output(output, inputs.files.get()); !prepared)
    return std::unexpected(std::move(prepared.error()));
  // Without audio settings the mix list is empty, and so is the selection: tracks are exported
  // only when a mix names them.
  const auto tracks = select_tracks(clip_tracks_of(inputs, spec.clip_id), spec.audio.value_or(std::vector<lib::AudioTrackMix>{}));
  if (!engine.export_clip) return std::unexpected(unsupported("export"));
  auto made = engine.export_clip(source, spec.ranges, spec.preset, tracks, output, progress, cancel, inputs.files);
  if (!made) return std::unexpected(std::move(made.error()));
  return *made;
}

// Takes neither progress nor cancel, so once started it runs to its end.
Result run_thumbnail(const JobInputs& inputs, const jobs::JobSpecKinds::Thumbnail& spec, const EngineCalls& engine) {
  const auto source = file_of(inputs, spec.clip_id);
  const auto output = with_extension(inputs.output, "jpg");
  if (auto prepared = ovist_engine::media::prepare_output(output, inputs.files.get()); !prepared)
    return std::unexpected(std::move(prepared.error()));
  if (!engine.thumbnail) return std::unexpected(unsupported("thumbnail"));
  // The fixed 640 is passed as the width limit of the picture; the job spec has no say in it.
  auto made = engine.thumbnail(source, spec.at, 640, output, inputs.files);
  if (!made) return std::unexpected(std::move(made.error()));
  return *made;
}

// A session piece cut from its keyframe into `file`, as an input that starts where it was asked.
std::expected<SequenceInput, JobError> cut_piece(const JobInputs& inputs, const jobs::ExportPieceKinds::Session& piece,
                                                 const std::filesystem::path& file, const CancelFlag& cancel) {
  auto index = index_of(inputs, piece.session_id);
  if (!index) return std::unexpected(JobError{JobError::SessionNotFound{piece.session_id}});
  auto covering = index->covering(piece.range.start, piece.range.end);
  if (!covering) return std::unexpected(JobError{JobError::Availability{std::move(covering.error())}});
  // Progress of the single piece cuts is swallowed, so the caller sees only what the export itself
  // reports.
  const ProgressReporter ignore = [](float) {};
  auto cut = ovist_engine::cut::cut(index->store(), covering->segments, piece.range.start, piece.range.end,
                                    jobs::CutPrecision::keyframe, file, ignore, cancel,
                                    ovist_engine::cut::WriteOptions{inputs.files});
  if (!cut) return std::unexpected(JobError::from_cut(std::move(cut.error())));
  // A keyframe cut can begin before the requested start, and times in the new file count from
  // where it really began. With a request of 125 to 200 and a cut from 100, s is 100 and the
  // piece's range becomes 25 to 100.
  const MediaTime s = cut->start;
  auto tracks = select_tracks(session_tracks_of(inputs, piece.session_id),
                              piece.audio.value_or(std::vector<lib::AudioTrackMix>{}));
  for (auto& track : tracks) {
    std::vector<lib::MediaRange> shifted;
    for (const auto& mute : track.mutes) {
      // Mutes arrive in session time and need the same shift as the range, or they would silence
      // the wrong part. With s at 100, a mute of 130 to 140 becomes 30 to 40.
      const lib::MediaRange moved{MediaTime{mute.start.value - s.value}, MediaTime{mute.end.value - s.value}};
      // Shifting keeps the length, so this drops only mutes that were empty or reversed to begin
      // with. Bounds are not clamped: a mute of 90 to 110 with s at 100 is passed on as -10 to 10.
      if (moved.start.value < moved.end.value) shifted.push_back(moved);
    }
    track.mutes = std::move(shifted);
  }
  return SequenceInput{lib::MediaRange{MediaTime{piece.range.start.value - s.value},
                                       MediaTime{piece.range.end.value - s.value}},
                       file, std::move(tracks)};
}

// Turns each piece into a plain file with a range and tracks, then exports them as one. Session
// pieces are first cut into temporary files, while clip pieces use their existing file. The first
// piece that fails ends the job.
Result run_sequence(const JobInputs& inputs, const jobs::JobSpecKinds::ExportSequence& spec,
                    const ProgressReporter& progress, const CancelFlag& cancel, const EngineCalls& engine) {
  const auto output = with_extension(inputs.output, export_extension(spec.preset));
  if (auto prepared = ovist_engine::media::prepare_output(output, inputs.files.get()); !prepared)
    return std::unexpected(std::move(prepared.error()));
  // Declared before the loop so that it outlives the export call, which reads these files, and
  // still cleans up on each early return.
  TempFiles temp(inputs.files.get());
  std::vector<SequenceInput> sequence;
  for (std::size_t i = 0; i < spec.pieces.size(); ++i) {
    if (const auto* session = spec.pieces[i].get<jobs::ExportPieceKinds::Session>()) {
      // The number is the piece's place in the whole list, clips included, so names cannot collide
      // within a job: for output "out.mp4", piece 2 is cut to "out.piece2.mp4" in the same folder.
      const auto file = output.parent_path() / fmt::format("{}.piece{}.mp4", output.stem().string(), i);
      // Recorded before the cut starts, so a file left half written by a failed or cancelled cut
      // is removed too.
      temp.paths.push_back(file);
      auto input = cut_piece(inputs, *session, file, cancel);
      if (!input) return std::unexpected(std::move(input.error()));
      sequence.push_back(std::move(*input));
    } else {
      // Clip ranges already count from the start of the clip's own file, so they are passed on
      // without a shift.
      const auto& clip = *spec.pieces[i].get<jobs::ExportPieceKinds::Clip>();
      sequence.push_back(SequenceInput{clip.range, file_of(inputs, clip.clip_id),
                                       select_tracks(clip_tracks_of(inputs, clip.clip_id),
                                                     clip.audio.value_or(std::vector<lib::AudioTrackMix>{}))});
    }
  }
  if (!engine.export_sequence) return std::unexpected(unsupported("export sequence"));
  auto made = engine.export_sequence(sequence, spec.preset, output, progress, cancel, inputs.files);
  if (!made) return std::unexpected(std::move(made.error()));
  return *made;
}

// Passes the whole spec through, since the engine entry picks the builder itself. The kind is used
// only to name the job when the table has no derivative entry.
Result run_derivative(const JobInputs& inputs, const jobs::JobSpec& spec, const ProgressReporter& progress,
                      const CancelFlag& cancel, const EngineCalls& engine, std::string kind) {
  if (!engine.derivative) return std::unexpected(unsupported(std::move(kind)));
  auto made = engine.derivative(inputs, spec, progress, cancel);
  if (!made) return std::unexpected(std::move(made.error()));
  return std::move(*made);
}

}  // namespace

// Matches mixes to a source's tracks and records each track's position, which is what the engine
// selects by. The result follows the order of the mixes: tracks a, b, c with mixes for c and a
// give positions 2 and 0. A mix for an unknown track is silently skipped, and two mixes for one
// track give two entries.
std::vector<SelectedTrack> select_tracks(const std::vector<ovist_protocol::AudioTrackId>& tracks,
                                         const std::vector<lib::AudioTrackMix>& mixes) {
  std::vector<SelectedTrack> out;
  for (const auto& mix : mixes) {
    for (std::size_t i = 0; i < tracks.size(); ++i) {
      if (tracks[i] == mix.track_id) {
        out.push_back(SelectedTrack{i, mix.gain, mix.mutes});
        // Takes the first track with this id, so a repeated id in the track list does not add the
        // mix twice.
        break;
      }
    }
  }
  return out;
}

// Entry point of the runner. It tries the kinds one by one, and the matching helper either does
// the work here, as for a cut, or hands it to the engine table.
std::expected<EngineJobOutput, JobError> run_engine_job(const JobInputs& inputs, const jobs::JobSpec& spec,
                                                        const ProgressReporter& progress, const CancelFlag& cancel,
                                                        const EngineCalls& engine) {
  // The spec itself may declare that it is not supported. This is asked first, so such a job ends
  // before any folder or file is made.
  if (const auto phrase = spec.unsupported_phrase(); !phrase.empty())
    return std::unexpected(unsupported(std::string(phrase)));
  if (const auto* cut = spec.get<jobs::JobSpecKinds::Cut>()) return run_cut(inputs, *cut, progress, cancel);
  if (const auto* ex = spec.get<jobs::JobSpecKinds::Export>()) return run_export(inputs, *ex, progress, cancel, engine);
  if (const auto* seq = spec.get<jobs::JobSpecKinds::ExportSequence>())
    return run_sequence(inputs, *seq, progress, cancel, engine);
  if (const auto* thumb = spec.get<jobs::JobSpecKinds::Thumbnail>()) return run_thumbnail(inputs, *thumb, engine);
  if (spec.is<jobs::JobSpecKinds::Filmstrip>()) return run_derivative(inputs, spec, progress, cancel, engine, "filmstrip");
  if (spec.is<jobs::JobSpecKinds::Peaks>()) return run_derivative(inputs, spec, progress, cancel, engine, "peaks");
  if (spec.is<jobs::JobSpecKinds::PickThumbnail>())
    return run_derivative(inputs, spec, progress, cancel, engine, "thumbnail picking");
  // Reached by whatever was not matched above, so a new job kind without its own branch would
  // arrive here and be named a poster if the table has no derivative entry.
  return run_derivative(inputs, spec, progress, cancel, engine, "poster");
}

}  // namespace ovist_recorder::media::gst
