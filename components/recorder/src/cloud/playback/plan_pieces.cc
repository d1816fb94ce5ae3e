// Planning a playback's pieces: the checks in their fixed order, the split or the segment walk,
// then one SHA-256 after another.
#include "recorder/cloud/playback/plan_pieces.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <system_error>

#include "protocol/text/utf8.h"
#include "recorder/checksum.h"
#include "recorder/cloud/playback/work_folder.h"
#include "recorder/library/clips.h"
#include "recorder/library/sessions.h"
#include "recorder/commands/command_errors.h"

namespace ovist_recorder::cloud::playback {
namespace {

namespace api = ovist_protocol::api;
namespace ps = ovist_protocol::settings;
using api::CommandError;
using ovist_protocol::MediaTime;

constexpr std::string_view kHashJoinFailure = "cannot checksum a playback piece";
// Wide enough that the sum of two 64-bit values cannot overflow.
__extension__ using Wide = __int128;

// Positions past the 32-bit maximum stay at that maximum instead of wrapping round to 0.
std::uint32_t seq_of(std::size_t position) {
  return static_cast<std::uint32_t>(std::min<std::size_t>(position, std::numeric_limits<std::uint32_t>::max()));
}

// The checksum stays empty here; hash_pieces has to fill it before a plan is returned.
LocalPiece unhashed(std::size_t position, MediaTime start, MediaTime end, std::uint64_t bytes, std::filesystem::path file) {
  return LocalPiece{ps::PlaybackPiece{seq_of(position), start, end, bytes, {}, false}, std::move(file)};
}

// Fills in every piece's SHA-256, one file after another.
ovist_runtime::Task<std::expected<void, CommandError>> hash_pieces(ovist_runtime::BlockingPool& pool,
                                                                   std::vector<LocalPiece>& pieces) {
  // The reference is held across the await, so the caller must leave the vector alone until this
  // finishes. The first failure ends the loop, and both callers then discard the pieces.
  for (auto& piece : pieces) {
    // Hashes through a copy, because piece.file is still needed for the error text.
    auto path = piece.file;
    std::string join_failure(kHashJoinFailure);
    auto sum = co_await checksum::hash_file(pool, std::move(path), std::move(join_failure));
    if (!sum)
      co_return std::unexpected(CommandError::internal(
          fmt::format("{}: {}", ovist_protocol::text::lossy_utf8(piece.file.string()), sum.error().message)));
    piece.piece.sha256 = std::move(*sum);
  }
  co_return std::expected<void, CommandError>();
}

// Which of `paths` name a regular file (links followed), on the pool.
ovist_runtime::Task<std::expected<std::vector<bool>, CommandError>> on_disk(ovist_runtime::BlockingPool& pool,
                                                                          std::vector<std::filesystem::path> paths) {
  // The job owns the paths, so the pool thread does not depend on this coroutine's frame. Entry i
  // of the result answers for path i.
  auto looking = pool.spawn([paths = std::move(paths)] {
    std::vector<bool> out;
    out.reserve(paths.size());
    for (const auto& p : paths) {
      std::error_code ec;
      // With an error code passed, a path that cannot be examined counts as not on disk instead of
      // throwing.
      out.push_back(std::filesystem::is_regular_file(p, ec));
    }
    return out;
  });
  auto looked = co_await looking.join();
  // Reached when the pool job itself did not complete, as opposed to a file that is absent.
  if (!looked) co_return std::unexpected(CommandError::internal(looked.error().message()));
  co_return std::move(*looked);
}

// A segment row whose start and duration add up past 64 bits: no piece can be made of it.
CommandError end_beyond_timeline(const ovist_protocol::SessionId& session, ovist_protocol::SegmentSeq seq) {
  return CommandError::internal(
      fmt::format("segment {} of session {} ends beyond the media timeline", seq.value, session.to_string()));
}

CommandError split_failed(const media::MediaError& error) {
  return CommandError::internal(fmt::format("splitting the clip failed: {}", error.display()));
}

// The clip's file when the clip can be played from this PC.
ovist_runtime::Task<std::expected<std::pair<std::filesystem::path, ovist_protocol::library::MediaRange>, CommandError>>
playable_clip(library::Library lib, ovist_runtime::BlockingPool& pool, const ovist_protocol::ClipId& clip_id) {
  using Found = std::pair<std::filesystem::path, ovist_protocol::library::MediaRange>;
  // The outer result tells whether the query worked, the inner optional whether the clip exists.
  // An unknown clip gives not_found, an unfinished one conflict, and only then is the file looked
  // at.
  auto row = co_await library::clips::get_clip(lib, clip_id);
  if (!row) co_return std::unexpected(commands::errors::from_library(row.error()));
  if (!*row) co_return std::unexpected(CommandError::not_found(fmt::format("clip {} is not on this PC", clip_id.to_string())));
  if (!(*row)->clip.state.is<ovist_protocol::library::ClipReady>())
    co_return std::unexpected(CommandError::conflict("the clip has no finished file yet"));
  // Shared by two cases: a row that names no file, and a named file that is no longer on disk.
  const auto no_file = CommandError::not_found("the clip has no file on this PC");
  if (!(*row)->file) co_return std::unexpected(no_file);
  std::vector<std::filesystem::path> files{*(*row)->file};
  auto present = co_await on_disk(pool, std::move(files));
  if (!present) co_return std::unexpected(std::move(present.error()));
  // front() is valid because exactly one path was asked about.
  if (!present->front()) co_return std::unexpected(no_file);
  co_return Found{*(*row)->file, (*row)->clip.range};
}

// Removes the folder on the pool and ignores how that went.
ovist_runtime::Task<void> remove_quietly(ovist_runtime::BlockingPool& pool, std::filesystem::path folder) {
  auto removing = pool.spawn([folder = std::move(folder)] { (void)remove_work_folder(folder); });
  (void)co_await removing.join();
}

// The clip cut into `folder` by the backend, each piece hashed.
ovist_runtime::Task<std::expected<std::vector<LocalPiece>, CommandError>> split_clip(
    ovist_runtime::BlockingPool& pool, std::shared_ptr<media::MediaBackend> media, std::filesystem::path file,
    ovist_protocol::library::MediaRange range, std::filesystem::path folder) {
  media::JobRequest request;
  request.job_id = ovist_protocol::JobId::generate();
  request.inputs = {file};
  request.output = folder;
  // The length of the cut, not of the input file: a range from 5,000,000 to 35,000,000 gives
  // 30,000,000.
  request.duration = MediaTime{range.end.value - range.start.value};
  request.job = media::MediaJobs::MakePieces{file, folder, range.start, range.end, kFirstPieceLength, kLaterPieceLength};
  media::ProgressReporter progress = [](float) {};
  auto split = co_await media->run_job(std::move(request), std::move(progress));
  if (!split) co_return std::unexpected(split_failed(split.error()));
  // run_job can return the outputs of other job kinds, so anything but pieces is reported as an
  // internal error.
  const auto* cut = std::get_if<media::JobOutputs::Pieces>(&*split);
  if (!cut) co_return std::unexpected(CommandError::internal(fmt::format("splitting the clip gave {}", media::debug_form(*split))));

  std::vector<LocalPiece> pieces;
  // The vector's size before each push is the piece's position, which numbers the pieces 0, 1, 2
  // in the backend's order.
  for (const auto& piece : cut->pieces)
    pieces.push_back(unhashed(pieces.size(), piece.range.start, piece.range.end, piece.size, piece.path));
  // An error leaves the cut files where they are; plan_clip removes the folder.
  if (auto hashed = co_await hash_pieces(pool, pieces); !hashed) co_return std::unexpected(std::move(hashed.error()));
  co_return pieces;
}

}  // namespace

// Accepts lengths from 1 up to and including kMaxWindow. An empty or reversed window is refused,
// and so is one whose difference does not fit 64 bits, such as from -1 to the largest value.
std::expected<void, CommandError> check_window(MediaTime from, MediaTime to) {
  std::int64_t length = 0;
  if (__builtin_sub_overflow(to.value, from.value, &length) || length <= 0 || length > kMaxWindow)
    return std::unexpected(CommandError::bad_request(fmt::format("a session window is 0 to {} s long", kMaxWindow / 1'000'000)));
  return {};
}

// Plans from the recorded segments themselves: they are chosen by overlap, filtered by what is on
// disk, then hashed. Segments are not trimmed, so the first and last piece may reach past the
// window.
ovist_runtime::Task<PlanResult> plan_window(library::Library lib, ovist_runtime::BlockingPool& pool,
                                            ps::SessionPlayback window) {
  if (auto checked = check_window(window.from, window.to); !checked) co_return std::unexpected(std::move(checked.error()));
  auto rows = co_await library::sessions::list_segments(lib, window.session_id);
  if (!rows) co_return std::unexpected(commands::errors::from_library(rows.error()));

  // These point into rows, which must stay unmodified for as long as they are used.
  std::vector<const library::sessions::SegmentRow*> overlapping;
  for (const auto& row : *rows) {
    const Wide start = row.segment.start.value;
    const Wide end = start + row.segment.duration.value;
    // Both ranges are half-open. For a window of 10 to 20, a segment of 0 to 10 is left out, while
    // one of 5 to 12 is taken whole.
    if (window.from.value < end && start < window.to.value) overlapping.push_back(&row);
  }
  std::vector<std::filesystem::path> files;
  for (const auto* row : overlapping) files.push_back(row->path);
  auto present = co_await on_disk(pool, std::move(files));
  if (!present) co_return std::unexpected(std::move(present.error()));

  PlannedPieces planned;
  for (std::size_t i = 0; i < overlapping.size(); ++i) {
    // Missing files are skipped and the rest still play. Piece numbers stay consecutive: if the
    // middle one of three segments is gone, the other two become 0 and 1.
    if (!(*present)[i]) continue;
    const auto& segment = overlapping[i]->segment;
    MediaTime end{0};
    // The overlap test ran in 128 bits, so a row whose end does not fit 64 bits can get this far;
    // it is reported instead of wrapping.
    if (__builtin_add_overflow(segment.start.value, segment.duration.value, &end.value))
      co_return std::unexpected(end_beyond_timeline(window.session_id, segment.seq));
    planned.pieces.push_back(unhashed(planned.pieces.size(), segment.start, end, segment.size.value, overlapping[i]->path));
  }
  // Covers both a window that no segment overlaps and one whose files are all gone.
  if (planned.pieces.empty())
    co_return std::unexpected(CommandError::not_found(
        fmt::format("session {} has no media on this PC in that window", window.session_id.to_string())));
  if (auto hashed = co_await hash_pieces(pool, planned.pieces); !hashed) co_return std::unexpected(std::move(hashed.error()));
  // No work folder is set, since the pieces are the segments' own files.
  co_return planned;
}

// Checks the clip before making the folder, so a clip that cannot be played leaves nothing to tidy
// up. On success the folder goes to the caller with the plan and must last as long as the pieces
// are read.
ovist_runtime::Task<PlanResult> plan_clip(library::Library lib, ovist_runtime::BlockingPool& pool,
                                          std::shared_ptr<media::MediaBackend> media, ovist_protocol::ClipId clip_id,
                                          std::filesystem::path work_root, ovist_protocol::PlaybackId playback_id) {
  auto clip = co_await playable_clip(lib, pool, clip_id);
  if (!clip) co_return std::unexpected(std::move(clip.error()));

  auto making = pool.spawn([work_root, playback_id] { return make_work_folder(work_root, playback_id); });
  auto made = co_await making.join();
  // Two separate failures: first the pool job not completing, then the folder not being made.
  if (!made) co_return std::unexpected(CommandError::internal(made.error().message()));
  if (!*made)
    co_return std::unexpected(
        CommandError::internal(fmt::format("cannot make the playback's work folder: {}", made->error().message)));
  const std::filesystem::path folder = **made;

  auto pieces = co_await split_clip(pool, std::move(media), clip->first, clip->second, folder);
  if (!pieces) {
    // Clears whatever a failed split or hash left behind. Its own outcome is ignored, so the
    // caller sees the error that stopped the plan.
    co_await remove_quietly(pool, folder);
    co_return std::unexpected(std::move(pieces.error()));
  }
  co_return PlannedPieces{std::move(*pieces), folder};
}

}  // namespace ovist_recorder::cloud::playback
