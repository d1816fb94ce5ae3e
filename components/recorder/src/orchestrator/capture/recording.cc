// Recording start and the reload of a session with its live state. The start checks that
// recording is possible, makes the session folder and its index, starts the backend's capture,
// stores the session row and wires the capture's events into the orchestrator; every failure
// after the folder exists removes it again.
#include "orchestrator/capture/recording.h"
#include "orchestrator/capture/screen_cast.h"
#include "orchestrator/uploads/queue.h"

#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <system_error>

#include "protocol/json.h"
#include "protocol/settings/capture_limits.h"
#include "recorder/audio_desk/audio_desk.h"
#include "recorder/cloud/handle.h"
#include "recorder/commands/command_errors.h"
#include "recorder/fs/remove_path.h"
#include "recorder/games/video_source.h"
#include "recorder/library/sessions.h"
#include "recorder/resource_meter/resource_meter.h"
#include "recorder/volumes/mounts.h"
#include "runtime/log.h"
#include "runtime/select.h"
#include "runtime/time.h"
#include "orchestrator/capture/elapsed_clock.h"
#include "orchestrator/capture/events.h"
#include "orchestrator/capture/handover.h"
#include "orchestrator/capture/log_target.h"
#include "orchestrator/capture/slot.h"
#include "orchestrator/capture/tracks.h"
#include "orchestrator/game_events/start.h"
#include "orchestrator/maintenance/disk.h"
#include "orchestrator/maintenance/folder_gone.h"
#include "orchestrator/mute/mute.h"
#include "orchestrator/status.h"
#include "orchestrator/volume_upkeep/record_volume.h"

namespace ovist_recorder::orchestrator::capture {
namespace {

namespace pl = ovist_protocol::library;
namespace ps = ovist_protocol::settings;
namespace st = ovist_protocol::status;
namespace fs = std::filesystem;
using ovist_protocol::api::CommandError;
using ovist_protocol::MediaTime;

// Runs `f` on the blocking pool (in place without one); none when the job could not be joined.
template <class F>
ovist_runtime::Task<std::optional<std::invoke_result_t<F&>>> off_task(OrchestratorServices& services, F f) {
  using R = std::invoke_result_t<F&>;
  if (!services.blocking) co_return std::optional<R>(f());
  auto handle = services.blocking->spawn(std::move(f));
  auto joined = co_await handle.join();
  if (!joined) co_return std::nullopt;
  co_return std::optional<R>(std::move(*joined));
}

std::vector<CaptureTrack> track_map(const std::vector<pl::TrackInfo>& tracks, const std::vector<CaptureItem>& items) {
  std::vector<CaptureTrack> out;
  for (const auto& info : tracks) {
    const auto* audio = info.kind.get<pl::AudioTrack>();
    if (!audio) continue;
    const auto item = std::find_if(items.begin(), items.end(),
                                   [&](const CaptureItem& i) { return i.settings.id == audio->track_id; });
    const bool mic = item != items.end() && std::holds_alternative<TrackSources::Microphone>(item->source);
    out.push_back(CaptureTrack{audio->track_id.value, mic});
  }
  return out;
}

// Waits, at most 10 s, until a stopped capture has let go of its event channel, so that it
// writes nothing into its folder any more.
ovist_runtime::Task<void> wait_for_end(ovist_runtime::mpsc::Receiver<media::CaptureEvent>& events) {
  const auto deadline = ovist_runtime::time::Clock::now() + std::chrono::seconds(10);
  for (;;) {
    auto got = co_await ovist_runtime::select(events.recv(), ovist_runtime::time::sleep_until(deadline));
    if (got.index() != 0 || !std::get<0>(got)) co_return;
  }
}

// Through the file seam; a failure is logged and the folder stays (the next start removes a
// folder that holds no segment).
void remove_folder(ovist_runtime::files::FileOps& files, const fs::path& dir) {
  if (auto gone = ::ovist_recorder::fs::remove_path_now(files, dir); !gone)
    OVIST_LOG_WARN(kTarget, "cannot remove the folder of a capture that did not start", {"dir", dir.string()},
                   {"err", gone.error()});
}

// How long a capture's start may take: the screen cast portal asks the user for up to 60 s (in
// SelectSources or in Start), its other calls take up to 10 s each and the stream's first frame
// is given 20 s; a start that takes longer hangs.
constexpr std::chrono::seconds kStartDeadline{150};

// The backend's start, beside the orchestrator's task; its outcome goes to the inbox. A start
// that outlives the deadline is reported as failed, and what it yields later is dropped, which
// stops it.
ovist_runtime::Task<void> await_backend_start(std::shared_ptr<media::MediaBackend> backend, media::CaptureConfig config,
                                              ovist_runtime::mpsc::Sender<OrchestratorMessage> inbox,
                                              std::uint64_t ticket, fs::path session_dir) {
  auto next_grant = config.screen_cast_next_grant;
  std::string grant_sent = config.screen_cast_grant;
  auto start = [](std::shared_ptr<media::MediaBackend> b, media::CaptureConfig c)
      -> ovist_runtime::Task<media::MediaResult<media::StartedCapture>> { co_return co_await b->start_capture(std::move(c)); };
  auto raced = co_await ovist_runtime::select(start(std::move(backend), std::move(config)),
                                              ovist_runtime::time::sleep(kStartDeadline));
  const bool in_time = raced.index() == 0;
  messages::CaptureStarted report{
      ticket,
      in_time ? std::move(std::get<0>(raced))
              : media::MediaResult<media::StartedCapture>(std::unexpected(media::MediaError::capture_start(
                    fmt::format("the capture did not start within {}s", kStartDeadline.count())))),
      std::chrono::steady_clock::now(), std::move(session_dir), std::move(grant_sent),
      in_time && next_grant ? *next_grant : std::nullopt};
  // Named before the await: GCC 12 mishandles a temporary built within a co_await's operand.
  OrchestratorMessage message{std::move(report)};
  (void)co_await inbox.send(std::move(message));
}

// Removes a session folder that was made for a capture that did not run.
ovist_runtime::Task<void> remove_session_folder(OrchestratorServices& services, fs::path dir) {
  auto remove = [files = services.files, dir = std::move(dir)] {
    remove_folder(*files, dir);
    return true;
  };
  (void)co_await off_task(services, std::move(remove));
}

// A start given up while the backend started: the capture stops and its folder goes once the
// capture has let go of it, beside the orchestrator's task.
ovist_runtime::Task<void> drop_started(ovist_runtime::BlockingPool* blocking,
                                       std::shared_ptr<ovist_runtime::files::FileOps> files,
                                       media::StartedCapture started, fs::path dir) {
  if (started.control) started.control->stop();
  co_await wait_for_end(started.events);
  started.control.reset();
  if (!blocking) {
    remove_folder(*files, dir);
    co_return;
  }
  auto removed = blocking->spawn([files = std::move(files), dir = std::move(dir)] {
    remove_folder(*files, dir);
    return true;
  });
  (void)co_await removed.join();
}

// The second half of a start, once the backend's start returned: the grant kept, the session row
// stored, the engine and the forwarding task started and the capture put in the slot; or the
// recorder blocked with the backend's reason. The slot is idle meanwhile; nothing else runs on
// the orchestrator's task until this ends.
ovist_runtime::Task<CaptureResult> finish_start(Orchestrator& state, PendingStart& pending,
                                                messages::CaptureStarted report) {
  const auto session_id = pending.session_id;
  const auto kind = pending.kind;
  auto& started = report.started;
  // Also after a failed start: a refused grant goes, and one a Start gave before a later step
  // failed is kept.
  if (report.grant) co_await keep_screen_cast_grant(state, std::move(report.grant_sent), std::move(*report.grant));
  if (!started) {
    pending.index.reset();
    co_await remove_session_folder(state, pending.session_dir);
    auto text = started.error().display();
    co_return std::unexpected(block_recorder(state, media::capture_lost(text), text));
  }

  auto record = std::make_unique<CaptureRecord>();
  record->session_id = session_id;
  record->full_session = kind == pl::SessionKind::full;
  record->automatic = pending.automatic;
  record->game = pending.game;
  record->index = pending.index;
  record->control = std::move(started->control);
  record->tracks = track_map(started->tracks, pending.items);
  record->mute.mic_tracks = mute::mic_tracks_of(state, started->tracks);

  library::sessions::NewSession row{session_id,
                                state.device_id,
                                kind,
                                pending.game,
                                ovist_protocol::now_ms(),
                                started->tracks,
                                {pl::StorageTarget{pl::LocalDisk{pending.session_dir.string()}}},
                                pending.session_dir};
  auto stored = co_await library::sessions::insert_session(state.library, std::move(row));
  if (!stored) {
    // Nothing of the session is kept: no folder, no index in the cache.
    record->control->stop();
    co_await wait_for_end(started->events);
    record.reset();
    pending.index.reset();
    co_await remove_session_folder(state, pending.session_dir);
    co_return std::unexpected(commands::errors::from_library(stored.error()));
  }

  if (pending.volume) {
    auto noted = co_await library::sessions::set_session_volume(state.library, session_id, *pending.volume);
    if (!noted)
      OVIST_LOG_WARN(kTarget, "cannot record the session's volume", {"session_id", session_id.to_string()},
                     {"err", noted.error().message()});
  }
  state.recording_volume = pending.volume;

  // A known game with a pack gets its event engine for this capture.
  if (pending.pack) {
    std::shared_ptr<const ovist_events::engine::MediaClock> clock = started->clock;
    if (!clock) clock = std::make_shared<const ElapsedClock>(report.began, started->speed);
    auto engine = co_await game_events::start_engine(state, session_id, *pending.game, std::move(pending.pack),
                                                     started->frames, std::move(clock));
    record->engine_stop = std::move(engine.stop);
    record->problems = std::move(engine.problems);
  }

  ovist_runtime::spawn(state.executor,
                       forward_capture_events(std::move(started->events), state.inbox, session_id));

  state.capture_stats.reset();
  state.ended_by_itself.reset();
  record->timing.meter = session_stats::start_resource_meter();
  record->timing.started_at = ovist_protocol::now_ms();
  record->timing.started = std::chrono::steady_clock::now();
  record->timing.last_sample = record->timing.started;
  state.capture = slots::Running{std::move(record)};
  update_segment_pin(state, state, state);
  uploads::steer_uploads(state, state, state);
  co_await uploads::queue_session(state, state, state);
  co_await mute::sync_mic_mute(state, state, state);
  co_await load_session(state, state, session_id);
  publish_status(state);
  OVIST_LOG_INFO(kTarget, "capture started", {"session_id", session_id.to_string()}, {"kind", kind_text(kind)});
  co_return CaptureResult{};
}

}  // namespace

std::string_view kind_text(pl::SessionKind kind) { return kind == pl::SessionKind::full ? "Full" : "Buffer"; }

ovist_runtime::Task<CaptureResult> start_recording(Orchestrator& state, pl::SessionKind kind, bool automatic) {
  if (state.receiving) co_return std::unexpected(commands::errors::storage_box_does_not_record());
  const auto& capture = state.settings.capture;

  // The probe measures the folder the session goes to: the record volume's, else the library's.
  co_await maintenance::probe_disk(state);
  const std::uint64_t free = maintenance::judged_free(state);
  const std::uint64_t floor = state.config.min_free_bytes;
  if (free < floor) {
    st::Problem full{st::Problem::DiskFull{ovist_protocol::Bytes{free}, ovist_protocol::Bytes{floor}}};
    co_return std::unexpected(block_recorder(state, std::move(full), "not enough free disk space to record"));
  }
  const fs::path root = volume_upkeep::record_volume_root(state, state, state);
  const fs::path sessions_root = root / "sessions";
  const auto volume = volume_upkeep::volume_for_path(state, state, sessions_root);

  const bool cpu = capture.encoder == ps::EncoderPreference::cpu;
  if (!(cpu ? state.cpu_encoder : state.hardware_encoder))
    co_return std::unexpected(
        block_recorder(state, st::Problem{st::Problem::NoHardwareEncoder{}}, "no usable video encoder"));

  const bool game_window = state.current_game && !state.game_in_background;
  const std::uint32_t pid = game_window ? state.current_game->pid : 0;

  std::vector<st::MonitorInfo> monitors;
  if (state.backend) {
    auto listed = co_await state.backend->monitors();
    if (listed) {
      monitors = std::move(*listed);
    } else {
      OVIST_LOG_WARN(kTarget, "cannot list the screens; recording without the list", {"err", listed.error().display()});
    }
  }
  auto target = games::pick_primary_entry(capture.video_source, game_window, pid, monitors);
  if (!target) co_return std::unexpected(std::move(target.error()));
  if (target->missing_id)
    OVIST_LOG_WARN(kTarget, "the chosen screen is disconnected; recording the primary screen",
                   {"id", *target->missing_id});
  std::optional<std::uint32_t> source_height;
  if (target->monitor && target->monitor->height > 0) source_height = target->monitor->height;

  const auto session_id = ovist_protocol::SessionId::generate();
  std::optional<MediaTime> retention;
  const bool linked = state.cloud_link && state.cloud_link->is_linked();
  if (kind == pl::SessionKind::buffer ||
      (state.pc_settings.disk.memory_only && state.pc_settings.cloud.stream_sessions && linked))
    retention = capture.buffer;

  // An unplugged drive's empty mount point never gets footage of the system drive.
  if (volumes::removable_path(root.string()))
    if (auto why = volumes::unmounted_root(root.string(), state.mounts->mount_points()))
      co_return std::unexpected(CommandError::unavailable(fmt::format("cannot record into {}: {}", root.string(), *why)));
  // Noted as this recorder's own, synced, before the folder is made: what a stopped start leaves
  // the next start may remove, which no folder of another recorder sharing the library folder
  // can claim.
  // The note keeps the volume marking the folder goes under: only that marking, read again, can
  // later prove the folder gone for good.
  // Named before the await: GCC 12 mishandles a temporary built within a co_await's operand.
  fs::path own_dir = sessions_root / session_id.to_string();
  auto read_marking = [files = state.files, own_dir] {
    return files ? maintenance::root_marking(*files, own_dir) : std::nullopt;
  };
  auto marking = co_await off_task(state, std::move(read_marking));
  std::optional<ovist_protocol::Uuid> marked_under = marking ? *marking : std::nullopt;
  auto noted = co_await library::sessions::note_own_folder(state.library, session_id, std::move(own_dir), marked_under);
  if (!noted) co_return std::unexpected(commands::errors::from_library(noted.error()));
  // The cache is the orchestrator's; it waits for the folder work and touches it meanwhile not.
  auto create = [indexes = &state.segment_indexes, root = sessions_root, session_id, retention] {
    return indexes->create_session_dir(root, session_id, retention);
  };
  auto made = co_await off_task(state, std::move(create));
  if (!made) co_return std::unexpected(CommandError::internal("the session folder task failed"));
  if (!*made) co_return std::unexpected(CommandError::internal(made->error().text()));
  auto index = std::move(**made);
  const fs::path session_dir = sessions_root / session_id.to_string();

  // The game and its pack as the capture starts: the frames are asked for, and the engine later
  // started, for this one pack even if the current game changes while the start awaits.
  std::optional<ovist_protocol::games::GameRef> game;
  std::shared_ptr<const ovist_events::pack::Pack> pack;
  if (game_window) {
    game = state.current_game->game;
    pack = state.current_game->pack;
  }

  std::uint32_t fps = capture.fps;
  std::optional<std::uint32_t> height = capture.height;
  if (kind == pl::SessionKind::buffer && !game) {
    const auto between = capture.effective_recording().between_games;
    const auto* buffer = between.get<ps::DesktopReplayBuffer>();
    const auto limited = ps::limit_capture_by_smoothness(buffer ? buffer->quality : ps::Smoothness::light, fps, height,
                                                         source_height);
    fps = limited.fps;
    height = limited.height;
  }
  if (cpu) {
    const auto limited = ps::limit_for_cpu_encoder(true, fps, height, source_height);
    fps = limited.fps;
    height = limited.height;
  }

  const auto items = collect_items(state.settings.audio.tracks, game_window, pid, static_cast<std::uint32_t>(::getpid()));
  media::CaptureConfig config;
  for (const auto& item : items) config.audio_tracks.push_back(item.settings);
  config.target = std::move(target->target);
  config.height = height;
  config.fps = fps;
  config.encoder = capture.encoder;
  config.codec = capture.codec;
  config.quality = capture.quality;
  config.index = index;
  if (state.audio_desk) config.levels = state.audio_desk->hold_meter();
  config.segment = capture.segment;
  // A game whose pack watches the screen asks for live pictures at the pack's vision rate.
  if (pack && pack->vision) {
    const auto& vision = *pack->vision;
    config.frame_request = media::FrameRequest{static_cast<std::uint32_t>(std::max(1.0f, std::ceil(vision.fps))),
                                               vision.reference.height};
  }

  if (!state.backend) co_return std::unexpected(CommandError::unavailable("no media backend"));
  // Where the screen cast portal records the screen, a user who allowed it once is not asked again.
  auto ask = co_await screen_cast_ask(state);
  config.screen_cast_grant = ask.grant;
  config.screen_cast_parent = std::move(ask.parent_window);
  auto next_grant = std::make_shared<std::optional<std::string>>();
  config.screen_cast_next_grant = next_grant;
  config.screen_cast_first_frame = std::chrono::duration_cast<std::chrono::seconds>(state.config.screen_cast_first_frame);

  auto pending = std::make_unique<PendingStart>();
  pending->ticket = state.next_start_ticket++;
  pending->session_id = session_id;
  pending->kind = kind;
  pending->automatic = automatic;
  pending->game = std::move(game);
  pending->pack = std::move(pack);
  pending->index = std::move(index);
  pending->session_dir = session_dir;
  pending->volume = volume;
  pending->items = items;
  ovist_runtime::spawn(state.executor,
                       await_backend_start(state.backend, std::move(config), state.inbox, pending->ticket, session_dir));
  state.capture = slots::Starting{std::move(pending)};
  OVIST_LOG_INFO(kTarget, "capture starting", {"session_id", session_id.to_string()}, {"kind", kind_text(kind)});
  co_return CaptureResult{};
}

PendingStart* starting(CaptureState& capture_state) {
  auto* s = std::get_if<slots::Starting>(&capture_state.capture);
  return s ? s->start.get() : nullptr;
}

const PendingStart* starting(const CaptureState& capture_state) {
  const auto* s = std::get_if<slots::Starting>(&capture_state.capture);
  return s ? s->start.get() : nullptr;
}

ovist_runtime::Task<void> on_capture_started(Orchestrator& state, messages::CaptureStarted report) {
  auto* slot = std::get_if<slots::Starting>(&state.capture);
  if (!slot || !slot->start || slot->start->ticket != report.ticket) {
    // Given up meanwhile (stopped, paused, blocked): the capture goes, and so does its folder.
    OVIST_LOG_INFO(kTarget, "a capture start given up has ended");
    if (report.grant) co_await keep_screen_cast_grant(state, std::move(report.grant_sent), std::move(*report.grant));
    if (report.started)
      ovist_runtime::spawn(state.executor,
                           drop_started(state.blocking, state.files, std::move(*report.started), std::move(report.session_dir)));
    else
      co_await remove_session_folder(state, std::move(report.session_dir));
    co_return;
  }
  auto pending = std::move(slot->start);
  state.capture = slots::Idle{};
  auto waiters = std::move(pending->waiters);
  auto done = co_await finish_start(state, *pending, std::move(report));
  // The buffer handed over has recorded until now.
  if (pending->outgoing) {
    stop_outgoing(state, *pending->outgoing);
    OVIST_LOG_INFO(kTarget, "buffer handed over", {"session_id", pending->outgoing->to_string()});
  }
  for (auto& waiter : waiters) {
    DispatchReply answer = done ? DispatchReply(ovist_protocol::api::ResponseBody{ovist_protocol::api::bodies::Empty{}})
                                : DispatchReply(std::unexpected(done.error()));
    (void)waiter.send(std::move(answer));
  }
  if (!done) {
    if (pending->on_failure) co_await pending->on_failure(state, *pending, done.error());
    else
      OVIST_LOG_WARN(kTarget, "the capture did not start", {"session_id", pending->session_id.to_string()},
                     {"err", done.error().text});
    co_return;
  }
  // What should be recorded may have changed while the start waited: a game started or ended, or
  // the user went away from the desktop the buffer records.
  if (const auto* record = running(state); record && record->automatic && !record->full_session) {
    const bool game_window = state.current_game && !state.game_in_background;
    const bool game_now = game_window ? std::optional(state.current_game->game) == record->game : !record->game;
    if (!game_now) co_await hand_over_buffer(state);
    else if (!record->game) co_await pause_desktop_buffer(state);
  }
}

ovist_runtime::Task<void> load_session(OrchestratorServices& services, CaptureState& capture_state,
                                       ovist_protocol::SessionId session_id) {
  auto got = co_await library::sessions::get_listed_session(services.library, session_id);
  if (!got) {
    OVIST_LOG_ERROR(kTarget, "cannot load session", {"session_id", session_id.to_string()},
                    {"err", got.error().message()});
    co_return;
  }
  if (!*got) co_return;
  auto session = std::move(**got);
  session_position(capture_state, session);
  publish_event(services, st::DaemonEvent{st::DaemonEvent::SessionUpdated{std::move(session)}});
}

}  // namespace ovist_recorder::orchestrator::capture
