// Derivative files of a clip as its derivative jobs leave them, for the tests of what offers
// them to the cloud (the upload worker, a transfer into the cloud).
#pragma once

#include <filesystem>
#include <vector>

#include "engine/derivatives/peaks.h"
#include "protocol/jobs/filmstrip_index.h"
#include "protocol/json.h"
#include "temp_dir.h"

namespace ovist_recorder::testing {

// A clip's filmstrip (index, storyboard, one sheet) and one peaks file in its derivative folder:
// the two derivative sets an upload offers.
inline void write_clip_derivatives(const std::filesystem::path& folder) {
  namespace jobs = ovist_protocol::jobs;
  namespace peaks = ovist_engine::derivatives::peaks;
  std::filesystem::create_directories(folder / "filmstrip");
  std::filesystem::create_directories(folder / "peaks");
  jobs::FilmstripIndex index;
  index.sheets = {"sheet-000.jpg"};
  put(folder / "filmstrip" / "index.json", ovist_protocol::json::to_json(index));
  put(folder / "filmstrip" / "index.vtt", "WEBVTT\n");
  put(folder / "filmstrip" / "sheet-000.jpg", "jpeg");
  peaks::LevelPeaks level{std::vector<peaks::PeakPair>(100, peaks::PeakPair{-1, 1}), 0, 48'000, 480};
  put(folder / "peaks" / "1-100.dat", peaks::header_bytes(level, jobs::PeakBits::eight));
}

}  // namespace ovist_recorder::testing
