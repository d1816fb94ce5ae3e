// Derives nothing: lets the engine link until the derivation is built. Remove with it.
#include "events/derive/derive.h"

namespace ovist_events::derive {

struct DeriveState::Impl {};

DeriveState::DeriveState(ovist_protocol::SessionId, std::shared_ptr<const pack::Pack>) : impl_(std::make_unique<Impl>()) {}
DeriveState::~DeriveState() = default;
DeriveState::DeriveState(DeriveState&&) noexcept = default;
DeriveState& DeriveState::operator=(DeriveState&&) noexcept = default;

std::vector<EngineOutput> derive(DeriveState&, MediaTime, engine::ObservationKind, engine::GameEventSource, float) {
  return {};
}
std::vector<EngineOutput> tick(DeriveState&, MediaTime) { return {}; }
std::vector<EngineOutput> finish(DeriveState&, MediaTime) { return {}; }

}  // namespace ovist_events::derive
