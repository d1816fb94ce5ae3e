/*
 * Runs the vision rules over a captured frame and reports those that have matched for long enough.
 * run walks the rules in order: evaluate scores one against its region by template, colour or
 * text, and the result updates that rule's state, which decides when its events are emitted. The
 * rule states, current scene and resized templates last between frames, while recognised text is
 * shared within one frame only. Rule order matters, because a scene set by one rule filters the
 * rules after it.
 */
#include "events/vision/pipeline.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "events/pack/event_render.h"
#include "events/vision/ocr_match.h"
#include "runtime/log.h"

namespace ovist_events::vision {
namespace {

constexpr std::string_view kTarget = "ovist_events::vision::pipeline";

// Rounds halves away from zero and converts with saturation; NaN and negatives give 0.
std::uint32_t saturate(float v) {
  v = std::round(v);
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

// Matches score from 0.5 to 1, and misses scale up towards 0.5. With min_coverage 0.25, a coverage
// of 0.5 gives 0.5 + 0.5 * 0.25 / 0.75, about 0.67, and a coverage of 0.125 gives 0.25.
float color_score(const RgbImage& crop, const pack::Detector::Color& d, bool& matched) {
  std::uint32_t count = 0;
  const auto near = [&](std::uint8_t a, std::uint8_t b) { return (a > b ? a - b : b - a) <= d.tolerance; };
  for (std::size_t k = 0; k + 3 <= crop.pixels.size(); k += 3)
    if (near(crop.pixels[k], d.rgb[0]) && near(crop.pixels[k + 1], d.rgb[1]) && near(crop.pixels[k + 2], d.rgb[2]))
      ++count;
  const std::uint32_t area = crop.width * crop.height;
  const float coverage = static_cast<float>(count) / static_cast<float>(area);
  matched = coverage >= d.min_coverage;
  if (matched) {
    // A min_coverage of 1 leaves no room above it; the small floor keeps the divisor above zero.
    const float room = std::max(1.0f - d.min_coverage, 1.0f / 8388608.0f);
    return 0.5f + 0.5f * std::min(1.0f, (coverage - d.min_coverage) / room);
  }
  return 0.5f * coverage / d.min_coverage;
}

}  // namespace

std::vector<RuleState> rule_states_new(std::span<const pack::VisionRule> rules) {
  return std::vector<RuleState>(rules.size());
}

bool uses_ocr(const pack::VisionSettings& settings) {
  for (const auto& rule : settings.rules)
    if (std::holds_alternative<pack::Detector::Ocr>(rule.detector.value)) return true;
  return false;
}

std::optional<engine::ObservationKind> emit_rule(const pack::VisionRule& rule, const pack::EventTemplate& event,
                                                 const ovist_events::templates::Captures& captures) {
  auto kind = pack::render(event, captures);
  if (kind) return std::move(*kind);
  OVIST_LOG_DEBUG(kTarget, "vision rule matched but its event could not be rendered", {"rule", rule.id},
                  {"error", kind.error().message()});
  return std::nullopt;
}

std::vector<engine::ObservationKind> emit_matches(const pack::VisionRule& rule, const ovist_events::templates::Captures& captures) {
  std::vector<engine::ObservationKind> out;
  for (const auto& event : rule.emit)
    if (auto kind = emit_rule(rule, event, captures)) out.push_back(std::move(*kind));
  return out;
}

// rules_ is sized through settings_ because the parameter has been moved from by then, so
// settings_ must be declared before rules_ in the class.
VisionPipeline::VisionPipeline(std::shared_ptr<const pack::VisionSettings> settings,
                               std::shared_ptr<ocr::TextRecognizer> recognizer)
    : settings_(std::move(settings)), recognizer_(std::move(recognizer)), rules_(rule_states_new(settings_->rules)) {}

std::expected<VisionPipeline, VisionError> VisionPipeline::create(std::shared_ptr<const pack::VisionSettings> settings,
                                                                  std::shared_ptr<ocr::TextRecognizer> recognizer) {
  if (!recognizer && uses_ocr(*settings)) return std::unexpected(VisionError{VisionError::NoRecognizer{}});
  return VisionPipeline(std::move(settings), std::move(recognizer));
}

float VisionPipeline::template_score(const pack::Detector::Template& d, const VisionFrame& frame, PixelRect rect,
                                     std::uint32_t area_height) {
  const TemplateKey key{d.template_index, area_height};
  auto found = prepared_.find(key);
  if (found == prepared_.end()) {
    std::optional<templates::PreparedTemplate> outcome;
    const auto& image = settings_->templates.at(d.template_index);
    if (settings_->reference.height > 0) {
      // With a reference height of 1080, an area 1440 high scales the template by 1440 / 1080,
      // about 1.33.
      const float scale = static_cast<float>(area_height) / static_cast<float>(settings_->reference.height);
      if (auto prepared = templates::prepare(image.image(), image.mask(), scale)) outcome = std::move(*prepared);
    }
    // A failed preparation is stored too, as an empty entry, so it is not retried on each frame.
    found = prepared_.emplace(key, std::move(outcome)).first;
  }
  if (!found->second) return 0;
  const auto match = templates::best_match(*found->second, frame_crop_luma(frame, rect));
  if (!match) return 0;
  return std::max(match->score, 0.0f);
}

// An empty result means the rule does not apply, by its scenes or because its region has no
// rectangle in this frame; run counts that as a miss. Errors come only from text recognition.
std::expected<std::optional<VisionPipeline::Evaluation>, VisionError> VisionPipeline::evaluate(
    const pack::VisionRule& rule, const VisionFrame& frame, PixelRect center_area, TextCache& texts) {
  using Out = std::optional<Evaluation>;
  if (!rule.scenes.empty() && (!scene_ || std::find(rule.scenes.begin(), rule.scenes.end(), *scene_) == rule.scenes.end()))
    return Out{};
  const auto& region = settings_->regions.at(rule.region);
  const auto rect = region_rect(region.rect, region.anchor, frame.width, frame.height);
  if (!rect) return Out{};
  const std::uint32_t area_height = region.anchor == pack::Anchor::frame ? frame.height : center_area.height;
  return std::visit(
      [&](const auto& d) -> std::expected<Out, VisionError> {
        using D = std::decay_t<decltype(d)>;
        Evaluation e;
        if constexpr (std::is_same_v<D, pack::Detector::Template>) {
          e.score = template_score(d, frame, *rect, area_height);
          e.matched = e.score >= d.threshold;
        } else if constexpr (std::is_same_v<D, pack::Detector::Color>) {
          e.score = color_score(frame_crop(frame, *rect), d, e.matched);
        } else {
          // The key holds what shapes the recognised image, so rules that agree on it share one
          // read. The scale is keyed in thousandths: 1.5 becomes 1500.
          const OcrKey key{rule.region, saturate(d.scale * 1000.0f), d.invert, d.threshold};
          auto cached = texts.find(key);
          if (cached == texts.end()) {
            if (!recognizer_) return std::unexpected(VisionError{VisionError::NoRecognizer{}});
            const GrayImage prepared = ocr::prepare_region(frame_crop_luma(frame, *rect), {d.scale, d.invert, d.threshold});
            auto lines = recognizer_->recognize(prepared);
            if (!lines)
              return std::unexpected(VisionError{VisionError::OcrFailed{rule.id, std::move(lines.error())}});
            cached = texts.emplace(key, std::move(*lines)).first;
          }
          if (auto best = ocr::evaluate_detector(cached->second, d.patterns, d.min_similarity)) {
            e.matched = true;
            e.score = best->score;
            e.captures = std::move(best->captures);
          }
        }
        return Out{std::move(e)};
      },
      rule.detector.value);
}

FrameOutcome VisionPipeline::run(const Frame& captured) {
  FrameOutcome out;
  TextCache texts;
  const VisionFrame frame = captured.view();
  const PixelRect center_area = anchor_box(pack::Anchor::center_16x9, frame.width, frame.height);
  const auto& rules = settings_->rules;
  for (std::size_t i = 0; i < rules.size(); ++i) {
    const auto& rule = rules[i];
    auto evaluation = evaluate(rule, frame, center_area, texts);
    // An error ends the frame here: earlier matches stay in the outcome, and this rule and the
    // later ones keep their state unchanged.
    if (!evaluation) {
      out.error = std::move(evaluation.error());
      return out;
    }
    RuleState& state = rules_[i];
    if (!*evaluation || !(*evaluation)->matched) {
      // One miss clears the hit count, but an active rule stays active, and the streak start and
      // best score are kept, until release_frames misses in a row. With 3, two missed frames and
      // then a hit do not let it fire again.
      ++state.misses;
      state.hits = 0;
      if (state.misses >= rule.release_frames) {
        state.active = false;
        state.streak_start.reset();
        state.best_score = 0;
      }
      continue;
    }
    Evaluation& e = **evaluation;
    state.misses = 0;
    ++state.hits;
    if (state.active) continue;
    if (!state.streak_start) state.streak_start = captured.captured_at;
    // The equality lets the latest frame win a tie, and lets a first score of 0 replace the
    // captures of an earlier streak.
    if (e.score >= state.best_score) {
      state.best_score = e.score;
      state.best_captures = std::move(e.captures);
    }
    if (state.hits < rule.min_frames) continue;
    // A frame stamped before the last fire counts as zero time elapsed. A rule held back here
    // stays inactive, so it can still fire on a later matching frame once the cooldown is over.
    if (state.last_fire && std::max(captured.captured_at - *state.last_fire, engine::Instant::duration::zero()) < rule.cooldown)
      continue;
    // Set before rendering, so a rule whose events all fail to render still starts its cooldown
    // and is not tried again on each frame.
    state.active = true;
    state.last_fire = captured.captured_at;
    auto events = emit_matches(rule, state.best_captures);
    if (events.empty()) continue;
    // The scene is taken before events is moved away below; if a rule emits several scenes, the
    // last one stands.
    for (const auto& event : events)
      if (const auto* scene = std::get_if<engine::observed::Scene>(&event)) scene_ = scene->name;
    out.matches.push_back(VisionMatch{rule.id, std::move(events), *state.streak_start, std::clamp(state.best_score, 0.0f, 1.0f)});
  }
  return out;
}

}  // namespace ovist_events::vision
