// The records of a pack's `vision` section: reference size, regions, template images, rules and
// their detectors.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "events/pack/event_template.h"

namespace ovist_events::pack {

struct RawSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const RawSize&) const = default;
};

// The largest screen a pack is matched on (8K, either way up): a larger reference is refused, so no
// template past it loads.
inline constexpr RawSize kLargestScreen{7680, 4320};
// Decoded template pixels held for the session: a pack's templates together cover at most one
// largest screen, and those of all packs at most two; a file named by several templates counts
// once. A template past either budget is refused from its header, so its pack is not loaded.
inline constexpr std::uint64_t kPackTemplatePixels = std::uint64_t{kLargestScreen.width} * kLargestScreen.height;
inline constexpr std::uint64_t kCatalogTemplatePixels = 2 * kPackTemplatePixels;

enum class Anchor : std::uint8_t { frame, center_16x9 };

struct RawRegion {
  std::string id;
  std::array<float, 4> rect{};  // x, y, width, height
  Anchor anchor = Anchor::frame;
  bool provisional = false;
  std::optional<std::string> note;
  bool operator==(const RawRegion&) const = default;
};

struct RawTemplate {
  std::string id;
  std::string file;
  bool provisional = false;
  bool operator==(const RawTemplate&) const = default;
};

struct RawOcrPattern {
  std::optional<std::string> text;
  std::optional<std::string> regex;
  std::optional<std::string> lang;
  bool operator==(const RawOcrPattern&) const = default;
};

struct RawDetectorTemplate {
  std::string template_id;  // the `template` key
  float threshold = 0.8f;
  bool operator==(const RawDetectorTemplate&) const = default;
};

struct RawDetectorOcr {
  std::vector<RawOcrPattern> patterns;
  float min_similarity = 0.8f;
  float scale = 2.0f;
  bool invert = false;
  std::optional<std::uint8_t> threshold;
  bool operator==(const RawDetectorOcr&) const = default;
};

struct RawDetectorColor {
  std::array<std::uint8_t, 3> rgb{};
  std::uint8_t tolerance = 24;
  float min_coverage = 0;
  bool operator==(const RawDetectorColor&) const = default;
};

// A detector: template, ocr or color (the variants live outside so that their default member
// values are usable inside the variant).
struct RawDetector {
  using Template = RawDetectorTemplate;
  using Ocr = RawDetectorOcr;
  using Color = RawDetectorColor;
  std::variant<Template, Ocr, Color> value;
  bool operator==(const RawDetector&) const = default;
};

struct RawVisionRule {
  std::string id;
  std::string region;
  RawDetector detector;
  std::vector<EventTemplate> emit;
  std::vector<std::string> scenes;
  std::uint32_t min_frames = 1;
  std::uint32_t release_frames = 1;
  std::uint64_t cooldown_ms = 0;
  bool provisional = false;
  bool operator==(const RawVisionRule&) const = default;
};

struct RawVision {
  float fps = 5.0f;
  RawSize reference;
  std::vector<std::string> ocr_languages;
  std::vector<RawRegion> regions;
  std::vector<RawTemplate> templates;
  std::vector<RawVisionRule> rules;
  bool operator==(const RawVision&) const = default;
};

}  // namespace ovist_events::pack
