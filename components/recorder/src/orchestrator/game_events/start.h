// Starting a capture's game event pipeline: the pack's sources and the providers' sources, the
// event engine over them and the engine task that carries its outputs into the orchestrator.
// Logs under `ovist_recorder::orchestrator::events`. Orchestrator task.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "events/engine/media_clock.h"
#include "events/pack/pack.h"
#include "events/sources/event_source.h"
#include "protocol/games/game_ref.h"
#include "protocol/id.h"
#include "protocol/status/problem.h"
#include "runtime/oneshot.h"
#include "runtime/task.h"

namespace ovist_recorder::orchestrator {
struct Orchestrator;
struct OrchestratorServices;
struct SettingsState;
}  // namespace ovist_recorder::orchestrator

namespace ovist_recorder::orchestrator::game_events {

inline constexpr std::string_view kLogTarget = "ovist_recorder::orchestrator::events";

struct EngineStart {
  // Kept with the capture; sending or dropping it stops the engine. None when no engine runs.
  std::optional<ovist_runtime::oneshot::Sender<std::monostate>> stop;
  // gameRestartNeeded, then one eventSourceFailed per source that could not start.
  std::vector<ovist_protocol::status::Problem> problems;
};

// The player's Corvane id: the linked account's, else the one of the account settings.
std::optional<std::string> player_identity(const OrchestratorServices& services, const SettingsState& settings_state);

// Without any source that can run, no engine starts and only the problems come back.
ovist_runtime::Task<EngineStart> start_engine(Orchestrator& state, ovist_protocol::SessionId session_id,
                                              ovist_protocol::games::GameRef game,
                                              std::shared_ptr<const ovist_events::pack::Pack> pack,
                                              std::shared_ptr<ovist_events::sources::FrameProvider> frames,
                                              std::shared_ptr<const ovist_events::engine::MediaClock> clock);

}  // namespace ovist_recorder::orchestrator::game_events
