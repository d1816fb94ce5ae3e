// The sources' own routines: the vision state.
#include "events/sources/event_source.h"

namespace ovist_events::sources {
bool uses_ocr(const pack::VisionSettings& section) {
  for (const auto& rule : section.rules)
    if (std::holds_alternative<pack::Detector::Ocr>(rule.detector.value)) return true;
  return false;
}

std::expected<VisionState, VisionError> vision_state(std::shared_ptr<const pack::VisionSettings> section,
                                                     std::shared_ptr<ocr::TextRecognizer> recognizer) {
  if (uses_ocr(*section) && !recognizer) return std::unexpected(VisionError{VisionError::NoRecognizer{}});
  VisionState state;
  state.rules.resize(section->rules.size());
  state.section = std::move(section);
  state.recognizer = std::move(recognizer);
  return state;
}

}  // namespace ovist_events::sources
