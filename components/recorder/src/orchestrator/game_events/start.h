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
#include "recorder/inbox/message.h"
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

// Without any source that can run, no engine starts and only the problems come back. A pack
// whose sources need a search of Steam's files (CS2 without a configured folder) returns at once
// with neither: its sources start on the blocking pool and reach the orchestrator as
// `SourcesStarted`, and the engine starts then.
ovist_runtime::Task<EngineStart> start_engine(Orchestrator& state, ovist_protocol::SessionId session_id,
                                              ovist_protocol::games::GameRef game,
                                              std::shared_ptr<const ovist_events::pack::Pack> pack,
                                              std::shared_ptr<ovist_events::sources::FrameProvider> frames,
                                              std::shared_ptr<const ovist_events::engine::MediaClock> clock);

// The sources of a start that did not wait for them: the running capture they were started for
// gets its engine and their problems (published); a capture that has ended gets nothing.
ovist_runtime::Task<void> on_sources_started(Orchestrator& state, messages::SourcesStarted message);

}  // namespace ovist_recorder::orchestrator::game_events
