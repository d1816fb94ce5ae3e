// An MP4 file as the derivative jobs and the cut plan it: the whole reader over the bytes, then,
// with the specs the recorder asks for, every step that runs without a decoder. Picking a
// thumbnail or poster (the picture size, the candidate times around each focus a clip can give,
// the scored choice over stand-in frames), a clip's strip and storyboard times with their tile
// plan, a segment's strip times with the segment where a journal may place it (at 0 and at the
// largest media time), and the stream-copy cut's join with the moov it writes. The decoding itself
// (frames and audio levels) needs GStreamer pipelines and is left to the engine's tests; so is the
// peaks job, whose planning is the audio decoder's. A list longer than the jobs allow, or a choice
// outside its candidates, aborts; so does a loop, through the time limit, and a list without end,
// through the memory limit.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cut.h"
#include "engine/derivatives/filmstrip.h"
#include "engine/derivatives/pick.h"
#include "engine/mp4/read.h"
#include "engine/mp4/write.h"
#include "mp4/media_times.h"

namespace mp4 = ovist_engine::mp4;
namespace pick = ovist_engine::derivatives::pick;
namespace layout = ovist_engine::derivatives::layout;
using ovist_protocol::MediaTime;

namespace {

class MemorySource final : public mp4::ByteSource {
 public:
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
  mp4::Mp4Result<std::uint64_t> size() const override { return bytes_.size(); }
  mp4::Mp4Result<std::string> read_range(std::uint64_t start, std::uint64_t end) const override {
    if (start > end || end > bytes_.size()) std::abort();
    return std::string(bytes_.substr(start, end - start));
  }

 private:
  std::string_view bytes_;
};

// What the recorder asks of a clip and of a segment (strips every 2 s and 0.5 s at 90 pixels,
// storyboards every 2 s and 1 s at 180) and the shortest interval a spec may give.
constexpr std::int64_t kIntervals[] = {2'000'000, 1'000'000, 500'000, 40'000};

// Tile plans are drawn only for lists a fuzzing run gets through quickly.
constexpr std::size_t kPlannedTiles = 4096;

void plan_pick(const mp4::PresentationSpan& span, std::uint32_t width, std::uint32_t height) {
  (void)pick::picture_size(width, height);
  constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();
  const std::optional<MediaTime> foci[] = {std::nullopt,
                                          MediaTime{span.last},
                                          MediaTime{span.last - 900'000},
                                          MediaTime{span.start},
                                          MediaTime{span.end},
                                          MediaTime{kLargest},
                                          MediaTime{-kLargest - 1}};
  for (const auto& focus : foci) {
    ovist_protocol::jobs::ThumbnailPick spec;
    spec.focus = focus;
    for (const bool avoiding : {false, true}) {
      if (avoiding) spec.avoid = {ovist_protocol::library::MediaRange{MediaTime{span.start}, MediaTime{span.last}}};
      const auto times = pick::candidate_times(MediaTime{span.end}, MediaTime{span.last}, spec);
      if (times.empty() || times.size() > 20) std::abort();
      std::vector<pick::Candidate> candidates;
      for (std::size_t i = 0; i < times.size(); ++i) {
        const auto shade = static_cast<std::uint8_t>(i * 37);
        candidates.push_back(pick::Candidate{
            times[i], ovist_engine::derivatives::image::RgbImage{std::vector<std::uint8_t>(48, shade), 4, 4}});
      }
      const auto choice = pick::frame_time(candidates, focus);
      if (!choice.chosen || *choice.chosen >= candidates.size()) std::abort();
    }
  }
}

void plan_sheets(const mp4::PresentationSpan& span, std::uint32_t width, std::uint32_t height) {
  const auto tile = layout::tile_size(width, height, 180);
  (void)layout::tile_size(width, height, 90);
  const std::int64_t duration = span.end - span.start;
  for (const std::int64_t interval : kIntervals) {
    // A list of up to the most tiles is walked once an input, for the storyboard at the shortest
    // interval, so that a run keeps its pace; the other lists only when they are short.
    const bool shortest = interval == kIntervals[std::size(kIntervals) - 1];
    const bool long_list = std::max(span.end, duration) / interval > static_cast<std::int64_t>(kPlannedTiles);
    if (long_list && !shortest) continue;
    // The clip's storyboard and strip, from 0 to the end of its last frame.
    const auto board = pick::storyboard_times(MediaTime{span.end}, MediaTime{interval});
    if (board.size() > pick::kMaxTiles + 1) std::abort();
    if (board.size() <= kPlannedTiles)
      (void)pick::tile_plan(board, MediaTime{span.end}, layout::SheetLayout{5, 5, tile.width, tile.height}, {});
    if (long_list) continue;
    // The file as one segment of a session, where a journal may place it.
    for (const std::int64_t at : {std::int64_t{0}, mp4::kMaxMediaTime - duration, -mp4::kMaxMediaTime}) {
      const auto strip = pick::strip_times(MediaTime{at}, MediaTime{at + duration}, MediaTime{interval});
      if (strip.size() > pick::kMaxTiles + 1) std::abort();
    }
  }
}

void plan_cut(const mp4::Movie& movie, const mp4::PresentationSpan& span) {
  constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();
  for (const std::int64_t at : {std::int64_t{0}, mp4::kMaxMediaTime - span.end}) {
    const std::vector<ovist_engine::cut::ParsedSource> sources{{&movie, MediaTime{at}}};
    const std::pair<std::int64_t, std::int64_t> ranges[] = {
        {at + span.start, at + span.end}, {at + span.last, at + span.end}, {-kLargest - 1, kLargest}};
    for (const auto& [from, to] : ranges) {
      for (const auto precision : {ovist_protocol::jobs::CutPrecision::keyframe, ovist_protocol::jobs::CutPrecision::exact}) {
        auto plan = ovist_engine::cut::join_tracks(sources, MediaTime{from}, MediaTime{to}, precision);
        if (!plan) continue;
        const mp4::OutputMovie out{plan->tracks, plan->timescale};
        (void)mp4::file_header(plan->ftyp, out, plan->payload_size);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const MemorySource source(std::string_view(reinterpret_cast<const char*>(data), size));
  auto movie = mp4::read_file(source);
  if (!movie) return 0;
  for (const auto& track : movie->tracks) {
    if (track.header.kind != mp4::HandlerKind::Video) continue;
    const auto span = mp4::presentation_span(track);
    if (!span) break;
    // The reader holds every time of a track it reads within the limit.
    for (const std::int64_t t : {span->start, span->last, span->end}) {
      if (!mp4::within_media_time(t)) std::abort();
    }
    const std::uint32_t width = track.header.width >> 16, height = track.header.height >> 16;
    plan_pick(*span, width, height);
    plan_sheets(*span, width, height);
    plan_cut(*movie, *span);
    break;
  }
  return 0;
}
