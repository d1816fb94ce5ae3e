// The validated vision section of a pack: regions, loaded template images and the rules that
// kept a region and a detector.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "events/pack/event_template.h"
#include "events/pack/regex.h"
#include "events/pack/vision.h"
#include "events/vision/image.h"
#include "events/vision/template_image.h"

namespace ovist_events::pack {

struct Region {
  std::string id;
  std::array<float, 4> rect{};
  Anchor anchor = Anchor::frame;
  bool provisional = false;
};

struct TemplateImage {
  std::string id;
  std::filesystem::path path;  // the pack directory joined with the file name
  // The decoded file, shared by every template of the pack that names it.
  std::shared_ptr<const vision::templates::LoadedTemplate> pixels;
  bool provisional = false;

  const vision::GrayImage& image() const { return pixels->image; }
  const std::optional<vision::GrayImage>& mask() const { return pixels->mask; }
};

struct OcrPattern {
  struct Text {
    std::string text;  // simplified
  };
  struct Pattern {
    Regex pattern;
  };
  std::variant<Text, Pattern> value;
};

struct Detector {
  struct Template {
    std::size_t template_index = 0;  // position in VisionSettings::templates
    float threshold = 0;
  };
  struct Ocr {
    std::vector<OcrPattern> patterns;
    float min_similarity = 0;
    float scale = 0;
    bool invert = false;
    std::optional<std::uint8_t> threshold;
  };
  struct Color {
    std::array<std::uint8_t, 3> rgb{};
    std::uint8_t tolerance = 0;
    float min_coverage = 0;
  };
  std::variant<Template, Ocr, Color> value;
};

struct VisionRule {
  std::string id;
  std::size_t region = 0;  // position in VisionSettings::regions
  Detector detector;
  std::vector<EventTemplate> emit;
  std::vector<std::string> scenes;
  std::uint32_t min_frames = 1;
  std::uint32_t release_frames = 1;
  std::chrono::nanoseconds cooldown{};
  bool provisional = false;
};

struct VisionSettings {
  float fps = 0;
  RawSize reference;
  std::vector<std::string> ocr_languages;
  std::vector<Region> regions;
  std::vector<TemplateImage> templates;
  std::vector<VisionRule> rules;
};

}  // namespace ovist_events::pack
