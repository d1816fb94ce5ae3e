// Candidate times, frame measures and the scored choice of a thumbnail or poster frame.
#include "engine/derivatives/pick.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/derivatives/filmstrip.h"

namespace ovist_engine::derivatives::pick {

// Times may lie near either end of 64 bits, so sums, products and distances of them are formed at
// this width.
__extension__ using Wide = __int128;
__extension__ using UWide = unsigned __int128;

// Works out the height that goes with a width of 640 and leaves the final size to
// layout::tile_size: 1920 by 1080 asks for 1080 * 640 / 1920 = 360. A zero width divides by 1, and
// a height too large for 32 bits is held at the maximum before the cast.
std::pair<std::uint32_t, std::uint32_t> picture_size(std::uint32_t width, std::uint32_t height) {
  const std::uint64_t wanted = std::uint64_t{height} * 640 / std::max<std::uint32_t>(width, 1);
  const auto size = layout::tile_size(width, height, static_cast<std::uint32_t>(std::min<std::uint64_t>(wanted, UINT32_MAX)));
  return {size.width, size.height};
}

// Returns ascending times without repeats, in microseconds, all between 0 and the last frame.
// There is always at least one. With a focus they run from 2.5 s before it to 1 s after it in
// steps of 250 ms, and otherwise twenty are spread from 10% to 90% of the length.
std::vector<MediaTime> candidate_times(MediaTime end, MediaTime last_frame,
                                       const ovist_protocol::jobs::ThumbnailPick& pick) {
  const std::int64_t last = std::max<std::int64_t>(last_frame.value, 0);
  std::vector<std::int64_t> times;
  if (pick.focus) {
    // In 128 bits: a last frame near the largest time leaves no room above it.
    const std::int64_t f = std::clamp<std::int64_t>(pick.focus->value, 0, last);
    const Wide from = std::max<Wide>(Wide{f} - 2'500'000, 0);
    const Wide to = std::min<Wide>(Wide{f} + 1'000'000, last);
    for (Wide t = from; t <= to; t += 250'000) times.push_back(static_cast<std::int64_t>(t));
    // When the start was cut off at 0, the steps can miss the focus itself: a focus of 1,100,000
    // falls between 1,000,000 and 1,250,000. It is added and sorted in, because the order matters
    // to the duplicate removal below and to frame_time.
    if (std::find(times.begin(), times.end(), f) == times.end()) {
      times.push_back(f);
      std::sort(times.begin(), times.end());
    }
  } else {
    const std::int64_t e = std::max<std::int64_t>(end.value, 1);
    const std::int64_t base = e / 10;
    const std::int64_t span = static_cast<std::int64_t>(static_cast<Wide>(e) * 8 / 10);
    for (std::int64_t k = 0; k < 20; ++k) {
      // For an end of 10 s this runs from 1,000,000 (k = 0) to 9,000,000 (k = 19). In a very short
      // file several k give the same time, or are held at the last frame; the repeats are dropped
      // below.
      times.push_back(std::min<std::int64_t>(last, base + static_cast<std::int64_t>(static_cast<Wide>(span) * k / 19)));
    }
  }
  std::vector<std::int64_t> kept;
  for (std::int64_t t : times) {
    const bool avoided = std::any_of(pick.avoid.begin(), pick.avoid.end(), [t](const auto& r) {
      // The end of an avoided range is outside it, so a time exactly at r.end stays.
      return r.start.value <= t && t < r.end.value;
    });
    if (!avoided) kept.push_back(t);
  }
  // If the avoided ranges cover every candidate, they are disregarded, so that there is still
  // something to pick from.
  if (kept.empty()) kept = std::move(times);
  // std::unique removes only equal neighbours, which is enough because the times ascend.
  kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
  std::vector<MediaTime> out;
  out.reserve(kept.size());
  for (std::int64_t t : kept) out.push_back(MediaTime{t});
  return out;
}

namespace {

// One brightness byte per pixel. The weights add up to 256, so the shift by 8 cannot leave the
// byte range: white gives 255 and pure green 149. Bytes after the last whole pixel are ignored.
std::vector<std::uint8_t> luma_of(const image::RgbImage& image) {
  const std::size_t n = image.pixels.size() / 3;
  std::vector<std::uint8_t> y(n);
  const std::uint8_t* p = image.pixels.data();
  for (std::size_t i = 0; i < n; ++i, p += 3) {
    y[i] = static_cast<std::uint8_t>((77u * p[0] + 150u * p[1] + 29u * p[2]) >> 8);
  }
  return y;
}

// An S-shaped curve through 0, 0.5 and 1 that is level at both ends; 0.25 gives about 0.16. It
// needs an input from 0 to 1, which callers ensure with clamp01.
float smooth(float x) { return x * x * (3 - 2 * x); }
float clamp01(float x) { return std::clamp(x, 0.0f, 1.0f); }

}  // namespace

// Measures one picture for frame_time. Where a picture is too small or its pixels do not fill
// width times height, the sharpness keeps its starting value and the flatness is set to 1.
FrameStats frame_stats(const image::RgbImage& image) {
  FrameStats s;
  const auto y = luma_of(image);
  const std::size_t n = y.size();
  const std::size_t w = image.width;
  const std::size_t h = image.height;

  float sum = 0;
  for (std::uint8_t v : y) sum += static_cast<float>(v);
  s.mean_luma = sum / static_cast<float>(n == 0 ? 1 : n);

  std::uint64_t histogram[256] = {};
  for (std::uint8_t v : y) ++histogram[v];
  // Returns the first brightness at which more than the given share of pixels has been counted:
  // with 100 pixels and 0.05 it is that of the sixth darkest. An empty picture gives 255 for every
  // share, hence a spread of 0.
  auto percentile = [&](float share) {
    const auto bound = static_cast<std::uint32_t>(share * static_cast<float>(n));
    std::uint64_t seen = 0;
    for (int v = 0; v < 256; ++v) {
      seen += histogram[v];
      if (seen > bound) return v;
    }
    return 255;
  };
  // Leaving out about 5% at each end keeps a few very dark or very bright pixels from making a
  // dull picture look rich in contrast.
  s.luma_spread = static_cast<float>(percentile(0.95f) - percentile(0.05f));

  // Each pixel measured needs four neighbours, so the border is left out. The test on n keeps the
  // indexes inside the buffer when fewer pixels came than the size promises.
  if (w >= 3 && h >= 3 && n >= w * h) {
    double total = 0, squares = 0;
    std::size_t count = 0;
    for (std::size_t yy = 1; yy + 1 < h; ++yy) {
      for (std::size_t x = 1; x + 1 < w; ++x) {
        const std::size_t i = yy * w + x;
        // The centre against its four neighbours. Even areas and steady gradients give 0, edges
        // give large values, and the variance of these values is the sharpness.
        const double v = 4.0 * y[i] - y[i - 1] - y[i + 1] - y[i - w] - y[i + w];
        total += v;
        squares += v * v;
        ++count;
      }
    }
    const double mean = total / static_cast<double>(count);
    s.sharpness = static_cast<float>(squares / static_cast<double>(count) - mean * mean);
  }

  if (w < 16 || h < 16 || n < w * h) {
    s.flatness = 1.0f;
  } else {
    // Counts whole 16 by 16 blocks only: a height of 360 gives 22 rows, and the last 8 lines are
    // not looked at.
    const std::size_t bw = w / 16, bh = h / 16;
    std::size_t flat = 0;
    for (std::size_t by = 0; by < bh; ++by) {
      for (std::size_t bx = 0; bx < bw; ++bx) {
        float bsum = 0, bsq = 0;
        for (std::size_t yy = by * 16; yy < by * 16 + 16; ++yy) {
          for (std::size_t x = bx * 16; x < bx * 16 + 16; ++x) {
            const float v = y[yy * w + x];
            bsum += v;
            bsq += v * v;
          }
        }
        const float mean = bsum / 256.0f;
        // A variance of 6.25 is a standard deviation of 2.5 brightness steps; a block below that
        // counts as flat.
        if (bsq / 256.0f - mean * mean < 6.25f) ++flat;
      }
    }
    s.flatness = bw * bh == 0 ? 1.0f : static_cast<float>(flat) / static_cast<float>(bw * bh);
  }

  if (n > 0) {
    double rg_sum = 0, rg_sq = 0, yb_sum = 0, yb_sq = 0;
    const std::uint8_t* p = image.pixels.data();
    for (std::size_t i = 0; i < n; ++i, p += 3) {
      // Two colour axes, red against green and yellow against blue. Any grey gives 0 on both,
      // while pure red gives 255 and 127.5.
      const double rg = double(p[0]) - double(p[1]);
      const double yb = (double(p[0]) + double(p[1])) / 2.0 - double(p[2]);
      rg_sum += rg;
      rg_sq += rg * rg;
      yb_sum += yb;
      yb_sq += yb * yb;
    }
    const double dn = static_cast<double>(n);
    const double rg_mean = rg_sum / dn, yb_mean = yb_sum / dn;
    // Rounding can push the variance of an even picture slightly below 0, and its square root
    // would then be NaN.
    const double rg_var = std::max(rg_sq / dn - rg_mean * rg_mean, 0.0);
    const double yb_var = std::max(yb_sq / dn - yb_mean * yb_mean, 0.0);
    s.colourfulness = static_cast<float>(std::sqrt(rg_var + yb_var) +
                                         0.3 * std::sqrt(rg_mean * rg_mean + yb_mean * yb_mean));
  }
  return s;
}

// The mean brightness change per pixel, from 0 to 255. Pictures with different pixel counts, or
// with none, give 0, which frame_time reads as no motion.
float frame_difference(const image::RgbImage& a, const image::RgbImage& b) {
  const std::size_t na = a.pixels.size() / 3, nb = b.pixels.size() / 3;
  if (na != nb || nb == 0) return 0;
  const auto ya = luma_of(a), yb = luma_of(b);
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < na; ++i) total += static_cast<std::uint64_t>(std::abs(int(ya[i]) - int(yb[i])));
  return static_cast<float>(static_cast<double>(total) / static_cast<double>(na));
}

// Scores every candidate and picks one; `scored` keeps the candidates' order, so `chosen` indexes
// both. The candidates must ascend in time, since the first and the last give the midpoint and the
// span. With no candidates, `chosen` stays unset.
Choice frame_time(std::span<const Candidate> candidates, std::optional<MediaTime> focus) {
  Choice choice;
  const std::size_t n = candidates.size();
  if (n == 0) return choice;
  std::vector<FrameStats> stats;
  stats.reserve(n);
  for (const auto& c : candidates) stats.push_back(frame_stats(c.frame));
  // Nearly black, nearly white and low-contrast frames get no score of their own, and their
  // sharpness does not count towards the best.
  auto usable = [&](const FrameStats& s) {
    return s.mean_luma >= 18 && s.mean_luma <= 245 && s.luma_spread >= 20;
  };
  // Starting just above 0 keeps the division by best_sharpness defined when no usable frame has
  // any sharpness.
  float best_sharpness = std::numeric_limits<float>::epsilon();
  for (const auto& s : stats) {
    if (usable(s) && !std::isnan(s.sharpness)) best_sharpness = std::max(best_sharpness, s.sharpness);
  }
  const std::int64_t first_at = candidates.front().at.value, last_at = candidates.back().at.value;
  const std::int64_t midpoint = static_cast<std::int64_t>((static_cast<Wide>(first_at) + last_at) / 2);
  const double span = std::max(static_cast<double>(last_at - first_at) / 1'000'000.0, 1.0);
  std::vector<float> differences;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    differences.push_back(frame_difference(candidates[i].frame, candidates[i + 1].frame));
  }
  for (std::size_t i = 0; i < n; ++i) {
    ScoredFrame sf;
    sf.at = candidates[i].at;
    sf.stats = stats[i];
    float msum = 0;
    int mcount = 0;
    // Motion is the mean change to the neighbours on either side; the first and last frames have
    // one neighbour, and a lone frame has none.
    if (i > 0) msum += differences[i - 1], ++mcount;
    if (i + 1 < n) msum += differences[i], ++mcount;
    sf.motion = mcount == 0 ? 0.0f : msum / static_cast<float>(mcount);
    if (usable(stats[i])) {
      // The weights add up to 1. Every usable frame gets 0.2, and the sharpest one reaches 1 if
      // its colourfulness is at least 60.
      const float quality = 0.55f * clamp01(stats[i].sharpness / best_sharpness) +
                            0.25f * clamp01(stats[i].colourfulness / 60.0f) + 0.2f;
      // Full steadiness up to a motion of 0.5, falling to none at 3.
      const float steadiness = n < 2 ? 1.0f : 1.0f - smooth(clamp01((sf.motion - 0.5f) / 2.5f));
      const float flat_penalty = smooth(clamp01((stats[i].flatness - 0.35f) / 0.4f));
      double timing;
      const double t = static_cast<double>(sf.at.value);
      if (focus) {
        // The peak lies a quarter of a second before the focus. At the focus itself g is 0.2 and
        // the timing about 0.96; one second after it g is 1 and the timing about 0.37.
        const double g = ((t - static_cast<double>(focus->value)) / 1'000'000.0 + 0.25) / 1.25;
        timing = std::exp(-g * g);
      } else {
        const double g = (t - static_cast<double>(midpoint)) / 1'000'000.0 / span;
        // Without a focus the middle is only mildly preferred: the first and last candidates still
        // get about 0.81.
        timing = 0.7 + 0.3 * std::exp(-4.0 * g * g);
      }
      // Poor timing can take away at most 60%. The flatness cut, up to 85%, needs a frame that is
      // both still and flat, so a flat frame in motion keeps its score.
      sf.score = (0.4f + 0.6f * static_cast<float>(timing)) * quality * (1.0f - 0.85f * steadiness * flat_penalty);
    }
    choice.scored.push_back(sf);
  }
  // Total order on floats, the later winning ties.
  auto key = [](float f) {
    std::int32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    // Flips the lower 31 bits of negative values, so that comparing integers orders them as
    // floats: -1.0 comes below -0.5. NaN gets a fixed place too.
    return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
  };
  std::size_t best = 0;
  for (std::size_t i = 1; i < n; ++i) {
    if (key(choice.scored[i].score) >= key(choice.scored[best].score)) best = i;
  }
  // A single candidate is taken whatever its score.
  if (choice.scored[best].score > 0 || n == 1) {
    choice.chosen = n == 1 && !(choice.scored[best].score > 0) ? 0 : best;
    return choice;
  }
  // With no score above 0, the time decides: the candidate nearest the focus or the midpoint wins,
  // and the earlier one on a tie.
  const std::int64_t target = focus ? focus->value : midpoint;
  std::size_t nearest = 0;
  auto distance = [&](std::size_t i) {
    const Wide d = static_cast<Wide>(choice.scored[i].at.value) - target;
    return d < 0 ? -d : d;
  };
  for (std::size_t i = 1; i < n; ++i) {
    if (distance(i) < distance(nearest)) nearest = i;
  }
  choice.chosen = nearest;
  return choice;
}

}  // namespace ovist_engine::derivatives::pick
