// The scripted demo match as an extra source of every engine.
#include "recorder/orchestrator/game_events/scripted_provider.h"

namespace ovist_recorder::orchestrator::game_events {

ScriptedProvider::ScriptedProvider()
    : script_(std::make_shared<const ovist_events::scripted::Script>(ovist_events::scripted::demo_script())) {}

std::vector<std::unique_ptr<ovist_events::sources::EventSource>> ScriptedProvider::sources(
    const ProviderContext& context) {
  if (!context.clock) return {};
  return ovist_events::scripted::sources_for(script_, script_->period(), *context.clock);
}

}  // namespace ovist_recorder::orchestrator::game_events
