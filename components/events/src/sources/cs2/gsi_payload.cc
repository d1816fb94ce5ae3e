// The readers of the game-state records, instantiated once here.
#include "events/sources/cs2/gsi_payload.h"

namespace ovist_events::sources::cs2::gsi {

std::expected<GsiPayload, outside_json::ReadFailure> read_payload(std::string_view body) {
  return outside_json::read_with_path<GsiPayload>(body);
}

}  // namespace ovist_events::sources::cs2::gsi
