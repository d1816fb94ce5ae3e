// Kill calibration: the confidence threshold of on-screen kills that best reproduces the kills
// the game's service counted per round, learnt from the recent matches. Pure.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "protocol/games/kill_calibration.h"
#include "protocol/games/round_stats.h"
#include "protocol/quantities.h"

namespace ovist_events::kill_calibration {

using ovist_protocol::games::KillCalibration;
using ovist_protocol::games::KillSample;

// A kill that vision detected: where, and how sure.
struct KillDetection {
  ovist_protocol::MediaTime at;
  float confidence = 0;
};

struct MatchSamples {
  std::vector<KillSample> samples;
  std::uint32_t outside = 0;  // detections in no round's widened span
};

// Detections this long before a round's start (inclusive) and after its end (exclusive) still
// belong to the round.
inline constexpr std::int64_t kRoundSlackMicros = 3'000'000;
// Fewer samples give no threshold.
inline constexpr std::size_t kMinSamples = 8;

// One sample for each round with a range, then one with `serverKills` 0 for the detections
// outside every round, when there are any.
MatchSamples match_samples(std::span<const ovist_protocol::games::RoundStats> rounds,
                           std::span<const KillDetection> kills);

// Appends and keeps the newest 40.
void add_samples(KillCalibration& calibration, std::vector<KillSample> samples);

// The smallest confidence with the least error, when it beats counting every detection and is
// above 0; none with fewer than 8 samples.
std::optional<float> calibrate(const KillCalibration& calibration);

}  // namespace ovist_events::kill_calibration
