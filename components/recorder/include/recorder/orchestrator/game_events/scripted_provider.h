// The provider of simulated mode: every engine gets the scripted demo match, timed against the
// simulated capture's position.
#pragma once

#include <memory>

#include "events/sources/scripted.h"
#include "recorder/orchestrator/game_events/provider.h"

namespace ovist_recorder::orchestrator::game_events {

class ScriptedProvider final : public EventSourceProvider {
 public:
  ScriptedProvider();
  std::vector<std::unique_ptr<ovist_events::sources::EventSource>> sources(const ProviderContext& context) override;

 private:
  std::shared_ptr<const ovist_events::scripted::Script> script_;
};

}  // namespace ovist_recorder::orchestrator::game_events
