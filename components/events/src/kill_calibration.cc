// The kill calibration: samples of a match and the threshold search.
#include "events/kill_calibration.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ovist_events::kill_calibration {
namespace {

// Half open, so of two spans that only touch, one holds a kill at the shared border: 100 to 200
// holds 199 but not 200.
struct Span {
  std::int64_t from;  // inclusive
  std::int64_t to;    // exclusive
  bool holds(std::int64_t at) const { return at >= from && at < to; }
};

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  // An overflow needs both values to have the same sign, so the sign of `b` alone tells which
  // limit was passed.
  if (__builtin_add_overflow(a, b, &out)) return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return out;
}

// Sum of |detected − counted| over the samples, in 32 bits.
std::uint32_t error_at(const KillCalibration& c, float threshold) {
  std::uint32_t total = 0;
  for (const auto& s : c.samples) {
    std::uint32_t n = 0;
    for (float v : s.confidences)
      if (v >= threshold) ++n;  // NaN never counts
    // Unsigned, so the smaller is taken from the larger to avoid wrapping. Confidences 0.9, 0.6
    // and 0.3 at threshold 0.5 give n = 2; with 1 counted kill the difference is 1.
    const std::uint32_t diff = n > s.server_kills ? n - s.server_kills : s.server_kills - n;
    total = diff > std::numeric_limits<std::uint32_t>::max() - total ? std::numeric_limits<std::uint32_t>::max()
                                                                     : total + diff;
  }
  return total;
}

// The total order of floats: negative zero before positive zero.
bool total_less(float a, float b) {
  if (a == b) return std::signbit(a) && !std::signbit(b);
  return a < b;
}

}  // namespace

MatchSamples match_samples(std::span<const ovist_protocol::games::RoundStats> rounds,
                           std::span<const KillDetection> kills) {
  MatchSamples out;
  std::vector<Span> spans;
  for (const auto& r : rounds) {
    if (!r.range) continue;
    // Widened spans can overlap, and a kill in the overlap goes into both samples. With a slack of
    // 2, rounds 10 to 20 and 21 to 30 become 8 to 22 and 19 to 32, and both hold a kill at 20.
    const Span span{saturating_add(r.range->start.value, -kRoundSlackMicros),
                    saturating_add(r.range->end.value, kRoundSlackMicros)};
    spans.push_back(span);
    KillSample sample;
    sample.server_kills = r.kills;
    for (const auto& k : kills)
      if (span.holds(k.at.value)) sample.confidences.push_back(k.confidence);
    out.samples.push_back(std::move(sample));
  }
  // Gathers the kills that no span holds, including those of rounds that were skipped for having
  // no range.
  KillSample outside;
  for (const auto& k : kills) {
    const bool in_round = std::any_of(spans.begin(), spans.end(), [&](const Span& s) { return s.holds(k.at.value); });
    if (!in_round) outside.confidences.push_back(k.confidence);
  }
  out.outside = static_cast<std::uint32_t>(outside.confidences.size());
  // An empty sample is not added, because calibrate counts samples against its minimum.
  if (!outside.confidences.empty()) out.samples.push_back(std::move(outside));
  return out;
}

void add_samples(KillCalibration& calibration, std::vector<KillSample> samples) { calibration.append(std::move(samples)); }

std::optional<float> calibrate(const KillCalibration& calibration) {
  if (calibration.samples.size() < kMinSamples) return std::nullopt;
  // The error when no detection with a confidence of 0 or more is filtered out; a threshold has to
  // beat it to be worth using.
  const std::uint32_t baseline = error_at(calibration, 0.0F);
  // The error can change only at a confidence that occurs, so trying those values is enough.
  // Values that are not finite or lie above 0.99 are not tried.
  std::vector<float> candidates;
  for (const auto& s : calibration.samples)
    for (float v : s.confidences)
      if (std::isfinite(v) && v <= 0.99F) candidates.push_back(v);
  if (candidates.empty()) return std::nullopt;
  std::sort(candidates.begin(), candidates.end(), total_less);
  // unique compares neighbours only and so needs the sort. The two zeros count as equal, and the
  // negative one, sorted first, stays.
  candidates.erase(std::unique(candidates.begin(), candidates.end(), [](float a, float b) { return a == b; }),
                   candidates.end());
  std::optional<float> best;
  std::uint32_t best_error = 0;
  for (float c : candidates) {
    const std::uint32_t e = error_at(calibration, c);
    // On equal errors the lower threshold wins: errors of 3 at 0.4, 1 at 0.6 and 1 at 0.8 give
    // 0.6.
    if (!best || e < best_error || (e == best_error && total_less(c, *best))) {
      best = c;
      best_error = e;
    }
  }
  // A tie with the baseline gives no threshold. A round with confidences 0.9 and 0.4 and 1 counted
  // kill adds 1 to the baseline, 1 at 0.4 and 0 at 0.9, which speaks for 0.9.
  if (best && best_error < baseline && *best > 0.0F) return best;
  return std::nullopt;
}

}  // namespace ovist_events::kill_calibration
