// What the simulated backend notes of its use, for tests and diagnostics: a summary of each job,
// the tracks of each audio test, every gain change, and the tracks of the open meter. One lock,
// held only to read or change one entry.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ovist_recorder::media::simulated {

struct SimulatedState {
  std::mutex m;
  std::vector<std::string> job_log;                          // m
  std::vector<std::vector<std::string>> audio_test_log;      // m
  std::vector<std::pair<std::string, double>> gain_log;      // m
  // The open meter's track ids; none while no meter is open.
  std::optional<std::vector<std::string>> meter_tracks;      // m
};

}  // namespace ovist_recorder::media::simulated
