/*
 * Cuts a filmstrip index down to a time window and writes an index as WebVTT text whose cues point
 * at tile rectangles inside the sheets. Both walk the tiles in stored order and skip a tile whose
 * sheet number has no entry in the sheet list.
 */
#include "protocol/jobs/filmstrip_index.h"

#include <algorithm>
#include <fmt/format.h>

namespace ovist_protocol::jobs {

namespace {

// hh:mm:ss.mmm, hours with at least two digits; times before zero are written as zero.
void append_vtt_time(std::string& out, MediaTime time) {
  // The value counts microseconds: 3'723'004'000 gives 01:02:03.004. Anything below a millisecond
  // is cut off, not rounded.
  std::int64_t t = std::max<std::int64_t>(time.value, 0);
  fmt::format_to(std::back_inserter(out), "{:02}:{:02}:{:02}.{:03}", t / 3'600'000'000, (t / 60'000'000) % 60,
                 (t / 1'000'000) % 60, (t / 1000) % 1000);
}

}  // namespace

FilmstripIndex FilmstripIndex::window(std::optional<MediaTime> from, std::optional<MediaTime> to) const {
  FilmstripIndex out{tile_width, tile_height, {}, {}};
  std::vector<std::optional<std::uint32_t>> renumbered(sheets.size());
  for (const FilmstripTile& tile : tiles) {
    // A tile that ends exactly at `from` or starts exactly at `to` is outside the window; tiles
    // partly inside keep their full times.
    if (from && from->value >= tile.end.value) continue;
    if (to && tile.start.value >= to->value) continue;
    if (tile.sheet >= sheets.size()) continue;
    auto& sheet = renumbered[tile.sheet];
    // A sheet gets its new number at its first kept tile, so if sheets 3 and 5 are met in that
    // order they become 0 and 1, and unused sheets are dropped.
    if (!sheet) {
      sheet = static_cast<std::uint32_t>(out.sheets.size());
      out.sheets.push_back(sheets[tile.sheet]);
    }
    FilmstripTile kept = tile;
    kept.sheet = *sheet;
    out.tiles.push_back(kept);
  }
  return out;
}

std::string storyboard_vtt(const FilmstripIndex& index) {
  std::string out = "WEBVTT\n";
  for (const FilmstripTile& tile : index.tiles) {
    if (tile.sheet >= index.sheets.size()) continue;
    out += '\n';
    append_vtt_time(out, tile.start);
    out += " --> ";
    append_vtt_time(out, tile.end);
    fmt::format_to(std::back_inserter(out), "\n{}#xywh={},{},{},{}\n", index.sheets[tile.sheet], tile.x, tile.y,
                   index.tile_width, index.tile_height);
  }
  return out;
}

}  // namespace ovist_protocol::jobs
