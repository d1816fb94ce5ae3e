// The engine start of a capture: sources, problems, identity, calibrated threshold, engine and
// engine task.
#include "orchestrator/game_events/start.h"

#include "events/engine/engine.h"
#include "events/kill_calibration.h"
#include "events/sources/start.h"
#include "recorder/corvane/service.h"
#include "recorder/orchestrator/game_events/provider.h"
#include "runtime/log.h"
#include "orchestrator/capture/slot.h"
#include "orchestrator/game_events/engine_task.h"
#include "orchestrator/game_events/rank_lookup.h"
#include "orchestrator/state.h"
#include "orchestrator/status.h"

namespace ovist_recorder::orchestrator::game_events {
namespace {

namespace st = ovist_protocol::status;
namespace sources = ovist_events::sources;
namespace pack = ovist_events::pack;

constexpr std::chrono::milliseconds kTick{250};
constexpr std::chrono::milliseconds kGrace{2000};

// The pack's sources; they touch files (Steam, the CS2 integration), so they start off the
// orchestrator task when there is a pool.
ovist_runtime::Task<sources::StartedSources> start_pack_sources(ovist_runtime::BlockingPool* blocking,
                                                                std::shared_ptr<const pack::Pack> pack,
                                                                sources::SourceInputs inputs) {
  auto run = [pack, inputs = std::make_shared<sources::SourceInputs>(std::move(inputs))]() mutable {
    return sources::start(pack, std::move(*inputs));
  };
  if (!blocking) co_return run();
  auto handle = blocking->spawn(std::move(run));
  auto joined = co_await handle.join();
  if (!joined) {
    OVIST_LOG_WARN(kLogTarget, "event sources could not start", {"game", pack->id}, {"err", joined.error().message()});
    co_return sources::StartedSources{};
  }
  co_return std::move(*joined);
}

// The pack the engine gets: a copy with the calibrated vision kill threshold when the game's
// stored calibration yields one, else the pack as loaded.
std::shared_ptr<const pack::Pack> calibrated(const GamesState& games_state, const ovist_protocol::games::GameRef& game,
                                             std::shared_ptr<const pack::Pack> loaded) {
  const auto found = games_state.kill_calibrations.find(game.id.value);
  if (found == games_state.kill_calibrations.end()) return loaded;
  const auto threshold = ovist_events::kill_calibration::calibrate(found->second);
  if (!threshold) return loaded;
  OVIST_LOG_INFO(kLogTarget, "vision kills use the calibrated threshold", {"game", game.id.value},
                 {"threshold", *threshold});
  auto copy = std::make_shared<pack::Pack>(*loaded);
  copy->events.kill_threshold = *threshold;
  return copy;
}

}  // namespace

std::optional<std::string> player_identity(const OrchestratorServices& services, const SettingsState& settings_state) {
  if (services.corvane) {
    if (auto linked = services.corvane->linked_id()) return linked->value;
  }
  if (settings_state.account_settings.corvane_id) return settings_state.account_settings.corvane_id->value;
  return std::nullopt;
}

// A start whose sources come later: what the engine then needs, and the sources once started.
struct LateStart {
  ovist_protocol::SessionId session_id;
  ovist_protocol::games::GameRef game;
  std::shared_ptr<const pack::Pack> pack;
  std::shared_ptr<const ovist_events::engine::MediaClock> clock;
  sources::StartedSources started;
};

namespace {

// Whether the pack's sources need a search of Steam's files for the CS2 folder: those files are
// the user's (or anyone's who can write the home folder), so the search may take long.
bool searches_steam(const OrchestratorServices& services, const pack::Pack& pack) {
  return pack.sources.cs2_gsi && !services.config.cs2_cfg_dir;
}

// Starts the sources away from the capture's start, then hands them to the orchestrator. Holds
// nothing of the orchestrator's state, which a shutdown may end first.
ovist_runtime::Task<void> start_later(ovist_runtime::BlockingPool* blocking,
                                      ovist_runtime::mpsc::Sender<OrchestratorMessage> inbox,
                                      std::shared_ptr<LateStart> late, sources::SourceInputs inputs) {
  auto started = co_await start_pack_sources(blocking, late->pack, std::move(inputs));
  late->started = std::move(started);
  OrchestratorMessage message{messages::SourcesStarted{std::move(late)}};
  auto sent = co_await inbox.send(std::move(message));
  (void)sent;  // the orchestrator is gone: so is the capture
}

// The problems, and the engine over the pack's and the providers' sources when any can run.
// Takes the sources out of `started`. (Everything by reference: the callers are coroutines.)
EngineStart finish_start(Orchestrator& state, const ovist_protocol::SessionId& session_id,
                         const ovist_protocol::games::GameRef& game, const std::shared_ptr<const pack::Pack>& pack,
                         sources::StartedSources& started,
                         const std::shared_ptr<const ovist_events::engine::MediaClock>& clock) {
  EngineStart out;
  if (started.gsi_config_written) {
    OVIST_LOG_WARN(kLogTarget, "game event integration installed; restart the game to enable it",
                   {"game", game.id.value});
    out.problems.push_back(st::Problem{st::Problem::GameRestartNeeded{game}});
  }
  for (auto& skipped : started.skipped)
    out.problems.push_back(st::Problem{st::Problem::EventSourceFailed{skipped.source, skipped.error.message()}});

  auto list = std::move(started.sources);
  const ProviderContext context{game, clock, session_id};
  for (const auto& provider : state.event_source_providers) {
    if (!provider) continue;
    auto extra = provider->sources(context);
    for (auto& source : extra) list.push_back(std::move(source));
  }
  if (list.empty()) {
    OVIST_LOG_INFO(kLogTarget, "no game event source can run", {"session_id", session_id.to_string()},
                   {"game", game.id.value});
    return out;
  }

  auto enrichment = post_match_context(game, *pack, player_identity(state, state), state.executor, state.blocking);
  if (state.corvane && pack->enrichment.corvane_rounds) {
    const corvane_rounds::Delays delays(state.config.round_stats_delays.begin(), state.config.round_stats_delays.end());
    enrichment.rounds = corvane_rounds::rounds_context(state.corvane, *pack->enrichment.corvane_rounds, clock, delays);
  }
  auto engine_pack = calibrated(state, game, pack);
  ovist_events::engine::EngineConfig config{session_id, clock, std::move(engine_pack), kTick, kGrace};
  auto engine = ovist_events::engine::spawn(state.executor, std::move(config), std::move(list));

  auto signal = ovist_runtime::oneshot::channel<std::monostate>();
  ovist_runtime::spawn(state.executor, engine_task(session_id, std::move(engine), std::move(signal.second),
                                                   std::move(enrichment), state.inbox));
  state.engines.insert(session_id);
  out.stop.emplace(std::move(signal.first));
  return out;
}

}  // namespace

ovist_runtime::Task<EngineStart> start_engine(Orchestrator& state, ovist_protocol::SessionId session_id,
                                              ovist_protocol::games::GameRef game,
                                              std::shared_ptr<const pack::Pack> pack,
                                              std::shared_ptr<sources::FrameProvider> frames,
                                              std::shared_ptr<const ovist_events::engine::MediaClock> clock) {
  sources::SourceInputs inputs;
  inputs.cs2_config_dir = state.config.cs2_cfg_dir;
  inputs.frame_provider = std::move(frames);
  if (searches_steam(state, *pack)) {
    // The capture goes on without waiting; the session counts among the engines until its
    // sources are handed over, so a shutdown waits for them.
    auto late = std::make_shared<LateStart>();
    late->session_id = session_id;
    late->game = game;
    late->pack = pack;
    late->clock = clock;
    state.engines.insert(session_id);
    ovist_runtime::spawn(state.executor, start_later(state.blocking, state.inbox, std::move(late), std::move(inputs)));
    co_return EngineStart{};
  }
  auto started = co_await start_pack_sources(state.blocking, pack, std::move(inputs));
  auto engine = finish_start(state, session_id, game, pack, started, clock);
  co_return engine;
}

ovist_runtime::Task<void> on_sources_started(Orchestrator& state, messages::SourcesStarted message) {
  auto& late = *message.start;
  state.engines.erase(late.session_id);
  auto* record = capture::running(state);
  // The capture ended meanwhile (or another one runs): its sources go unstarted.
  if (!record || record->session_id != late.session_id) {
    OVIST_LOG_INFO(kLogTarget, "event sources started after their capture ended",
                   {"session_id", late.session_id.to_string()});
    co_return;
  }
  auto engine = finish_start(state, late.session_id, late.game, late.pack, late.started, late.clock);
  record->engine_stop = std::move(engine.stop);
  for (auto& problem : engine.problems) record->problems.push_back(std::move(problem));
  publish_status(state);
}

}  // namespace ovist_recorder::orchestrator::game_events
