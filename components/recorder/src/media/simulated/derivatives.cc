// Made-up derivatives of the simulated backend.
#include "recorder/media/simulated/derivatives.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "engine/derivatives/errors.h"
#include "engine/derivatives/filmstrip.h"
#include "engine/derivatives/image.h"
#include "engine/derivatives/paths.h"
#include "engine/derivatives/peaks.h"
#include "engine/cut.h"
#include "engine/errors.h"
#include "engine/media/job_error.h"
#include "protocol/json.h"
#include "recorder/media/simulated/files.h"
#include "recorder/media/simulated/pictures.h"
#include "runtime/files/footage_modes.h"
#include "runtime/files/safe_write.h"

namespace ovist_recorder::media::simulated {
namespace {

namespace jobs = ovist_protocol::jobs;
namespace lib = ovist_protocol::library;
namespace deriv = ovist_engine::derivatives;
using ovist_protocol::MediaTime;
using Result = MediaResult<JobOutput>;

// Makes derivatives without decoding footage: times, layouts and paths come from the engine's
// helpers, while the pixels and peaks follow from simple formulas. write_media() matches the job
// spec with its input and passes it to one maker. The filmstrip makers write their pictures before
// the index or record that names them, so a failure on the way leaves no new index pointing at
// missing pictures. Files go through the given FileOps, and errors come back as MediaError.
constexpr std::uint32_t kSourceWidth = 1920;
constexpr std::uint32_t kSourceHeight = 1080;
constexpr std::uint32_t kSampleRate = 48'000;
// Peaks are written for this one track number, whatever tracks the input has.
constexpr std::uint32_t kTrack = 1;

// Flattens the typed error into the text of its whole chain, so callers see the wording but no
// longer the kind.
MediaError derivative_failed(deriv::DerivativeError error) {
  return MediaError::job(ovist_engine::error_chain_text(deriv::job_error(std::move(error))));
}

MediaError image_failed(deriv::ImageError error) {
  return derivative_failed(deriv::DerivativeError{deriv::DerivativeError::Image{std::move(error)}});
}

Result too_many_tiles(MediaTime span, MediaTime interval) {
  return std::unexpected(derivative_failed(
      deriv::DerivativeError{deriv::DerivativeError::InvalidSpec{deriv::pick::too_many_tiles(span, interval)}}));
}

// Null stands for the real file system. The fallback is a static object, built on first use and
// shared by later calls, so the reference stays valid after the return.
ovist_runtime::files::FileOps& files_of(ovist_runtime::files::FileOps* files) {
  static ovist_runtime::files::PosixFileOps posix;
  return files ? *files : posix;
}

// The folder and its missing parents through `files`, each new one's name synced into its parent.
MediaResult<void> make_folder(ovist_runtime::files::FileOps& files, const std::filesystem::path& folder) {
  if (auto made =
          ovist_runtime::files::create_durable_directories(files, folder, ovist_runtime::files::kFootageFolderMode);
      !made)
    return std::unexpected(MediaError::io(made.error().message));
  return {};
}

// The file whole at `path` before it is named there (synced, renamed into place, its folder
// synced), in durable folders, through `files`: a derivative reported made outlives a power cut.
MediaResult<void> write_file(ovist_runtime::files::FileOps& files, const std::filesystem::path& path,
                             std::string_view bytes) {
  if (auto made = make_folder(files, path.parent_path()); !made) return made;
  if (auto written = ovist_engine::cut::write_file_atomic(path, bytes, &files); !written)
    return std::unexpected(MediaError::io(written.error().source.message));
  return {};
}

// The shade is picked from the tile's index and not from its time, so neighbouring tiles can be
// told apart without any footage.
std::vector<deriv::image::RgbImage> grey_tiles(std::size_t count, const deriv::layout::TileSize& tile) {
  std::vector<deriv::image::RgbImage> tiles;
  tiles.reserve(count);
  for (std::size_t k = 0; k < count; ++k) {
    const auto grey = tile_grey(k);
    tiles.push_back(deriv::image::filled(tile.width, tile.height, {grey, grey, grey}));
  }
  return tiles;
}

// The tile size follows from the fixed source size, not from the size of the real input.
deriv::layout::TileSize tile_of(const jobs::FilmstripSpec& spec) {
  return deriv::layout::tile_size(kSourceWidth, kSourceHeight, spec.tile_height);
}

// Turns microseconds into a sample number, rounded down: 1,500,000 gives 72,000 and 10 gives 0.
// Times before zero count as zero, which the casts to unsigned in peaks() rely on. Multiplying
// before dividing keeps the part below a second.
std::int64_t sample_at(MediaTime t) { return std::max<std::int64_t>(t.value, 0) * kSampleRate / 1'000'000; }

// The height climbs from 2,000 to 6,900 in steps of 100 and starts again every 50 pixels; pixel 53
// gives -2,300 and 2,300. It depends on the absolute pixel number, so a pixel shared by two
// segments gets the same value from both and the wave runs on between them.
deriv::peaks::PeakPair saw_tooth(std::uint64_t pixel) {
  const auto height = static_cast<std::int16_t>(2000 + 100 * (pixel % 50));
  return deriv::peaks::PeakPair{static_cast<std::int16_t>(-height), height};
}

}  // namespace

// Searches the index's present list from the start. A number that is not listed gives a
// SegmentGone error with the session and the number, which the callers pass on.
MediaResult<lib::SegmentInfo> find_segment(const ovist_engine::index::SegmentIndex& index,
                                           ovist_protocol::SegmentSeq seq) {
  for (auto& segment : index.list())
    if (segment.seq == seq) return std::move(segment);
  return std::unexpected(
      derivative_failed(deriv::DerivativeError{deriv::DerivativeError::SegmentGone{index.session_id(), seq}}));
}

// Lays a segment's tiles out in a single row, so that one picture and one JSON record describe the
// segment.
Result segment_strip(const lib::SegmentInfo& segment, const jobs::FilmstripSpec& spec,
                     const std::filesystem::path& folder, ovist_runtime::files::FileOps* given) {
  auto& files = files_of(given);
  const auto tile = tile_of(spec);
  const MediaTime end{segment.start.value + segment.duration.value};
  const auto times = deriv::pick::strip_times(segment.start, end, spec.interval);
  // Tested before any tile is drawn, so too short an interval costs neither memory nor files.
  if (times.size() > deriv::pick::kMaxTiles) return too_many_tiles(segment.duration, spec.interval);
  jobs::SegmentStrip strip;
  strip.seq = segment.seq;
  strip.range = lib::MediaRange{segment.start, end};
  strip.tile_width = tile.width;
  strip.tile_height = tile.height;
  strip.tiles = times;
  std::optional<std::filesystem::path> image;
  // Without tiles no picture is drawn or written: image stays empty and strip.file keeps its
  // default. The record is written all the same. The test also makes sure that sheets.front() has
  // a sheet to give.
  if (!times.empty()) {
    const auto tiles = grey_tiles(times.size(), tile);
    // As many columns as tiles and one row, so the first sheet holds the whole strip.
    const deriv::layout::SheetLayout row{static_cast<std::uint32_t>(times.size()), 1, tile.width, tile.height};
    const auto sheets = deriv::layout::sheets(tiles, row);
    auto jpeg = deriv::image::to_jpeg(sheets.front(), spec.quality);
    if (!jpeg) return std::unexpected(image_failed(std::move(jpeg.error())));
    const auto path = deriv::paths::strip_jpg(folder, spec.level, segment.seq.value);
    if (auto written = write_file(files, path, *jpeg); !written) return std::unexpected(std::move(written.error()));
    // The record gets a name made without the folder; the full path goes back to the caller in the
    // output.
    strip.file = deriv::paths::strip_name(segment.seq.value);
    image = path;
  }
  const auto record = deriv::paths::strip_json(folder, spec.level, segment.seq.value);
  if (auto written = write_file(files, record, ovist_protocol::json::to_json(strip)); !written)
    return std::unexpected(std::move(written.error()));
  return JobOutput(DerivativeOutput(DerivativeOutputs::SegmentFilmstrip{spec.level, std::move(strip), std::move(image)}));
}

// Unlike a segment's strip, the tiles go onto sheets of spec.columns by spec.rows, so there can be
// several pictures with one index for them together.
Result clip_filmstrip(MediaTime duration, const jobs::FilmstripSpec& spec, const std::filesystem::path& folder,
                      ovist_runtime::files::FileOps* given) {
  auto& files = files_of(given);
  const auto tile = tile_of(spec);
  const auto times = deriv::pick::storyboard_times(duration, spec.interval);
  // As with a segment's strip, the limit is tested before drawing.
  if (times.size() > deriv::pick::kMaxTiles) return too_many_tiles(duration, spec.interval);
  const auto tiles = grey_tiles(times.size(), tile);
  const deriv::layout::SheetLayout grid{spec.columns, spec.rows, tile.width, tile.height};
  const auto sheets = deriv::layout::sheets(tiles, grid);
  const auto dir = deriv::paths::kind_dir(folder, spec.level);
  std::vector<std::string> names;
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    auto jpeg = deriv::image::to_jpeg(sheets[i], spec.quality);
    if (!jpeg) return std::unexpected(image_failed(std::move(jpeg.error())));
    // Numbered by the sheet's place in the list. names is filled in the same order, which ties
    // each name to its sheet in the tile plan.
    auto name = deriv::paths::sheet_name(static_cast<std::uint32_t>(i));
    if (auto written = write_file(files, dir / name, *jpeg); !written) return std::unexpected(std::move(written.error()));
    names.push_back(std::move(name));
  }
  // Gets the same times and grid as the sheets above; different ones would make the index point at
  // the wrong tiles.
  auto index = deriv::pick::tile_plan(times, duration, grid, std::move(names));
  // The same index is written twice, as WebVTT and as JSON. The JSON comes last, and its path is
  // the one reported.
  if (auto written = write_file(files, deriv::paths::index_vtt(folder, spec.level), jobs::storyboard_vtt(index));
      !written)
    return std::unexpected(std::move(written.error()));
  const auto json = deriv::paths::index_json(folder, spec.level);
  if (auto written = write_file(files, json, ovist_protocol::json::to_json(index)); !written)
    return std::unexpected(std::move(written.error()));
  return JobOutput(DerivativeOutput(DerivativeOutputs::ClipFilmstrip{spec.level, json, std::move(index)}));
}

// Makes one file a level for the range from start to end. With extend, the pairs go through
// write_level(), which reports the file's length in its header; without it, the file is written
// whole in one go. A failure at one level ends the job and leaves the files of earlier levels in
// place.
Result peaks(MediaTime start, MediaTime end, const jobs::PeaksSpec& spec, const std::filesystem::path& folder,
             bool extend, ovist_runtime::files::FileOps& files) {
  const auto first_sample = static_cast<std::uint64_t>(sample_at(start));
  const auto end_sample = static_cast<std::uint64_t>(sample_at(end));
  DerivativeOutputs::Peaks out;
  for (const auto level : spec.levels) {
    const std::uint64_t spp = deriv::peaks::samples_per_pixel(kSampleRate, level);
    // The first pixel is rounded down and the end is rounded up, so a pixel covered in part is
    // included. With 480 samples a pixel, samples 1,000 to 2,000 give the pixels 2, 3 and 4, as
    // end_pixel is 5 and not part of the range.
    const std::uint64_t first_pixel = first_sample / spp;
    const std::uint64_t end_pixel = (end_sample + spp - 1) / spp;
    deriv::peaks::LevelPeaks peaks{.pairs = {},
                                   .first = first_pixel,
                                   .sample_rate = kSampleRate,
                                   .samples_per_pixel = static_cast<std::uint32_t>(spp)};
    for (std::uint64_t j = first_pixel; j < end_pixel; ++j) peaks.pairs.push_back(saw_tooth(j));
    const auto path = deriv::paths::peaks_file(folder, kTrack, level);
    std::uint64_t length = 0;
    if (extend) {
      // In the other branch write_file() makes the folder; write_level() is called directly, so it
      // is made here first.
      if (auto made = make_folder(files, path.parent_path()); !made) return std::unexpected(std::move(made.error()));
      auto header = deriv::peaks::write_level(files, path, peaks, spec.bits);
      if (!header)
        return std::unexpected(
            derivative_failed(deriv::DerivativeError{deriv::DerivativeError::Peaks{std::move(header.error())}}));
      length = header->length;
    } else {
      if (auto written = write_file(files, path, deriv::peaks::header_bytes(peaks, spec.bits)); !written)
        return std::unexpected(std::move(written.error()));
      // Counted from pixel zero and capped at kMaxLength. One second of a clip at 480 samples a
      // pixel gives 100.
      length = std::min<std::uint64_t>(first_pixel + peaks.pairs.size(), deriv::peaks::kMaxLength);
    }
    // Reports two counts: the pairs made by this call and the length of the file, which can be
    // larger when a file is extended.
    out.files.push_back(PeaksOutput{std::to_string(kTrack), level, path, first_pixel, peaks.pairs.size(), length});
  }
  return JobOutput(DerivativeOutput(std::move(out)));
}

// The picture is the same plain grey for any time; at does not change it and is just reported
// back.
Result poster(MediaTime at, const std::filesystem::path& folder, ovist_runtime::files::FileOps* given) {
  const auto picture = deriv::image::filled(480, 270, {64, 64, 64});
  auto jpeg = deriv::image::to_jpeg(picture, 90);
  if (!jpeg) return std::unexpected(image_failed(std::move(jpeg.error())));
  const auto path = deriv::paths::poster(folder);
  if (auto written = write_file(files_of(given), path, *jpeg); !written) return std::unexpected(std::move(written.error()));
  return JobOutput(DerivativeOutput(DerivativeOutputs::Poster{path, jpeg->size(), at, 0.0}));
}

Result write_media(const std::filesystem::path& folder, const DerivativeInput& input, const jobs::JobSpec& spec,
                   ovist_runtime::files::FileOps* files) {
  const auto mismatch = [] {
    return std::unexpected(MediaError::invalid_input("derivative spec does not match its input"));
  };
  // The input holds one alternative, so at most one of these pointers is set. The branches below
  // test them against the spec's source.
  const auto* clip = std::get_if<DerivativeInput::Clip>(&input.value);
  const auto* session = std::get_if<DerivativeInput::Session>(&input.value);
  if (clip) {
    std::error_code ec;
    // The overload with an error code does not throw; a failed lookup counts as a missing file.
    // This comes before the folder is made, so a missing clip leaves no folder behind.
    if (!std::filesystem::exists(clip->file, ec))
      return std::unexpected(MediaError::pipeline(fmt::format("cannot open {}", clip->file.string())));
  }
  if (auto made = make_folder(files_of(files), folder); !made) return std::unexpected(std::move(made.error()));
  // Tested once here, so the branches below can dereference session->index.
  if (session && !session->index) return mismatch();

  if (const auto* strip = spec.get<jobs::JobSpecKinds::Filmstrip>()) {
    // A segment source needs a session as input and a clip source needs a clip. A crossed pair
    // passes both tests and ends in mismatch().
    if (const auto* segment = strip->source.get<lib::SegmentSource>(); segment && session) {
      auto found = find_segment(*session->index, segment->seq);
      if (!found) return std::unexpected(std::move(found.error()));
      return segment_strip(*found, strip->spec, folder, files);
    }
    if (strip->source.is<lib::ClipSource>() && clip) return clip_filmstrip(clip->duration, strip->spec, folder, files);
    return mismatch();
  }
  if (const auto* p = spec.get<jobs::JobSpecKinds::Peaks>()) {
    auto& through = files_of(files);
    if (const auto* segment = p->source.get<lib::SegmentSource>(); segment && session) {
      auto found = find_segment(*session->index, segment->seq);
      if (!found) return std::unexpected(std::move(found.error()));
      const MediaTime end{found->start.value + found->duration.value};
      // A segment's peaks are placed at session time and extend the level's file. A clip starts at
      // zero and gets its file written whole.
      return peaks(found->start, end, p->spec, folder, true, through);
    }
    if (p->source.is<lib::ClipSource>() && clip) return peaks(MediaTime{0}, clip->duration, p->spec, folder, false, through);
    return mismatch();
  }
  if (const auto* pick = spec.get<jobs::JobSpecKinds::PickThumbnail>()) {
    if (!clip) return mismatch();
    // Without a chosen focus the middle of the clip is used, rounded down: 9,000,001 gives
    // 4,500,000.
    const MediaTime at = pick->pick.focus.value_or(MediaTime{clip->duration.value / 2});
    return thumbnail(clip->file, at, clip->thumbnail, files);
  }
  if (const auto* pick = spec.get<jobs::JobSpecKinds::PickPoster>()) {
    if (!session) return mismatch();
    // The segment has to be listed still, although no footage is read: its start is the time
    // reported with the poster.
    auto found = find_segment(*session->index, pick->seq);
    if (!found) return std::unexpected(std::move(found.error()));
    return poster(found->start, folder, files);
  }
  // Reached by the kinds of spec not handled above; they get the same answer as a wrong input.
  return mismatch();
}

}  // namespace ovist_recorder::media::simulated
