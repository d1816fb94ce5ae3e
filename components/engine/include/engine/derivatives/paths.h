// The names of the files in a derivative folder, and the reading back of a level folder's
// per-segment strip records. Pure path joins but for read_index, which lists and reads the disk
// and runs on a blocking worker (the local API's session strip index calls it).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/derivatives/errors.h"
#include "protocol/jobs/filmstrip_spec.h"
#include "protocol/jobs/segment_strip.h"

namespace ovist_engine::derivatives::paths {

using ovist_protocol::jobs::FilmstripLevel;
using ovist_protocol::jobs::SegmentStrip;

// "filmstrip" for the strip level, "storyboard" for the storyboard level.
std::string_view level_folder_name(FilmstripLevel level);

// <folder>/filmstrip or <folder>/storyboard.
std::filesystem::path kind_dir(const std::filesystem::path& folder, FilmstripLevel level);
std::filesystem::path index_json(const std::filesystem::path& folder, FilmstripLevel level);
std::filesystem::path index_vtt(const std::filesystem::path& folder, FilmstripLevel level);
// "sheet-{:03}.jpg".
std::string sheet_name(std::uint32_t sheet);
// "{:08}.jpg".
std::string strip_name(std::uint32_t seq);
std::filesystem::path strip_jpg(const std::filesystem::path& folder, FilmstripLevel level, std::uint32_t seq);
std::filesystem::path strip_json(const std::filesystem::path& folder, FilmstripLevel level, std::uint32_t seq);
// <folder>/peaks/{track}-{pixels per second}.dat.
std::filesystem::path peaks_file(const std::filesystem::path& folder, std::uint32_t track,
                                 std::uint32_t pixels_per_second);
// <folder>/poster.jpg.
std::filesystem::path poster(const std::filesystem::path& folder);

// Whether a file name read from a strip record or an index is a bare name of ours
// ("00000042.jpg"; "sheet-003.jpg", three digits or more), so that joining it to the level folder
// stays inside it.
bool is_strip_name(std::string_view name);
bool is_sheet_name(std::string_view name);

// The strip records of the level folder (entries named only by digits with the extension
// "json"), sorted by `seq`, stable; a record naming an image that is not a bare strip name is
// left out like an unreadable one. A missing folder gives an empty list; a record that cannot
// be read or parsed is left out; a folder that cannot be listed is the error "i/o on {folder}".
std::expected<std::vector<SegmentStrip>, DerivativeError> read_index(const std::filesystem::path& folder,
                                                                     FilmstripLevel level);

}  // namespace ovist_engine::derivatives::paths
