// The derivative entry points over decoding, picking, layout, JPEG and peaks.
#include "engine/derivatives/run.h"

#include <system_error>

#include "engine/derivatives/decode.h"
#include "engine/derivatives/filmstrip.h"
#include "engine/derivatives/frame_decoder.h"
#include "engine/derivatives/image.h"
#include "engine/derivatives/paths.h"
#include "engine/derivatives/peak_decoder.h"
#include "engine/derivatives/peaks.h"
#include "engine/derivatives/pick.h"
#include "engine/transcode/export.h"
#include "protocol/json.h"
#include "runtime/log.h"
#include "runtime/files/footage_modes.h"
#include "runtime/files/safe_write.h"

namespace ovist_engine::derivatives {

namespace fs = std::filesystem;
using ovist_protocol::jobs::FilmstripSpec;

// Keeps a cancelled run apart from a failed decode, so the caller can tell them apart without
// looking inside the engine's error.
DerivativeError decode_error(transcode::EngineError error) {
  if (error.is<transcode::Cancelled>()) return DerivativeError{DerivativeError::Cancelled{}};
  return DerivativeError{DerivativeError::Decode{std::move(error)}};
}

namespace run {
namespace {

// Squeezes one stage into the first part of the bar: with 0.9 a finished stage reports 0.9, and
// the caller reports 1 after writing. The result holds `progress` by reference and must not
// outlive it. An empty callback stays empty.
cut::Progress scaled(const cut::Progress& progress, float factor) {
  if (!progress) return {};
  return [&progress, factor](float f) { progress(f * factor); };
}

void report(const cut::Progress& progress, float value) {
  if (progress) progress(value);
}

// `folder` and the folders above it that are missing, footage's, each new one's name synced
// into its parent.
DerivativeResult<void> make_folders(ovist_runtime::files::FileOps& files, const fs::path& folder) {
  if (auto made = ovist_runtime::files::create_durable_directories(files, folder, ovist_runtime::files::kFootageFolderMode);
      !made)
    return std::unexpected(DerivativeError{DerivativeError::Io{folder, made.error()}});
  return {};
}

// The file whole at `path` before it is named there (synced, renamed into place, its folder
// synced), in folders that are durable too: a derivative reported made outlives a power cut.
DerivativeResult<void> write(ovist_runtime::files::FileOps& files, const fs::path& path, std::string_view bytes) {
  // The atomic writer makes one folder level; a derivative file may need more.
  if (auto made = make_folders(files, path.parent_path()); !made) return made;
  auto written = cut::write_file_atomic(path, bytes, &files);
  if (!written) return std::unexpected(DerivativeError::from_io(std::move(written.error())));
  return {};
}

DerivativeError image_error(ImageError e) { return DerivativeError{DerivativeError::Image{std::move(e)}}; }

// The pictures of `media` at `times`. A file whose edit list hides a lead-in is decoded through a
// copy of the span of the times from the keyframe before them (in `scratch`, removed afterwards),
// the times moved onto the copy's timeline.
transcode::EngineResult<std::vector<image::RgbImage>> frames_of(const fs::path& media, const decode::VideoSummary& summary,
                                                                std::span<const MediaTime> times, std::uint32_t width,
                                                                std::uint32_t height, const cut::Progress& progress,
                                                                const cut::CancelFlag& cancel, const fs::path& scratch) {
  // With no hidden lead-in, or no times at all, the media is decoded directly and no copy is made.
  if (times.empty() || transcode::decode::shown_from_its_start(summary))
    return decode::frames(media, summary, times, width, height, progress, cancel);
  // The times as the decoder takes them: within the frames shown.
  auto shown = [&](MediaTime t) {
    // The inner maximum keeps the upper bound from falling below the lower one, which std::clamp
    // requires, when the last frame is stated before the start. The outer one rules out negative
    // times.
    return std::max<std::int64_t>(
        std::clamp(t.value, summary.start.value, std::max(summary.start.value, summary.last.value)), 0);
  };
  // The times need not be sorted, so the earliest and the latest are searched for.
  std::int64_t first = shown(times.front()), last = first;
  for (const auto t : times) {
    first = std::min(first, shown(t));
    last = std::max(last, shown(t));
  }
  // Owns the temporary copy for the rest of the function, through the decoding at the end and
  // through every early return.
  transcode::exports::TempFiles temps;
  const auto copy = temps.add(scratch / ("." + media.filename().string() + ".frames.mp4"));
  // The one added microsecond keeps the span from being empty when all times are the same.
  auto window = transcode::decode::copy_from_keyframe(media, MediaTime{first}, MediaTime{last + 1}, copy, cancel);
  if (!window) return std::unexpected(std::move(window.error()));
  auto copied = decode::codec_of(copy);
  if (!copied) return std::unexpected(std::move(copied.error()));
  std::vector<MediaTime> moved;
  moved.reserve(times.size());
  // `first` lands at window->start on the copy, and the others keep their distance from it. With
  // first 4,000,000 and a window start of 500,000, a time of 5,000,000 becomes 1,500,000.
  for (const auto t : times) moved.push_back(MediaTime{shown(t) - first + window->start.value});
  return decode::frames(copy, *copied, moved, width, height, progress, cancel);
}

}  // namespace

// Picks one frame and returns it as a JPEG without writing the result anywhere. `scratch` is where
// frames_of may put its temporary copy. The time in the result is on the media's own timeline, and
// poster moves it onto the session's.
DerivativeResult<PickedFrame> render_frame(const fs::path& media, const ovist_protocol::jobs::ThumbnailPick& pick_spec,
                                           const fs::path& scratch, const cut::Progress& progress,
                                           const cut::CancelFlag& cancel) {
  auto summary = decode::codec_of(media);
  if (!summary) return std::unexpected(decode_error(std::move(summary.error())));
  const auto [w, h] = pick::picture_size(summary->width, summary->height);
  const auto times = pick::candidate_times(summary->end, summary->last, pick_spec);
  auto frames = frames_of(media, *summary, times, w, h, scaled(progress, 0.9f), cancel, scratch);
  if (!frames) return std::unexpected(decode_error(std::move(frames.error())));
  std::vector<pick::Candidate> candidates;
  // Pictures and times belong together by index. The smaller count is used, so times without a
  // decoded picture drop out.
  for (std::size_t i = 0; i < std::min(times.size(), frames->size()); ++i) {
    candidates.push_back(pick::Candidate{times[i], std::move((*frames)[i])});
  }
  const auto choice = pick::frame_time(candidates, pick_spec.focus);
  // Unset only when no candidate is left, that is, when decoding gave no pictures.
  if (!choice.chosen) {
    return std::unexpected(DerivativeError{DerivativeError::InvalidSpec{"the source has no frame to pick from"}});
  }
  auto jpeg = image::to_jpeg(candidates[*choice.chosen].frame, 90);
  if (!jpeg) return std::unexpected(image_error(std::move(jpeg.error())));
  const auto& scored = choice.scored[*choice.chosen];
  return PickedFrame{std::move(*jpeg), scored.at, scored.score};
}

// Makes the poster of one segment. The target folder also serves as scratch space, and nothing is
// written to the poster's path until the JPEG is complete.
DerivativeResult<DerivativeOutput> poster(const SegmentSource& source, const ovist_protocol::jobs::ThumbnailPick& pick,
                                          const fs::path& folder, const cut::Progress& progress,
                                          const cut::CancelFlag& cancel, ovist_runtime::files::FileOps& files) {
  auto frame = render_frame(source.path, pick, folder, progress, cancel);
  if (!frame) return std::unexpected(std::move(frame.error()));
  const fs::path target = paths::poster(folder);
  if (auto w = write(files, target, frame->jpeg); !w) return std::unexpected(std::move(w.error()));
  // The stages before stop at 0.9, so 1 is reported only once the file is written.
  report(progress, 1.0f);
  return DerivativeOutput{DerivativeOutput::Poster{
      PickedThumbnail{target, frame->jpeg.size(), MediaTime{source.start.value + frame->at.value}, frame->score}}};
}

// Writes one file for each track and level. With `extend` the pairs are merged into the file
// already there, and otherwise the file is replaced whole. Files are written one after another, so
// an error leaves those already finished in place.
DerivativeResult<DerivativeOutput> peaks(const fs::path& media, MediaTime origin,
                                         const ovist_protocol::jobs::PeaksSpec& spec, const fs::path& folder,
                                         bool extend, const cut::Progress& progress, const cut::CancelFlag& cancel,
                                         ovist_runtime::files::FileOps& files) {
  auto tracks = decode::audio(media, spec.levels, origin, scaled(progress, 0.95f), cancel);
  if (!tracks) return std::unexpected(decode_error(std::move(tracks.error())));
  DerivativeOutput::Peaks out;
  for (const auto& track : *tracks) {
    // Level i of a track answers to spec.levels[i], which also names the file; the smaller count
    // bounds the loop.
    for (std::size_t i = 0; i < std::min(track.levels.size(), spec.levels.size()); ++i) {
      const auto& level = track.levels[i];
      const fs::path file = paths::peaks_file(folder, track.track, spec.levels[i]);
      // `first` and the pair count describe what this call contributed. The final 0 is the length
      // of the whole file, set in both branches below.
      PeaksOutput o{track.track, spec.levels[i], file, level.first, level.pairs.size(), 0};
      if (extend) {
        // write_level opens the file in place and makes no folders, unlike `write`, so they must
        // exist first.
        if (auto made = make_folders(files, file.parent_path()); !made) return std::unexpected(std::move(made.error()));
        auto header = peaks::write_level(files, file, level, spec.bits);
        if (!header) return std::unexpected(DerivativeError{DerivativeError::Peaks{std::move(header.error())}});
        // After a merge the length includes the pixels that were there before, so it comes from
        // the header and not from this level.
        o.length = header->length;
      } else {
        if (auto w = write(files, file, peaks::header_bytes(level, spec.bits)); !w) return std::unexpected(std::move(w.error()));
        // The same sum and cap as in header_bytes, so the reported length equals the one in the
        // header.
        o.length = std::min<std::uint64_t>(level.first + level.pairs.size(), peaks::kMaxLength);
      }
      out.files.push_back(std::move(o));
    }
  }
  report(progress, 1.0f);
  return DerivativeOutput{std::move(out)};
}

// Lays the pictures of a whole clip out on numbered sheets and writes the sheets, then the two
// index files that refer to them. The order matters: since each write is durable before the next
// begins, an index never names a sheet that was not written.
DerivativeResult<DerivativeOutput> filmstrip(const fs::path& media, const FilmstripSpec& spec, const fs::path& folder,
                                             const cut::Progress& progress, const cut::CancelFlag& cancel,
                                             ovist_runtime::files::FileOps& files) {
  auto summary = decode::codec_of(media);
  if (!summary) return std::unexpected(decode_error(std::move(summary.error())));
  const auto tile = layout::tile_size(summary->width, summary->height, spec.tile_height);
  const MediaTime duration = summary->end;
  const auto times = pick::storyboard_times(duration, spec.interval);
  // Checked before decoding, so an interval too short for the clip fails without any decoding
  // work.
  if (times.size() > pick::kMaxTiles)
    return std::unexpected(DerivativeError{DerivativeError::InvalidSpec{pick::too_many_tiles(duration, spec.interval)}});
  auto frames = frames_of(media, *summary, times, tile.width, tile.height, scaled(progress, 0.95f), cancel, folder);
  if (!frames) return std::unexpected(decode_error(std::move(frames.error())));
  const layout::SheetLayout grid{spec.columns, spec.rows, tile.width, tile.height};
  const auto sheets = layout::sheets(*frames, grid);
  // The tiles now live in the sheets, so the single pictures are dropped before the encoding
  // instead of being held all through it.
  frames->clear();
  std::vector<std::string> names;
  const fs::path dir = paths::kind_dir(folder, spec.level);
  for (std::size_t n = 0; n < sheets.size(); ++n) {
    auto jpeg = image::to_jpeg(sheets[n], spec.quality);
    if (!jpeg) return std::unexpected(image_error(std::move(jpeg.error())));
    // Sheets are numbered from 0, and `names` keeps that order for the index.
    const std::string name = paths::sheet_name(static_cast<std::uint32_t>(n));
    if (auto w = write(files, dir / name, *jpeg); !w) return std::unexpected(std::move(w.error()));
    names.push_back(name);
  }
  // The plan uses the same times and grid as the sheets above; changing one without the other
  // would point tiles at the wrong pictures.
  auto index = pick::tile_plan(times, duration, grid, std::move(names));
  const fs::path vtt = paths::index_vtt(folder, spec.level);
  if (auto w = write(files, vtt, ovist_protocol::jobs::storyboard_vtt(index)); !w) return std::unexpected(std::move(w.error()));
  const fs::path json = paths::index_json(folder, spec.level);
  if (auto w = write(files, json, ovist_protocol::json::to_json(index)); !w) return std::unexpected(std::move(w.error()));
  report(progress, 1.0f);
  return DerivativeOutput{DerivativeOutput::ClipFilmstrip{spec.level, std::move(index), json}};
}

// Puts all the tiles of one segment into a single JPEG, with a JSON record beside it. Tile times
// in the record are on the session's timeline, while the decoder gets times counted from the
// segment's start. A segment without video still succeeds and gets its record, only with no tiles
// and no JPEG.
DerivativeResult<DerivativeOutput> segment_strip(const SegmentSource& source, const FilmstripSpec& spec,
                                                 const fs::path& folder, const cut::Progress& progress,
                                                 const cut::CancelFlag& cancel, ovist_runtime::files::FileOps& files) {
  const MediaTime end{source.start.value + source.duration.value};
  ovist_protocol::jobs::SegmentStrip strip;
  strip.seq = source.seq;
  strip.range = ovist_protocol::library::MediaRange{source.start, end};
  // A segment without a picture to show (the end of a capture that lost its stream can hold
  // only a moment of video) gets a strip of no tiles: the session's other segments still give
  // theirs.
  auto without_picture = [&] {
    // Also undoes the tiles and sizes that were filled in before the decoder found no video.
    OVIST_LOG_WARN("ovist_engine::derivatives", "segment has no video to show; its strip is left empty",
                   {"seq", source.seq.value}, {"path", source.path.string()});
    strip.tiles.clear();
    strip.tile_width = strip.tile_height = 0;
  };
  auto summary = decode::codec_of(source.path);
  // A missing video track is the one error that passes; any other ends the call.
  if (!summary && !summary.error().is<transcode::NoVideo>()) return std::unexpected(decode_error(std::move(summary.error())));
  // Stays empty when there is no summary. The decoding below is then skipped, and `summary` is not
  // read without a value.
  std::vector<MediaTime> times;
  if (summary) {
    const auto tile = layout::tile_size(summary->width, summary->height, spec.tile_height);
    times = pick::strip_times(source.start, end, spec.interval);
    // As in filmstrip, the count is checked before any decoding.
    if (times.size() > pick::kMaxTiles)
      return std::unexpected(
          DerivativeError{DerivativeError::InvalidSpec{pick::too_many_tiles(source.duration, spec.interval)}});
    strip.tile_width = tile.width;
    strip.tile_height = tile.height;
    strip.tiles = times;
  } else {
    without_picture();
  }
  // Left unset when there is nothing to show, which skips the JPEG and leaves strip.file
  // unassigned.
  std::optional<std::vector<image::RgbImage>> frames;
  if (!times.empty()) {
    std::vector<MediaTime> local;
    // Moves a tile back onto the segment's own timeline: with a start of 60,000,000, a tile at
    // 62,000,000 is decoded at 2,000,000.
    for (auto t : times) local.push_back(MediaTime{t.value - source.start.value});
    auto decoded = frames_of(source.path, *summary, local, strip.tile_width, strip.tile_height, progress, cancel, folder);
    if (decoded) {
      frames = std::move(*decoded);
    } else if (decoded.error().is<transcode::NoVideo>()) {
      // The summary can promise video that decoding does not find, so the same case is handled a
      // second time here.
      without_picture();
    } else {
      return std::unexpected(decode_error(std::move(decoded.error())));
    }
  }
  if (frames) {
    auto jpeg = image::encode_jpeg(*frames, spec.quality);
    if (!jpeg) return std::unexpected(image_error(std::move(jpeg.error())));
    if (auto w = write(files, paths::strip_jpg(folder, spec.level, source.seq.value), *jpeg); !w) {
      return std::unexpected(std::move(w.error()));
    }
    // Set only after the JPEG is written, so the record never names a strip that does not exist.
    strip.file = paths::strip_name(source.seq.value);
  }
  const fs::path record = paths::strip_json(folder, spec.level, source.seq.value);
  // The record goes last, after the picture it refers to, and is written for an empty strip too.
  if (auto w = write(files, record, ovist_protocol::json::to_json(strip)); !w) return std::unexpected(std::move(w.error()));
  report(progress, 1.0f);
  return DerivativeOutput{DerivativeOutput::SegmentFilmstrip{spec.level, std::move(strip), record}};
}

}  // namespace run
}  // namespace ovist_engine::derivatives
