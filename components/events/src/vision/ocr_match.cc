/*
 * Prepares a screen region for text recognition and scores the recognised lines against a
 * detector's patterns. The two functions stand on either side of the recogniser: prepare_region
 * shapes its input image, and evaluate_detector reads its output lines. Neither keeps state
 * between calls.
 */
#include "events/vision/ocr_match.h"

#include <cmath>
#include <limits>

#include "events/vision/ocr_text.h"

namespace ovist_events::ocr {
namespace {

std::uint32_t scaled_side(std::uint32_t side, float scale) {
  const float v = std::round(static_cast<float>(side) * scale);
  // Written as a negation so that NaN, like zero and negatives, gives a side of 1.
  if (!(v >= 1)) return 1;
  if (v >= 4294967295.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

}  // namespace

vision::GrayImage prepare_region(const vision::GrayImage& region, const RegionOptions& options) {
  vision::GrayImage out = vision::resize_catmull_rom(region, scaled_side(region.width, options.scale),
                                                     scaled_side(region.height, options.scale));
  if (options.invert)
    for (auto& v : out.pixels) v = static_cast<std::uint8_t>(255 - v);
  // Thresholding sees the inverted values: with a threshold of 128, a pixel of 200 inverts to 55
  // and ends as 0.
  if (options.threshold)
    for (auto& v : out.pixels) v = v >= *options.threshold ? 255 : 0;
  return out;
}

std::optional<Candidate> evaluate_detector(std::span<const std::string> lines, std::span<const pack::OcrPattern> patterns,
                                           float min_similarity) {
  std::optional<Candidate> best;
  std::vector<std::string> normalized;
  for (const auto& pattern : patterns) {
    std::optional<Candidate> candidate;
    if (const auto* text = std::get_if<pack::OcrPattern::Text>(&pattern.value)) {
      if (lines.empty()) continue;
      if (normalized.empty())
        for (const auto& line : lines) normalized.push_back(normalize(line));
      float score = 0;
      for (const auto& line : normalized) score = std::max(score, best_similarity(line, text->text));
      candidate = Candidate{score, {}};
    } else {
      const auto& regex = std::get<pack::OcrPattern::Pattern>(pattern.value).pattern;
      for (const auto& line : lines) {
        templates::Captures captures;
        // Patterns run on the raw line, case and punctuation intact, and the first line that
        // matches supplies the captures.
        if (regex.search(line, captures) == pack::Regex::Outcome::matched) {
          candidate = Candidate{1.0f, std::move(captures)};
          break;
        }
      }
    }
    if (!candidate || !(candidate->score >= min_similarity)) continue;
    // Strictly greater, so on a tie the earlier pattern keeps its place.
    if (!best || candidate->score > best->score) best = std::move(candidate);
  }
  return best;
}

}  // namespace ovist_events::ocr
