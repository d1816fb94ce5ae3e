// Turning a rule's emit template and the captures of one match into the observed kind it stands
// for. Shared by the log tails and the vision rules.
#pragma once

#include <expected>

#include "events/engine/observation.h"
#include "events/pack/event_template.h"
#include "events/pack/template.h"

namespace ovist_events::pack {

// Text fields through `render_text`, number fields through `render_number`; absent fields stay
// absent and flags are copied. The first field that fails is the error; nothing partial.
std::expected<engine::ObservationKind, templates::RenderError> render(const EventTemplate& t,
                                                                      const templates::Captures& captures);

}  // namespace ovist_events::pack
