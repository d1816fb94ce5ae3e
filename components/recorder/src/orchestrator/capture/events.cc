// Capture reports: the forwarding task, each report of a capture (sealed segments, statistics,
// problems, a lost source, a failure) and the end of a capture's session.
#include "orchestrator/capture/events.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>

#include "engine/index.h"
#include "protocol/json.h"
#include "recorder/cloud/handle.h"
#include "recorder/library/sessions.h"
#include "recorder/library/uploads.h"
#include "recorder/session_stats/summarize.h"
#include "runtime/log.h"
#include "orchestrator/capture/automatic.h"
#include "orchestrator/capture/follow_ups.h"
#include "orchestrator/capture/recording.h"
#include "orchestrator/capture/slot.h"
#include "orchestrator/derivative_runs/runs.h"
#include "orchestrator/status.h"
#include "orchestrator/uploads/queue.h"

namespace ovist_recorder::orchestrator::capture {
namespace {

namespace pl = ovist_protocol::library;
namespace st = ovist_protocol::status;
namespace jobs = ovist_protocol::jobs;
namespace fs = std::filesystem;
using ovist_protocol::MediaTime;

constexpr std::string_view kCaptureTarget = "ovist_recorder::orchestrator::capture";
constexpr std::string_view kUploadsTarget = "ovist_recorder::orchestrator::uploads";
constexpr std::string_view kLibraryTarget = "ovist_recorder::orchestrator::library";

std::string text_of(const ovist_protocol::SessionId& id) { return id.to_string(); }

// The running capture ends by itself: a replay saved soon after is cut from what it sealed.
void note_ended_by_itself(CaptureState& capture_state, const CaptureRecord& record) {
  // Must run while the record is still in hand. Sharing the index keeps it alive after the record
  // is gone, and the steady clock keeps the age of the ended capture right when the wall clock is
  // changed.
  capture_state.ended_by_itself = EndedCapture{record.session_id, record.index, std::chrono::steady_clock::now()};
}

ovist_runtime::Task<void> on_sealed(Orchestrator& state, const ovist_protocol::SessionId& session,
                                    media::CaptureEvent::SegmentSealed sealed) {
  // Looks among stopped captures as well as the running one, so segments sealed while a capture
  // winds down are still recorded.
  auto* record = find_capture(state, session);
  if (!record) co_return;
  const auto& segment = sealed.segment;
  // The edge is the end of the segment: a start of 4,000,000 and a duration of 2,000,000 raise it
  // to 6,000,000. A lower value than the one held is ignored.
  record->live->raise(MediaTime{segment.start.value + segment.duration.value});
  fs::path path;
  if (record->index && record->index->store())
    path = record->index->store()->path(ovist_engine::SegmentKey{session, segment.seq});
  // Reached when the index, its store or the file is missing. Everything below is skipped,
  // including the marking of evicted rows and the published event.
  if (path.empty()) {
    OVIST_LOG_ERROR(kCaptureTarget, "sealed segment has no local file", {"session_id", text_of(session)});
    co_return;
  }
  // Copied now because the record may be gone after the first await, while the steps below still
  // need to know the kind.
  const bool full = record->full_session;

  auto stored = co_await library::sessions::insert_segment(state.library, segment, path,
                                                           library::Commit::unsynced_journal_replays);
  if (!stored)
    OVIST_LOG_ERROR(kCaptureTarget, "cannot record sealed segment", {"session_id", text_of(session)},
                    {"err", stored.error().message()});
  // The evicted rows are marked dropped even when the new row could not be stored.
  std::vector<ovist_protocol::SegmentSeq> evicted;
  for (const auto& gone : sealed.evicted) evicted.push_back(gone.seq);
  auto dropped = co_await library::sessions::drop_segment(state.library, session, std::move(evicted),
                                                          ovist_protocol::now_ms(), library::Commit::unsynced_journal_replays);
  if (!dropped)
    OVIST_LOG_ERROR(kCaptureTarget, "cannot record sealed segment", {"session_id", text_of(session)},
                    {"err", dropped.error().message()});

  // Buffer segments are not queued here; a buffer's upload begins when keep_buffer_as_session
  // turns it into a session.
  if (full) {
    auto queued = co_await library::uploads::queue_sealed_segment(state.library, session);
    if (!queued)
      OVIST_LOG_ERROR(kUploadsTarget, "cannot queue a sealed segment for upload", {"session_id", text_of(session)},
                      {"err", queued.error().message()});
    else if (*queued > 0 && state.upload_wakeup)
      state.upload_wakeup->notify_one();
  }

  publish_event(state, st::DaemonEvent{st::DaemonEvent::SegmentSealed{segment}});

  // The awaits above may have ended the capture's record; look it up again.
  record = find_capture(state, session);
  // Uses the kind read at the start, so a buffer converted during the awaits is still handled as a
  // buffer for this one segment.
  if (record && !full && !sealed.evicted.empty()) {
    std::vector<ovist_protocol::SegmentSeq> gone;
    for (const auto& segment_gone : sealed.evicted) gone.push_back(segment_gone.seq);
    co_await derivative_runs::segments_evicted(state, session, std::move(gone));
  }

  // Looked up once more, since segments_evicted may have suspended too.
  record = find_capture(state, session);
  if (record && record->index) {
    const auto mode = full ? derivative_runs::SegmentDerivativeMode::recording : derivative_runs::SegmentDerivativeMode::buffer;
    // This copy shares ownership, so the index outlives the call even if the capture's record is
    // dropped while it runs.
    auto index = record->index;
    co_await derivative_runs::segment_sealed(state, state, state, std::move(index), segment, mode);
  }

  // Runs even when the record has gone, because a cut may be waiting for exactly this segment.
  co_await start_waiting_cuts(state, session);
  publish_status_if_due(state);
}

void on_stats(Orchestrator& state, const ovist_protocol::SessionId& session, const media::CaptureEvent::Stats& sample) {
  auto* record = find_capture(state, session);
  if (!record) return;
  record->live->raise(sample.live_edge);
  // A report may carry a live edge without statistics; the timing then stays as it was.
  if (sample.stats) record->timing.add(*sample.stats, std::chrono::steady_clock::now());
  // A stopped capture still adds to its own timing, but its figures must not overwrite those shown
  // for the capture now running.
  if (running(state) == record) {
    state.capture_stats = sample.stats;
    publish_status_if_due(state);
  }
}

void on_problem(Orchestrator& state, const ovist_protocol::SessionId& session, const st::Problem& problem) {
  OVIST_LOG_WARN(kCaptureTarget, "capture problem", {"session_id", text_of(session)},
                 {"problem", ovist_protocol::json::debug_form(problem)});
  auto* record = find_capture(state, session);
  if (!record) return;
  // The same problem reported twice is kept once; the status is published either way.
  if (std::find(record->problems.begin(), record->problems.end(), problem) == record->problems.end())
    record->problems.push_back(problem);
  publish_status(state);
}

ovist_runtime::Task<void> on_source_lost(Orchestrator& state, const ovist_protocol::SessionId& session,
                                         media::CaptureSurface source) {
  auto* record = running(state);
  // A late report from a capture that is no longer running is dropped here, so it cannot stop the
  // capture that replaced it.
  if (!record || record->session_id != session) co_return;
  OVIST_LOG_INFO(kCaptureTarget, "the captured source went away", {"session_id", text_of(session)},
                 {"source", source == media::CaptureSurface::window ? "Window" : "Display"});
  const auto game = record->game;
  // Losing the window of the current game marks that game as in the background. auto_start below
  // then follows the between-games rules instead of trying to record the vanished window again. A
  // lost display leaves the flag alone.
  if (source == media::CaptureSurface::window && state.current_game && game && state.current_game->game == *game) {
    state.game_in_background = true;
    apply_track_volumes(state);
  }
  (void)take_capture(state, state);
  co_await auto_start(state);
  publish_status(state);
}

void on_failed(Orchestrator& state, const ovist_protocol::SessionId& session, st::Problem problem) {
  OVIST_LOG_WARN(kCaptureTarget, "capture failed", {"session_id", text_of(session)},
                 {"problem", ovist_protocol::json::debug_form(problem)});
  const auto* record = running(state);
  if (!record || record->session_id != session) return;
  // Comes before take_capture, which moves the record out of the slot that this reference points
  // into.
  note_ended_by_itself(state, *record);
  (void)take_capture(state, state);
  // Set after take_capture has left the slot Idle. No automatic start follows: auto_start does
  // nothing while the slot is Blocked, so recording waits until something lifts the block.
  state.capture = slots::Blocked{std::move(problem)};
  publish_status(state);
}

}  // namespace

// The relay between one capture and the orchestrator. It tags each report with the session id, so
// the handlers can tell a late report from one of the current capture.
ovist_runtime::Task<void> forward_capture_events(ovist_runtime::mpsc::Receiver<media::CaptureEvent> events,
                                                 ovist_runtime::mpsc::Sender<OrchestratorMessage> orchestrator,
                                                 ovist_protocol::SessionId session_id) {
  for (;;) {
    auto got = co_await events.recv();
    if (!got) break;
    OrchestratorMessage message{messages::CaptureEvent{session_id, std::move(*got)}};
    auto sent = co_await orchestrator.send(std::move(message));
    // The orchestrator no longer receives, so the closing message would have nowhere to go either.
    if (!sent) co_return;
  }
  // Sent once, after the capture's channel has closed and been drained, so it follows every
  // forwarded report of this capture in the same queue.
  OrchestratorMessage ended{messages::CaptureEnded{session_id, std::nullopt}};
  auto sent = co_await orchestrator.send(std::move(ended));
  (void)sent;
}

// The report is taken by value and lives in the coroutine frame, which keeps the references into
// it valid across the awaits below.
ovist_runtime::Task<void> on_capture_event(Orchestrator& state, messages::CaptureEvent report) {
  const auto session = report.session_id;
  auto& event = report.event.value;
  if (auto* sealed = std::get_if<media::CaptureEvent::SegmentSealed>(&event)) {
    co_await on_sealed(state, session, std::move(*sealed));
  } else if (auto* stats = std::get_if<media::CaptureEvent::Stats>(&event)) {
    on_stats(state, session, *stats);
  } else if (auto* problem = std::get_if<media::CaptureEvent::Problem>(&event)) {
    on_problem(state, session, problem->problem);
  } else if (auto* lost = std::get_if<media::CaptureEvent::SourceLost>(&event)) {
    co_await on_source_lost(state, session, lost->source);
  } else if (auto* failed = std::get_if<media::CaptureEvent::Failed>(&event)) {
    on_failed(state, session, std::move(failed->problem));
  }
}

ovist_runtime::Task<void> on_capture_ended(Orchestrator& state, messages::CaptureEnded ended) {
  const auto session = ended.session_id;
  // Still being in the slot means nobody asked it to stop. After a requested stop or on_failed the
  // slot holds something else, so neither the warning nor the new block replaces what was set
  // there.
  if (const auto* current = running(state); current && current->session_id == session) {
    OVIST_LOG_WARN(kCaptureTarget, "capture ended unexpectedly", {"session_id", text_of(session)});
    note_ended_by_itself(state, *current);
    (void)take_capture(state, state);
    state.capture = slots::Blocked{media::capture_lost("capture stopped unexpectedly")};
  }

  std::shared_ptr<ovist_engine::index::SegmentIndex> full_index;
  // Extracting takes the record out of the map and makes this function its owner, so it stays
  // valid through the awaits. It works for an unexpected end too, because take_capture above has
  // just put the record into the map.
  if (auto node = state.captures.extract(session)) {
    auto record = std::move(node.mapped());
    co_await close_mic_mute(state, state, *record);
    // Stays null for a buffer or an unknown session, and is handed to session_ended below in that
    // form.
    if (record->full_session) full_index = record->index;
    const auto kind = record->full_session ? pl::SessionKind::full : pl::SessionKind::buffer;
    // No summary means nothing is stored and the previous capture's stats stay in place.
    if (auto stats = session_stats::summarize(record->timing, record->session_id, kind, record->game,
                                              ovist_protocol::now_ms())) {
      auto text = ovist_protocol::json::to_json(*stats);
      // One fixed key is used, so each summarised capture overwrites the one before.
      auto kept = co_await state.library.set_meta("last_session_stats", std::move(text));
      if (!kept) OVIST_LOG_WARN(kLibraryTarget, "cannot keep the session's stats", {"err", kept.error().message()});
      if (state.cloud_link && state.cloud_link->is_linked() && state.stats_wakeup) state.stats_wakeup->notify_one();
    }
    // The record goes here: its control, its pin and its hold on the index.
  }

  // Outside the block above on purpose: the stored session is closed even when no record was held
  // for it. From here on each failure is logged and the remaining steps still run.
  auto end = co_await library::sessions::end_session(state.library, session, ovist_protocol::now_ms());
  if (!end)
    OVIST_LOG_ERROR(kCaptureTarget, "cannot end session", {"session_id", text_of(session)},
                    {"err", end.error().message()});

  // Reloaded after the end was stored, because the upload needs the final duration that the
  // library holds.
  auto loaded = co_await library::sessions::get_session(state.library, session);
  if (!loaded) {
    OVIST_LOG_ERROR(kCaptureTarget, "cannot load the ended session", {"session_id", text_of(session)},
                    {"err", loaded.error().message()});
  } else if (*loaded) {
    // If ending failed above, the session is not in the ended state and its upload is left open.
    if (const auto* over = (*loaded)->state.get<pl::EndedSession>()) {
      auto upload = co_await library::uploads::end_session_upload(state.library, session, ovist_protocol::now_ms(),
                                                              over->duration);
      if (!upload)
        OVIST_LOG_ERROR(kUploadsTarget, "cannot end the session's upload", {"session_id", text_of(session)},
                        {"err", upload.error().message()});
      else if (*upload && state.upload_wakeup)
        state.upload_wakeup->notify_one();
    }
  }

  // Receives the index of a full session even though the record is already destroyed; full_index
  // kept it alive.
  co_await derivative_runs::session_ended(state, session, std::move(full_index));

  co_await load_session(state, state, session);
  // The last chance for cuts still waiting on this session, as no further segment will be sealed
  // for it.
  co_await start_waiting_cuts(state, session);
  uploads::steer_uploads(state, state, state);
  publish_status(state);
  OVIST_LOG_INFO(kCaptureTarget, "session ended", {"session_id", text_of(session)});
}

}  // namespace ovist_recorder::orchestrator::capture
