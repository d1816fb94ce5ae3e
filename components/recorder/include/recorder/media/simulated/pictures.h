// The made-up pictures of the simulated backend: the SVG thumbnail that names its time, and the
// grey of each filmstrip tile.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "recorder/media/backend.h"
#include "runtime/files/file_ops.h"

namespace ovist_recorder::media::simulated {

// One line of SVG, 320 x 180, reading "Simulated · {seconds, one decimal} s".
std::string thumbnail_svg(ovist_protocol::MediaTime at);

// The red, green and blue value of tile k (from 0, in time order): 48 + 16 * (k mod 8).
std::uint8_t tile_grey(std::uint64_t k);

// Writes the SVG for `at` at `output` with the extension "svg" (its folder is not created), after
// checking that `source` exists: synced and renamed into place through `files` (the plain calls
// when none), its folder synced. Blocks.
MediaResult<JobOutput> thumbnail(const std::filesystem::path& source, ovist_protocol::MediaTime at,
                                 const std::filesystem::path& output, ovist_runtime::files::FileOps* files = nullptr);

}  // namespace ovist_recorder::media::simulated
