// Planning and cutting keyframe-aligned pieces.
#include "engine/pieces.h"

#include <algorithm>

#include <fmt/format.h>

#include "runtime/checked.h"
#include "runtime/files/safe_write.h"
#include "runtime/files/footage_modes.h"

namespace ovist_engine::cut {

// Splits a video into back-to-back time ranges that start on keyframes and cuts each range into a
// file of its own. plan_pieces reads the sample tables and returns ranges in microseconds, shifted
// by source_start; cut_pieces expects ranges on that same time base and writes number n to the
// path built here. Indexes are padded to four digits, so 7 gives piece-0007.mp4 and names sort in
// order up to 9999.
std::filesystem::path piece_path(const std::filesystem::path& folder, std::size_t index) {
  return folder / fmt::format("piece-{:04}.mp4", index);
}

// Each piece runs to the first keyframe at least one target after its start, or to the end of the
// video. With keyframes at 0, 2, 4 and 6 s, an end of 7 s and targets of 3 s then 2 s, the pieces
// are 0-4, 4-6 and 6-7.
CutResult<std::vector<PieceRange>> plan_pieces(const std::filesystem::path& file, std::int64_t source_start,
                                               std::int64_t first_target, std::int64_t later_target) {
  auto movie = mp4::read_file(mp4::FileSource(file));
  if (!movie) return std::unexpected(CutError{Read{0, std::move(movie.error())}});
  const mp4::Track* video = nullptr;
  for (const auto& t : movie->tracks) {
    if (t.header.kind == mp4::HandlerKind::Video) {
      video = &t;
      break;
    }
  }
  if (!video) return std::unexpected(CutError{Empty{}});
  auto keys = mp4::sync_times(*video, source_start);
  // The binary search below needs the keyframe times in ascending order.
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  if (keys.empty()) return std::unexpected(CutError{NoKeyframe{}});
  // Takes the latest end over the samples, because composition offsets can make a sample other
  // than the last one in decode order finish last.
  std::int64_t end = std::numeric_limits<std::int64_t>::min();
  for (const auto& s : video->samples) {
    const auto ticks = video->edit_shift + static_cast<std::int64_t>(s.dts) + s.composition_offset + s.duration;
    end = std::max(end, mp4::rescale(ticks, video->header.timescale, 1'000'000) + source_start);
  }
  std::vector<PieceRange> out;
  std::int64_t s = keys.front();
  if (s >= end) return out;
  for (std::size_t i = 0;; ++i) {
    // A target of at least 1 moves the search past s; with 0 it would find s itself and the piece
    // would be empty.
    const std::int64_t target = std::max<std::int64_t>(1, i == 0 ? first_target : later_target);
    // Saturating keeps a huge target from wrapping to a negative time.
    const auto it = std::lower_bound(keys.begin(), keys.end(), ovist_runtime::checked::saturating_add<std::int64_t>(s, target));
    const std::int64_t k = it == keys.end() ? end : *it;
    const std::int64_t e = std::min(k, end);
    if (e <= s) return std::unexpected(CutError{Empty{}});
    out.push_back(PieceRange{s, e});
    if (k >= end) return out;
    s = e;
  }
}

CutResult<std::vector<CutOutcome>> cut_pieces(const std::filesystem::path& file, std::int64_t source_start,
                                              const std::vector<PieceRange>& ranges,
                                              const std::filesystem::path& folder, const CancelFlag& cancel,
                                              const WriteOptions& options) {
  // The same file operations serve the folder, the pieces and the removal after a failure.
  std::shared_ptr<ovist_runtime::files::FileOps> ops =
      options.ops ? options.ops : std::make_shared<ovist_runtime::files::PosixFileOps>();
  if (auto made = ovist_runtime::files::create_directories(*ops, folder, ovist_runtime::files::kFootageFolderMode); !made) {
    return std::unexpected(CutError{Write{folder, made.error()}});
  }
  const std::vector<Source> sources{Source{std::make_shared<mp4::FileSource>(file), MediaTime{source_start}}};
  std::vector<CutOutcome> out;
  for (std::size_t n = 0; n < ranges.size(); ++n) {
    auto piece = cut_into(sources, MediaTime{ranges[n].start}, MediaTime{ranges[n].end}, CutPrecision::keyframe,
                          piece_path(folder, n), nullptr, cancel, WriteOptions{ops});
    if (!piece) {
      // A failed or cancelled cut takes back the pieces this call has finished. Errors from
      // removing are ignored so that the caller gets the one that stopped the cut; the folder
      // stays.
      for (const auto& done : out) (void)ops->remove(done.path);
      return std::unexpected(piece.error());
    }
    out.push_back(std::move(*piece));
  }
  return out;
}

}  // namespace ovist_engine::cut
