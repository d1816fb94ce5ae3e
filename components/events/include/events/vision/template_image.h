// Template images: decoding a PNG file into grey levels and an opacity mask, and preparing a
// template for matching at a scale.
#pragma once

#include <cstdio>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "events/vision/image.h"

namespace ovist_events::vision::templates {

struct LoadedTemplate {
  GrayImage image;
  std::optional<GrayImage> mask;  // absent when every pixel is fully opaque
};

// Decodes an open PNG stream (the caller keeps ownership). The error is the decoder's text.
std::expected<RgbaImage, std::string> decode_png(std::FILE* file);

struct ImageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
// The size a PNG file's header gives, read without moving the stream: none when the file does not
// begin with a PNG signature and header, which the decoder then reports.
std::optional<ImageSize> png_size(std::FILE* file);
LoadedTemplate from_rgba(const RgbaImage& decoded);

inline constexpr std::size_t kMinTemplatePoints = 16;

struct PreparedTemplate {
  std::vector<TemplatePoint> points;  // values centred on their mean
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float norm = 0;
  float mean = 0;
  std::vector<std::uint8_t> samples;  // the points' pixel values before centring, in point order
};

// "template has fewer than 16 opaque pixels" or "template is a flat colour; matching needs
// contrast".
std::expected<PreparedTemplate, std::string> prepare(const GrayImage& image, const std::optional<GrayImage>& mask,
                                                     float scale);
// What `prepare` at scale 1 refuses, told without preparing: the points are counted and their
// spread summed in place, so a template of a whole screen costs nothing beyond its pixels.
std::optional<std::string> refusal_at_full_size(const GrayImage& image, const std::optional<GrayImage>& mask);

struct TemplateMatch {
  float score = -1;  // Pearson correlation, −1..1
  std::uint32_t x = 0;
  std::uint32_t y = 0;  // the template's top-left corner inside the region
  bool operator==(const TemplateMatch&) const = default;
};

// The first offset, rows then columns, with the highest correlation; a flat patch under the
// template scores 0. Nothing when the region is narrower or lower than the template.
std::optional<TemplateMatch> best_match(const PreparedTemplate& prepared, const GrayImage& region);

}  // namespace ovist_events::vision::templates
