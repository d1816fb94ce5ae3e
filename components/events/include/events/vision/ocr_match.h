// What an OCR rule does with a region: the image handed to the recogniser, and the choice of the
// best pattern among the recognised lines.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "events/pack/template.h"
#include "events/pack/vision_settings.h"
#include "events/vision/image.h"

namespace ovist_events::ocr {

struct RegionOptions {
  float scale = 1;
  bool invert = false;
  std::optional<std::uint8_t> threshold;  // present: black and white
};

// Scaled with the Catmull-Rom cubic (each side rounded, at least 1 pixel), then inverted, then
// thresholded (at least the threshold is 255, below it 0).
vision::GrayImage prepare_region(const vision::GrayImage& region, const RegionOptions& options);

struct Candidate {
  float score = 0;
  templates::Captures captures;  // a regular expression's named groups that took part
};

// The best pattern that reaches `min_similarity`: a regular expression scores 1 on the first line
// it matches, a text its best similarity over the lines. Ties keep the earlier pattern.
std::optional<Candidate> evaluate_detector(std::span<const std::string> lines, std::span<const pack::OcrPattern> patterns,
                                           float min_similarity);

}  // namespace ovist_events::ocr
