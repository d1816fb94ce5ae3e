// The orchestrator task: start-up, the loop over five sources, and the shutdown drain.
#include "orchestrator/run.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <cctype>
#include <string_view>

#include "events/pack/pack.h"
#include "protocol/text/ascii.h"
#include "recorder/audio_desk/audio_desk.h"
#include "recorder/cloud/icons/offer.h"
#include "recorder/corvane/service.h"
#include "recorder/inbox/handle.h"
#include "runtime/log.h"
#include "runtime/select.h"
#include "runtime/time.h"
#include "orchestrator/capture/automatic.h"
#include "orchestrator/capture/handover.h"
#include "orchestrator/capture/hotkeys.h"
#include "orchestrator/capture/recording.h"
#include "orchestrator/capture/slot.h"
#include "orchestrator/clips/download_folders.h"
#include "orchestrator/clips/export_leftovers.h"
#include "orchestrator/clips/job_ended.h"
#include "orchestrator/clips/span_copies.h"
#include "orchestrator/hotkey_bindings/conflicts.h"
#include "orchestrator/maintenance/tick.h"
#include "orchestrator/recovery/recovery.h"
#include "orchestrator/status.h"
#include "orchestrator/uploads/queue.h"
#include "orchestrator/volume_upkeep/footage_folders.h"
#include "orchestrator/volume_upkeep/private_footage.h"
#include "orchestrator/volume_upkeep/refresh.h"

namespace ovist_recorder::orchestrator {
namespace {

namespace time = ovist_runtime::time;
using ovist_runtime::Task;

constexpr std::string_view kTarget = "ovist_recorder::orchestrator";
constexpr std::string_view kCaptureTarget = "ovist_recorder::orchestrator::capture";
constexpr std::chrono::seconds kDefaultTick{5};

// Never completes; stands in for an input whose channel has closed. Cancellable.
Task<void> park() {
  for (;;) co_await time::sleep(std::chrono::hours(24));
}

template <class T>
Task<std::optional<T>> next_input(ovist_runtime::mpsc::Receiver<T>* rx) {
  if (!rx) {
    co_await park();
    co_return std::nullopt;
  }
  co_return co_await rx->recv();
}

// The backend's answers that hold for the life of the orchestrator.
Task<void> ask_backend(OrchestratorServices& services, StatusState& status_state) {
  if (!services.backend) co_return;
  auto encoders = co_await services.backend->runtime_info();
  status_state.hardware_encoder = std::move(encoders.encoder);
  status_state.cpu_encoder = std::move(encoders.cpu_encoder);
  status_state.gpus = co_await services.backend->gpus();
  status_state.media_runtime = co_await services.backend->media_runtime();
}

using ovist_protocol::text::equal_ignoring_ascii_case;

// What should be recorded may have changed: an automatic capture is handed over, an idle
// recorder decides afresh; a capture the user started is left alone.
Task<void> recording_may_change(Orchestrator& state) {
  if (const auto* record = capture::running(state)) {
    if (record->automatic) co_await capture::hand_over_buffer(state);
  } else {
    co_await capture::auto_start(state);
  }
}

Task<void> on_game_change(Orchestrator& state, GameChange change) {
  if (auto* started = std::get_if<GameStarted>(&change.value)) {
    OVIST_LOG_INFO(kCaptureTarget, "game started", {"game", started->game.id.value}, {"pid", started->pid});
    if (state.cloud_link)
      cloud::icons::spawn_offer(state.executor, state.cloud_link,
                                cloud::icons::StartedGame{started->game.id.value, started->exe, started->pid});
    state.current_game = std::move(*started);
    state.game_in_background = false;
    state.game_user_stopped = false;
    capture::lift_capture_loss(state);
  } else {
    const auto& stopped = std::get<GameStopped>(change.value);
    OVIST_LOG_INFO(kCaptureTarget, "game stopped", {"game", stopped.game.id.value});
    state.current_game.reset();
    state.game_user_stopped = false;
  }
  if (state.corvane) {
    const auto& pack = state.current_game ? state.current_game->pack : nullptr;
    (void)state.corvane->set_game_running(pack && pack->enrichment.corvane_rounds.has_value());
  }
  co_await recording_may_change(state);
  publish_status(state);
}

std::string presence_debug(const presence::Presence& p) {
  if (const auto* active = std::get_if<presence::Active>(&p))
    return active->program ? fmt::format("Active {{ program: Some({:?}) }}", *active->program)
                           : std::string("Active { program: None }");
  return "Away";
}

Task<void> on_presence(Orchestrator& state, presence::Presence value) {
  OVIST_LOG_DEBUG(kCaptureTarget, "presence changed", {"presence", presence_debug(value)});
  state.presence = value;
  const auto* active = std::get_if<presence::Active>(&value);
  bool game_back = false;
  if (active && active->program && state.current_game && state.game_in_background &&
      equal_ignoring_ascii_case(*active->program, state.current_game->exe)) {
    state.game_in_background = false;
    game_back = true;
    OVIST_LOG_INFO(kCaptureTarget, "the game is in front again");
  }
  if (game_back) {
    co_await recording_may_change(state);
  } else if (const auto* record = capture::running(state);
             record && record->automatic && !record->full_session && !record->game) {
    // The buffer between games pauses for away and for never-capture programs.
    co_await capture::pause_desktop_buffer(state);
  } else {
    co_await capture::on_presence_change(state);
  }
  publish_status(state);
}

bool work_left(const CaptureState& capture_state, const ClipJobState& clip_jobs) {
  return !capture_state.captures.empty() || !capture_state.engines.empty() || !clip_jobs.jobs.empty();
}

// Stops the running capture; its record waits in `captures` until the pipeline has finished. A
// start under way is given up. A paused or blocked slot is left as it is.
void take_capture(CaptureState& capture_state) {
  if (auto* pending = capture::starting(capture_state)) {
    capture::give_up_start(capture_state, *pending);
    capture_state.capture = capture::slots::Idle{};
    return;
  }
  auto* running = std::get_if<capture::slots::Running>(&capture_state.capture);
  if (!running || !running->record) return;
  auto record = std::move(running->record);
  capture_state.capture = capture::slots::Idle{};
  capture::stop_capture(capture_state, std::move(record));
}

// Ends what is still running: jobs (their leases go once their work has ended), transfers,
// derivatives. A finished file is never deleted here; an aborted cut leaves its clip pending for
// the start-up repair.
void release_work(Orchestrator& state) {
  for (auto& [id, entry] : state.jobs) entry.task.abort();
  state.jobs.clear();
  for (auto& [id, entry] : state.running_transfers) entry.task.abort();
  state.running_transfers.clear();
  state.waiting_peer_legs.clear();
  // A move stopped midway leaves its ".part" folders; the next move of the session clears them.
  for (auto& [id, task] : state.moving_sessions) task.abort();
  state.moving_sessions.clear();
  state.derivatives.clips.clear();
  state.derivatives.sessions.clear();
  if (state.derivatives.running) {
    state.derivatives.running->task.abort();
    state.derivatives.running.reset();
  }
  if (state.derivatives.ending) {
    state.derivatives.ending->task.abort();
    state.derivatives.ending.reset();
  }
}

Task<void> drain_and_stop(Orchestrator& state, ovist_runtime::mpsc::Receiver<OrchestratorMessage>& requests,
                          DoneSignal done) {
  take_capture(state);
  const auto deadline = time::Clock::now() + kDrainDeadline;
  while (work_left(state, state)) {
    auto got = co_await ovist_runtime::select(requests.recv(), time::sleep_until(deadline));
    std::optional<OrchestratorMessage> message;
    if (got.index() == 0) message = std::move(std::get<0>(got));
    if (!message) {
      OVIST_LOG_WARN(kTarget, "work did not finish before shutdown", {"captures", state.captures.size()},
                     {"engines", state.engines.size()}, {"jobs", state.jobs.size()});
      break;
    }
    if (auto* req = std::get_if<messages::Request>(&message->value)) {
      (void)req->reply.send(std::unexpected(shutting_down()));
    } else if (auto* again = std::get_if<messages::Shutdown>(&message->value)) {
      (void)again->done.send(std::monostate{});
    } else if (std::holds_alternative<messages::Turn>(message->value)) {
      // Dropped: the command that waits for it is answered as a request now would be.
    } else {
      co_await handle_message(state, std::move(*message));
    }
  }
  // A cancelled copy's clean-up gets what is left of the drain time; its files stay after that.
  for (auto it = state.stopping_transfers.begin(); it != state.stopping_transfers.end(); ++it)
    (void)co_await ovist_runtime::select(it->second.cleanup.join(), time::sleep_until(deadline));
  state.stopping_transfers.clear();
  release_work(state);
  (void)done.send(std::monostate{});
}

// The PC settings after the record-volume claim go live, and the volumes are refreshed before
// the interrupted moves are looked at.
Task<ovist_protocol::settings::PcSettings> refresh_after_claim(Orchestrator* state,
                                                               ovist_protocol::settings::PcSettings pc) {
  if (!(pc == state->pc_settings)) {
    state->pc_settings = std::move(pc);
    state->settings = ovist_protocol::settings::Settings::from_scopes(state->pc_settings, state->account_settings);
  }
  co_await volume_upkeep::refresh(*state);
  co_return state->pc_settings;
}

// The start-up steps over the library and the disk: the record volume, the volume refresh, the
// moves a restart cut short, the stored calibrations. None stops the start.
Task<void> recover(Orchestrator& state) {
  RecoveryInputs in{.lib = state.library,
                    .events = state.events.sender(),
                    .pool = state.blocking,
                    .files = state.files,
                    .device = state.device_id,
                    .pc_settings = state.pc_settings,
                    .running = {},
                    .mounts = state.mounts,
                    .after_claim = std::bind_front(&refresh_after_claim, &state)};
  for (const auto& [id, entry] : state.running_transfers) in.running.insert(id);
  RecoveryOutcome outcome = co_await recovery::run(std::move(in));
  if (outcome.pc_settings) {
    state.pc_settings = std::move(*outcome.pc_settings);
    state.settings = ovist_protocol::settings::Settings::from_scopes(state.pc_settings, state.account_settings);
  }
  state.kill_calibrations = std::move(outcome.kill_calibrations);
  volume_upkeep::name_footage_folders(state, state, state);
}

// The stored document's hotkey findings are redone for this run, in memory only.
Task<void> refresh_hotkey_findings(OrchestratorServices& services, SettingsState& settings_state) {
  auto pc = settings_state.pc_settings;
  co_await hotkey_bindings::detect_conflicts(services, pc);
  settings_state.pc_settings = std::move(pc);
  settings_state.settings =
      ovist_protocol::settings::Settings::from_scopes(settings_state.pc_settings, settings_state.account_settings);
}

}  // namespace

Task<void> run(std::unique_ptr<Orchestrator> owned, ovist_runtime::mpsc::Receiver<OrchestratorMessage> requests,
               OrchestratorInputs inputs) {
  Orchestrator& state = *owned;
  state.executor = co_await ovist_runtime::asio::this_coro::executor;
  // The folders of the stored settings first; the start-up steps below may move them.
  volume_upkeep::name_footage_folders(state, state, state);
  co_await ask_backend(state, state);
  co_await recover(state);
  co_await clips::follow_up_taken_back(state);
  co_await clips::clear_stale_downloads(state);
  co_await clips::clear_given_up_exports(state);
  co_await clips::clear_span_copies(state);
  volume_upkeep::start_private_footage(state);
  co_await refresh_hotkey_findings(state, state);
  if (state.audio_desk) state.audio_desk->set_tracks(audio_desk::enabled_tracks(state.settings.audio));
  // A first maintenance pass, so that the first status knows the drive and a full disk blocks
  // recording before anything starts.
  co_await maintenance::tick(state);

  co_await capture::auto_start(state);
  uploads::steer_uploads(state, state, state);
  publish_status(state);

  const auto period = state.config.tick > std::chrono::nanoseconds::zero()
                          ? std::chrono::duration_cast<time::Clock::duration>(state.config.tick)
                          : std::chrono::duration_cast<time::Clock::duration>(kDefaultTick);
  time::Interval interval(period);
  (void)co_await interval.tick();

  bool games_open = true, hotkeys_open = true, presence_open = true;
  for (;;) {
    auto won = co_await ovist_runtime::select(requests.recv(), next_input(games_open ? &inputs.games : nullptr),
                                              next_input(hotkeys_open ? &inputs.hotkeys : nullptr),
                                              next_input(presence_open ? &inputs.presence : nullptr),
                                              interval.tick());
    switch (won.index()) {
      case 0: {
        auto& message = std::get<0>(won);
        if (!message) co_return;
        if (auto* stop = std::get_if<messages::Shutdown>(&message->value)) {
          co_await drain_and_stop(state, requests, std::move(stop->done));
          co_return;
        }
        co_await handle_message(state, std::move(*message));
        break;
      }
      case 1: {
        auto& change = std::get<1>(won);
        if (!change) games_open = false;
        else co_await on_game_change(state, std::move(*change));
        break;
      }
      case 2: {
        auto& pressed = std::get<2>(won);
        if (!pressed) hotkeys_open = false;
        else co_await capture::hotkey_action(state, std::move(*pressed));
        break;
      }
      case 3: {
        auto& value = std::get<3>(won);
        if (!value) presence_open = false;
        else co_await on_presence(state, std::move(*value));
        break;
      }
      case 4:
        co_await maintenance::tick(state);
        break;
    }
  }
}

}  // namespace ovist_recorder::orchestrator
