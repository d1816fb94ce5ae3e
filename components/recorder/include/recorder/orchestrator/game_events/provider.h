// Event sources beyond the pack's: each registered provider adds its own to every engine the
// orchestrator starts (simulated mode registers the scripted demo match).
#pragma once

#include <memory>
#include <vector>

#include "events/engine/media_clock.h"
#include "events/sources/event_source.h"
#include "protocol/games/game_ref.h"
#include "protocol/id.h"

namespace ovist_recorder::orchestrator::game_events {

// What a provider learns of the capture it adds sources to.
struct ProviderContext {
  ovist_protocol::games::GameRef game;
  std::shared_ptr<const ovist_events::engine::MediaClock> clock;
  ovist_protocol::SessionId session_id;
};

class EventSourceProvider {
 public:
  virtual ~EventSourceProvider() = default;
  // Orchestrator task; must not block.
  virtual std::vector<std::unique_ptr<ovist_events::sources::EventSource>> sources(const ProviderContext& context) = 0;
};

}  // namespace ovist_recorder::orchestrator::game_events
