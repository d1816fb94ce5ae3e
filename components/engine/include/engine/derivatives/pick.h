// Choosing the frame of a file that makes the best still picture (a clip's thumbnail, a
// session's poster): the candidate times, per-frame measures, and the scored choice. Pure
// computation on the caller's values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "engine/derivatives/image.h"
#include "protocol/jobs/thumbnail_pick.h"
#include "protocol/quantities.h"

namespace ovist_engine::derivatives::pick {

using ovist_protocol::MediaTime;

// The picture size of a picked frame: about 640 pixels wide, never taller than the source,
// both sides even and at least 2.
std::pair<std::uint32_t, std::uint32_t> picture_size(std::uint32_t width, std::uint32_t height);

// At most 20 times: around the focus (2.5 s before to 1 s after, every 250 ms, plus the focus)
// or evenly from 10 % to 90 % of `end`; none inside an avoid range unless all are.
std::vector<MediaTime> candidate_times(MediaTime end, MediaTime last, const ovist_protocol::jobs::ThumbnailPick& pick);

struct FrameStats {
  float mean_luma = 0;
  float luma_spread = 0;
  float sharpness = 0;
  float flatness = 0;
  float colourfulness = 0;
};

FrameStats frame_stats(const image::RgbImage& image);
// The mean absolute luma difference; 0 for different pixel counts or an empty second frame.
float frame_difference(const image::RgbImage& a, const image::RgbImage& b);

struct ScoredFrame {
  MediaTime at;
  FrameStats stats;
  float motion = 0;
  float score = 0;
};

struct Candidate {
  MediaTime at;
  image::RgbImage frame;
};

struct Choice {
  std::vector<ScoredFrame> scored;  // one a candidate, in order
  std::optional<std::size_t> chosen;
};

// Scores the candidates (in time order) and picks one: the best score, the later on a tie;
// with no positive score, the one nearest the focus (or the candidates' midpoint).
Choice frame_time(std::span<const Candidate> candidates, std::optional<MediaTime> focus);

}  // namespace ovist_engine::derivatives::pick
