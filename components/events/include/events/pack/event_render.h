// Rendering an emit template with a rule's captures into the observation it stands for.
#pragma once

#include <expected>

#include "events/engine/observation.h"
#include "events/pack/event_template.h"
#include "events/pack/template.h"

namespace ovist_events::pack {

// The observation of the template's kind, every text and number field rendered; the first field
// that fails is the error.
std::expected<engine::ObservationKind, templates::RenderError> render(const EventTemplate& event,
                                                                      const templates::Captures& captures);

}  // namespace ovist_events::pack
