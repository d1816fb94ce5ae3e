// The vision pipeline: one captured frame in, the matches of the pack's vision rules out. Each
// rule watches one region with a template, colour or text detector and fires once per streak
// of matching frames. Owned by one thread; keeps per-rule state, the current scene and the
// prepared templates from frame to frame.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "events/engine/observation.h"
#include "events/pack/template.h"
#include "events/pack/vision_settings.h"
#include "events/sources/errors.h"
#include "events/vision/frame.h"
#include "events/vision/image.h"
#include "events/vision/ocr.h"
#include "events/vision/template_image.h"

namespace ovist_events::vision {

struct RuleState {
  std::optional<engine::Instant> streak_start;
  std::optional<engine::Instant> last_fire;
  ovist_events::templates::Captures best_captures;
  std::uint32_t hits = 0;    // consecutive matching frames
  std::uint32_t misses = 0;  // consecutive frames without a match
  float best_score = 0;
  bool active = false;  // fired during the current streak
};

// One fresh state per rule, in rule order.
std::vector<RuleState> rule_states_new(std::span<const pack::VisionRule> rules);

struct VisionMatch {
  std::string rule;
  std::vector<engine::ObservationKind> events;
  engine::Instant at{};  // the first frame of the streak
  float confidence = 0;  // 0..1
};

// The matches of one frame, in rule order. A failing recogniser stops the frame at its rule:
// the matches before it are kept (those rules have fired) and the error is set.
struct FrameOutcome {
  std::vector<VisionMatch> matches;
  std::optional<VisionError> error;
};

// Whether any rule reads text.
bool uses_ocr(const pack::VisionSettings& settings);

// One emit template rendered with the captures; nothing (logged at DEBUG, "vision rule matched
// but its event could not be rendered" {rule, error}) when a capture is missing or no number.
std::optional<engine::ObservationKind> emit_rule(const pack::VisionRule& rule, const pack::EventTemplate& event,
                                                 const ovist_events::templates::Captures& captures);
// Every emit template of the rule, in order, leaving out those that cannot be rendered.
std::vector<engine::ObservationKind> emit_matches(const pack::VisionRule& rule, const ovist_events::templates::Captures& captures);

class VisionPipeline {
 public:
  // Fails with `NoRecognizer` when a rule reads text and there is no recogniser.
  static std::expected<VisionPipeline, VisionError> create(std::shared_ptr<const pack::VisionSettings> settings,
                                                           std::shared_ptr<ocr::TextRecognizer> recognizer);

  FrameOutcome run(const Frame& frame);

  const pack::VisionSettings& settings() const { return *settings_; }
  const std::shared_ptr<ocr::TextRecognizer>& recognizer() const { return recognizer_; }
  const std::vector<RuleState>& rule_states() const { return rules_; }
  const std::optional<std::string>& scene() const { return scene_; }

 private:
  struct Evaluation {
    bool matched = false;
    float score = 0;
    ovist_events::templates::Captures captures;
  };
  using OcrKey = std::tuple<std::size_t, std::uint32_t, bool, std::optional<std::uint8_t>>;
  using TextCache = std::map<OcrKey, std::vector<std::string>>;
  struct TemplateKey {
    std::size_t index;
    std::uint32_t area_height;
    bool operator==(const TemplateKey&) const = default;
  };
  struct TemplateKeyHash {
    std::size_t operator()(const TemplateKey& k) const noexcept {
      return std::hash<std::size_t>{}(k.index) * 0x9E3779B97F4A7C15ull ^ std::hash<std::uint32_t>{}(k.area_height);
    }
  };

  VisionPipeline(std::shared_ptr<const pack::VisionSettings> settings, std::shared_ptr<ocr::TextRecognizer> recognizer);
  std::expected<std::optional<Evaluation>, VisionError> evaluate(const pack::VisionRule& rule, const VisionFrame& frame,
                                                                 PixelRect area, TextCache& texts);
  float template_score(const pack::Detector::Template& d, const VisionFrame& frame, PixelRect rect,
                       std::uint32_t area_height);

  std::shared_ptr<const pack::VisionSettings> settings_;
  std::shared_ptr<ocr::TextRecognizer> recognizer_;
  std::vector<RuleState> rules_;
  std::optional<std::string> scene_;
  // Unusable preparations are kept as nothing, so that they are not retried.
  std::unordered_map<TemplateKey, std::optional<templates::PreparedTemplate>, TemplateKeyHash> prepared_;
};

}  // namespace ovist_events::vision
