// The simulated job runner over placeholder files.
#include "recorder/media/simulated/jobs.h"

#include <fmt/format.h>

#include <algorithm>

#include "engine/index.h"
#include "engine/media/job_error.h"
#include "engine/pieces.h"
#include "protocol/json.h"
#include "recorder/media/simulated/derivatives.h"
#include "recorder/media/simulated/files.h"
#include "recorder/media/simulated/pictures.h"

namespace ovist_recorder::media::simulated {
namespace {

namespace jobs = ovist_protocol::jobs;
using ovist_protocol::MediaTime;
using ovist_protocol::library::MediaRange;
using ovist_runtime::Task;
using Result = MediaResult<JobOutput>;

// Runs media jobs by joining and copying bytes rather than encoding. run_job hands the job to
// start_job, which picks one coroutine by the variant's type, and the coroutines do their blocking
// file work on the given pool through on_pool. Cuts and exports share one path: create_part, then
// append_file for each source, then commit, with discard awaited on failure before the error is
// returned. Pieces are byte slices of the source, written one by one.
constexpr std::string_view kNeedsLocalStore = "simulated capture needs a local segment store";

// Work items below are named locals: GCC 12 destroys temporaries inside a co_await expression twice.
std::string task_failed(const std::string&) { return std::string(kBackgroundTaskFailed); }
// For pool closures whose own error type is MediaError, so that a failed task yields the same
// type; task_failed serves the closures that fail with a string.
MediaError pipeline_failed(const std::string& text) { return MediaError::pipeline(text); }

MediaError availability_error(ovist_engine::index::Availability a) {
  ovist_engine::media::JobError error{ovist_engine::media::JobError::Availability{std::move(a)}};
  return MediaError::job(error.display());
}

// Any preset but Gif gets mp4. Only the name depends on this, since exports copy bytes unaltered.
std::string_view export_extension(const jobs::ExportPreset& preset) {
  return preset.is<jobs::ExportPresetKinds::Gif>() ? "gif" : "mp4";
}

// An unset reporter is skipped. A total of zero counts as finished, which avoids a division by
// zero; 1 of 4 reports 0.25.
void report(const ProgressReporter& progress, std::size_t done, std::size_t total) {
  if (!progress) return;
  const float fraction = total == 0 ? 1.0F : static_cast<float>(done) / static_cast<float>(total);
  progress(std::min(fraction, 1.0F));
}

using SharedPart = std::shared_ptr<PartFile>;
using SharedFiles = std::shared_ptr<ovist_runtime::files::FileOps>;

// The part is put in a shared_ptr because the later append, commit and discard closures each hold
// it while they run on the pool. If the open fails there is no part, so callers return without a
// discard.
Task<MediaResult<SharedPart>> create_part(ovist_runtime::BlockingPool* pool, std::filesystem::path path,
                                          mode_t mode = ovist_runtime::files::kFootageFileMode) {
  auto create = [path, mode]() -> std::expected<SharedPart, std::string> {
    auto part = PartFile::create(path, mode);
    if (!part) return std::unexpected(std::move(part.error()));
    return std::make_shared<PartFile>(std::move(*part));
  };
  auto made = co_await on_pool(pool, std::move(create), task_failed);
  if (!made) co_return std::unexpected(MediaError::io(made.error()));
  co_return std::move(*made);
}

// Appends the whole file at `source` to the part file.
Task<MediaResult<void>> append_file(ovist_runtime::BlockingPool* pool, SharedPart part, std::filesystem::path source) {
  auto append = [part, source]() -> FileResult {
    // The source is held in memory whole, so read_whole's limit of 1 GiB applies to each file
    // joined.
    auto bytes = read_whole(source);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    return part->append(*bytes);
  };
  auto appended = co_await on_pool(pool, std::move(append), task_failed);
  if (!appended) co_return std::unexpected(MediaError::io(appended.error()));
  co_return MediaResult<void>{};
}

// Flushing and renaming block, so they run on the pool. A failure leaves the cleanup to the
// caller, which awaits discard.
Task<MediaResult<void>> commit(ovist_runtime::BlockingPool* pool, SharedPart part) {
  auto rename = [part] { return part->commit(); };
  auto done = co_await on_pool(pool, std::move(rename), task_failed);
  if (!done) co_return std::unexpected(MediaError::io(done.error()));
  co_return MediaResult<void>{};
}

// Removes the unfinished part file on the pool before the job answers. Not left to the last
// owner: a pool task that appended to it may still hold it for a moment after its result.
Task<void> discard(ovist_runtime::BlockingPool* pool, SharedPart part) {
  auto drop = [part = std::move(part)]() -> FileResult {
    part->discard();
    return {};
  };
  // The outcome is ignored: the job already has the error it will report.
  auto dropped = co_await on_pool(pool, std::move(drop), task_failed);
  (void)dropped;
}

// The local files of the given segments, in order.
MediaResult<std::vector<std::filesystem::path>> segment_paths(const ovist_engine::index::SegmentIndex& index,
                                                               const std::vector<ovist_protocol::library::SegmentInfo>& segments) {
  std::vector<std::filesystem::path> paths;
  for (const auto& segment : segments) {
    std::filesystem::path path;
    if (index.store()) path = index.store()->path(ovist_engine::SegmentKey{segment.session_id, segment.seq});
    // The path stays empty without a store or when the store gives none. One such segment fails
    // the whole lookup, so callers do not get a partial list.
    if (path.empty()) return std::unexpected(MediaError::io(kNeedsLocalStore));
    paths.push_back(std::move(path));
  }
  return paths;
}

// Joins `files` into the part file, reporting progress after each when `each` is set.
Task<MediaResult<void>> join_files(ovist_runtime::BlockingPool* pool, SharedPart part,
                                   std::vector<std::filesystem::path> files, const ProgressReporter* each) {
  for (std::size_t i = 0; i < files.size(); ++i) {
    // Awaited one at a time, so the bytes land in list order. An empty list succeeds without
    // touching the part or reporting progress.
    auto appended = co_await append_file(pool, part, files[i]);
    if (!appended) co_return appended;
    if (each) report(*each, i + 1, files.size());
  }
  co_return MediaResult<void>{};
}

// Joins every covering segment whole, so the file can hold more than the requested range; the
// precision affects only the range that is reported.
Task<Result> cut_from_segments(MediaJobs::CutFromSegments job, ProgressReporter progress,
                               ovist_runtime::BlockingPool* pool) {
  if (!job.index) co_return std::unexpected(MediaError::invalid_input("cut needs at least one segment"));
  auto covering = job.index->covering(job.range.start, job.range.end);
  if (!covering) co_return std::unexpected(availability_error(std::move(covering.error())));
  if (covering->segments.empty()) co_return std::unexpected(MediaError::invalid_input("cut needs at least one segment"));
  // For a range of 5 to 9 whose first covering segment starts at 4, keyframe precision reports 4
  // as the start and any other precision reports 5. The end is reported as requested.
  const MediaTime start =
      job.precision == jobs::CutPrecision::keyframe ? covering->segments.front().start : job.range.start;
  auto paths = segment_paths(*job.index, covering->segments);
  if (!paths) co_return std::unexpected(std::move(paths.error()));

  const auto out = with_extension(job.output, "sim");
  auto part = co_await create_part(pool, out);
  if (!part) co_return std::unexpected(std::move(part.error()));
  // The progress pointer refers to this coroutine's own parameter, which stays alive while
  // join_files is awaited.
  auto joined = co_await join_files(pool, *part, std::move(*paths), &progress);
  if (joined) joined = co_await commit(pool, *part);
  // Read while the part is still held here, since the failure branch moves it into discard.
  const std::uint64_t size = (*part)->size();
  if (!joined) {
    co_await discard(pool, std::move(*part));
    co_return std::unexpected(std::move(joined.error()));
  }
  co_return JobOutput(JobOutputs::Cut{out, MediaRange{start, job.range.end}, size});
}

// Copies `source` whole to `out` through a part file.
Task<MediaResult<std::uint64_t>> copy_file(ovist_runtime::BlockingPool* pool, std::filesystem::path source,
                                           std::filesystem::path out,
                                           mode_t mode = ovist_runtime::files::kFootageFileMode) {
  auto part = co_await create_part(pool, out, mode);
  if (!part) co_return std::unexpected(std::move(part.error()));
  auto copied = co_await append_file(pool, *part, source);
  // A failed append skips the commit, so whatever stood at the final name is left as it was.
  if (copied) copied = co_await commit(pool, *part);
  const std::uint64_t size = (*part)->size();
  if (!copied) {
    co_await discard(pool, std::move(*part));
    co_return std::unexpected(std::move(copied.error()));
  }
  co_return size;
}

// The source is copied whole; the requested range is passed through to the result and does not
// select bytes.
Task<Result> cut_from_file(MediaJobs::CutFromFile job, ProgressReporter progress, ovist_runtime::BlockingPool* pool) {
  const auto out = with_extension(job.output, "sim");
  auto size = co_await copy_file(pool, job.source, out);
  if (!size) co_return std::unexpected(std::move(size.error()));
  report(progress, 1, 1);
  co_return JobOutput(JobOutputs::Cut{out, job.range, *size});
}

Task<Result> make_export(MediaJobs::MakeExport job, ProgressReporter progress, ovist_runtime::BlockingPool* pool) {
  const auto out = with_extension(job.output, export_extension(job.spec.preset));
  // Exports are created with kSharedFileMode, where cuts keep the default kFootageFileMode.
  auto size = co_await copy_file(pool, job.source, out, ovist_runtime::files::kSharedFileMode);
  if (!size) co_return std::unexpected(std::move(size.error()));
  report(progress, 1, 1);
  co_return JobOutput(JobOutputs::Export{out, *size});
}

// Appends all pieces to one part in list order and commits once at the end. `joined` starts as a
// success and carries the first failure, which ends the loop, skips the commit and leads to
// discard.
Task<Result> make_export_sequence(MediaJobs::MakeExportSequence job, ProgressReporter progress,
                                  ovist_runtime::BlockingPool* pool) {
  const auto out = with_extension(job.output, export_extension(job.preset));
  auto part = co_await create_part(pool, out, ovist_runtime::files::kSharedFileMode);
  if (!part) co_return std::unexpected(std::move(part.error()));
  MediaResult<void> joined;
  for (std::size_t i = 0; i < job.pieces.size() && joined; ++i) {
    std::vector<std::filesystem::path> files;
    // A session piece expands to the files of its covering segments, while a file piece is a
    // single path; both then go through join_files.
    if (const auto* session = std::get_if<ResolvedPiece::Session>(&job.pieces[i].value)) {
      if (!session->index) {
        joined = std::unexpected(MediaError::io(kNeedsLocalStore));
        break;
      }
      // The lease ends as soon as the paths are known.
      auto covering = session->index->covering(session->start, session->end);
      if (!covering) {
        joined = std::unexpected(availability_error(std::move(covering.error())));
        break;
      }
      auto paths = segment_paths(*session->index, covering->segments);
      if (!paths) {
        joined = std::unexpected(std::move(paths.error()));
        break;
      }
      files = std::move(*paths);
    } else {
      files.push_back(std::get<ResolvedPiece::File>(job.pieces[i].value).path);
    }
    // The null pointer turns off progress per file. It is counted per piece instead, so finishing
    // the second of 4 pieces reports 0.5 however many segments it had.
    joined = co_await join_files(pool, *part, std::move(files), nullptr);
    if (joined) report(progress, i + 1, job.pieces.size());
  }
  if (joined) joined = co_await commit(pool, *part);
  const std::uint64_t size = (*part)->size();
  if (!joined) {
    co_await discard(pool, std::move(*part));
    co_return std::unexpected(std::move(joined.error()));
  }
  co_return JobOutput(JobOutputs::Export{out, size});
}

// The closure keeps `files` as a shared_ptr, so the raw pointer given to thumbnail stays valid for
// the whole pool task, and a null one is passed on as null.
Task<Result> make_thumbnail(MediaJobs::MakeThumbnail job, ovist_runtime::BlockingPool* pool, SharedFiles files) {
  auto draw = [job, files] { return thumbnail(job.source, job.at, job.output, files.get()); };
  auto made = co_await on_pool(pool, std::move(draw), pipeline_failed);
  co_return made;
}

// Holds `files` in the closure for the same reason as make_thumbnail. Neither job takes a progress
// reporter.
Task<Result> make_derivative(MediaJobs::MakeDerivative job, ovist_runtime::BlockingPool* pool, SharedFiles files) {
  auto write = [job, files] { return write_media(job.output, job.source, job.spec, files.get()); };
  auto made = co_await on_pool(pool, std::move(write), pipeline_failed);
  co_return made;
}

struct PieceBytes {
  std::filesystem::path path;
  std::string bytes;
};

// Splits the source's bytes in proportion to time. With a first length of 4, later lengths of 3, a
// range of 0 to 10 and 100 bytes, the pieces cover 0 to 4, 4 to 7 and 7 to 10 and take bytes 0 to
// 40, 40 to 70 and 70 to 100. An end at or before the start yields no pieces, though the source is
// still read and the folder made.
Task<Result> make_pieces(MediaJobs::MakePieces job, ovist_runtime::BlockingPool* pool) {
  // With a length of zero piece_start would not advance, and the loop below would not end.
  if (job.first_length.value <= 0 || job.later_length.value <= 0)
    co_return std::unexpected(MediaError::invalid_input("piece lengths must be positive"));
  auto read = [path = job.source] { return read_whole(path); };
  auto source = co_await on_pool(pool, std::move(read), task_failed);
  if (!source) co_return std::unexpected(MediaError::io(source.error()));
  auto make_folder = [dir = job.output] { return ensure_folder(dir); };
  auto folder = co_await on_pool(pool, std::move(make_folder), task_failed);
  if (!folder) co_return std::unexpected(MediaError::io(folder.error()));

  // A time offset multiplied by a byte count can exceed 64 bits, so the product is taken in 128.
  __extension__ using Wide = __int128;
  const auto length = static_cast<Wide>(source->size());
  const std::int64_t range_start = job.start.value;
  // At least 1, so that offset does not divide by zero on an empty range.
  const std::int64_t span = job.end.value - range_start < 2 ? 1 : job.end.value - range_start;
  const auto offset = [&](std::int64_t t) {
    const Wide at = static_cast<Wide>(t - range_start) * length / span;
    // Clamped to the source's size, because substr throws when its start lies past the end.
    return static_cast<std::size_t>(std::clamp<Wide>(at, 0, length));
  };
  JobOutputs::Pieces pieces;
  std::int64_t piece_start = range_start;
  for (std::size_t index = 0; piece_start < job.end.value; ++index) {
    const std::int64_t len = index == 0 ? job.first_length.value : job.later_length.value;
    // The length is compared with the time left before it is added, so a huge length cannot
    // overflow the sum. The last piece is cut short at the range's end.
    const std::int64_t piece_end =
        len > job.end.value - piece_start ? job.end.value : piece_start + len;
    const auto from = offset(piece_start);
    // Keeps the unsigned difference taken for substr from wrapping below zero.
    const auto to = std::max(from, offset(piece_end));
    const auto path = with_extension(ovist_engine::cut::piece_path(job.output, index), "sim");
    std::string bytes = source->substr(from, to - from);
    // Taken before the bytes are moved into the closure.
    const std::uint64_t size = bytes.size();
    auto write = [path, bytes = std::move(bytes)] { return write_whole(path, bytes); };
    auto written = co_await on_pool(pool, std::move(write), task_failed);
    if (!written) co_return std::unexpected(MediaError::io(written.error()));
    pieces.pieces.push_back(JobOutputs::Piece{path, MediaRange{MediaTime{piece_start}, MediaTime{piece_end}}, size});
    // The next piece starts exactly where this one ended, so both use the same byte offset and no
    // byte is lost or repeated between them.
    piece_start = piece_end;
  }
  co_return JobOutput(std::move(pieces));
}

}  // namespace

// The visitor needs an overload for every alternative of MediaJob, so a new job kind does not
// compile until it has one here. Times are printed as raw values; a sequence of two pieces reads
// as "MakeExportSequence 2 pieces -> out.mp4".
std::string job_summary(const MediaJob& job) {
  struct Summary {
    std::string operator()(const MediaJobs::CutFromSegments& j) const {
      return fmt::format("CutFromSegments [{}, {}] -> {}", j.range.start.value, j.range.end.value, j.output.string());
    }
    std::string operator()(const MediaJobs::CutFromFile& j) const {
      return fmt::format("CutFromFile {} [{}, {}] -> {}", j.source.string(), j.range.start.value, j.range.end.value,
                         j.output.string());
    }
    std::string operator()(const MediaJobs::MakeThumbnail& j) const {
      return fmt::format("MakeThumbnail {} at {} -> {}", j.source.string(), j.at.value, j.output.string());
    }
    std::string operator()(const MediaJobs::MakeExport& j) const {
      return fmt::format("MakeExport {} -> {}", j.source.string(), j.output.string());
    }
    std::string operator()(const MediaJobs::MakeExportSequence& j) const {
      return fmt::format("MakeExportSequence {} pieces -> {}", j.pieces.size(), j.output.string());
    }
    std::string operator()(const MediaJobs::MakeDerivative& j) const {
      return fmt::format("MakeDerivative {} -> {}", ovist_protocol::json::to_json(j.spec), j.output.string());
    }
    std::string operator()(const MediaJobs::MakePieces& j) const {
      return fmt::format("MakePieces {} [{}, {}] -> {}", j.source.string(), j.start.value, j.end.value,
                         j.output.string());
    }
  };
  return std::visit(Summary{}, job);
}

// Each job's task is made into a named local before it is awaited: GCC 12 destroys a coroutine's
// by-value argument twice when the call stands inside the co_await expression.
Task<Result> start_job(MediaJob job, ProgressReporter progress, ovist_runtime::BlockingPool* pool, SharedFiles files) {
  // This is a plain function, not a coroutine: the job is moved into the by-value parameter of the
  // chosen coroutine, so the returned task does not refer to this function's locals.
  if (auto* cut = std::get_if<MediaJobs::CutFromSegments>(&job)) return cut_from_segments(std::move(*cut), std::move(progress), pool);
  if (auto* cut = std::get_if<MediaJobs::CutFromFile>(&job)) return cut_from_file(std::move(*cut), std::move(progress), pool);
  if (auto* thumb = std::get_if<MediaJobs::MakeThumbnail>(&job)) return make_thumbnail(std::move(*thumb), pool, std::move(files));
  if (auto* out = std::get_if<MediaJobs::MakeExport>(&job)) return make_export(std::move(*out), std::move(progress), pool);
  if (auto* seq = std::get_if<MediaJobs::MakeExportSequence>(&job))
    return make_export_sequence(std::move(*seq), std::move(progress), pool);
  if (auto* derivative = std::get_if<MediaJobs::MakeDerivative>(&job))
    return make_derivative(std::move(*derivative), pool, std::move(files));
  // Must stay last: std::get throws for any other kind, so a new job kind needs its own branch
  // above.
  return make_pieces(std::move(std::get<MediaJobs::MakePieces>(job)), pool);
}

Task<Result> run_job(MediaJob job, ProgressReporter progress, ovist_runtime::BlockingPool* pool,
                     std::shared_ptr<ovist_runtime::files::FileOps> files) {
  auto task = start_job(std::move(job), std::move(progress), pool, std::move(files));
  auto result = co_await std::move(task);
  co_return result;
}

}  // namespace ovist_recorder::media::simulated
