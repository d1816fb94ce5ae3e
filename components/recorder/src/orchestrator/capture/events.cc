// Capture reports: the forwarding task, each report of a capture (sealed segments, statistics,
// problems, a lost source, a failure) and the end of a capture's session.
#include "recorder/orchestrator/capture/events.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>

#include "engine/index.h"
#include "protocol/jobs/filmstrip_spec.h"
#include "protocol/jobs/peaks_spec.h"
#include "protocol/json.h"
#include "recorder/derivatives/folders.h"
#include "recorder/library/sessions.h"
#include "recorder/library/uploads.h"
#include "recorder/orchestrator/capture/automatic.h"
#include "recorder/orchestrator/capture/recording.h"
#include "recorder/orchestrator/capture/slot.h"
#include "recorder/cloud/handle.h"
#include "recorder/orchestrator/capture/follow_ups.h"
#include "recorder/orchestrator/derivatives.h"
#include "recorder/orchestrator/status.h"
#include "runtime/log.h"

namespace ovist_recorder::orchestrator::capture {
namespace {

namespace lib = ::ovist_recorder::library;
namespace pl = ovist_protocol::library;
namespace st = ovist_protocol::status;
namespace jobs = ovist_protocol::jobs;
namespace fs = std::filesystem;
using ovist_protocol::MediaTime;

constexpr std::string_view kCaptureTarget = "ovist_recorder::orchestrator::capture";
constexpr std::string_view kUploadsTarget = "ovist_recorder::orchestrator::uploads";
constexpr std::string_view kLibraryTarget = "ovist_recorder::orchestrator::library";
constexpr std::string_view kDerivativesTarget = "ovist_recorder::orchestrator::derivatives";
constexpr std::string_view kStripsTarget = "ovist_recorder::derivatives";
constexpr MediaTime kPosterAfter{10'000'000};

std::string text_of(const ovist_protocol::SessionId& id) { return id.to_string(); }

// The session folder of a capture's index: where its segments lie.
std::optional<fs::path> session_dir_of(const CaptureRecord& record) {
  if (!record.index || !record.index->store()) return std::nullopt;
  auto any = record.index->store()->path(ovist_engine::SegmentKey{record.session_id, ovist_protocol::SegmentSeq{0}});
  if (any.empty()) return std::nullopt;
  return any.parent_path();
}

std::optional<fs::path> derivative_folder(const CaptureRecord& record) {
  auto dir = session_dir_of(record);
  if (!dir) return std::nullopt;
  return ::ovist_recorder::derivatives::session_folder_of_dir(*dir, record.session_id);
}

// The per-segment derivatives: the storyboard and peaks for a buffer, with the strip before them
// for a full session.
std::vector<jobs::JobSpec> segment_plan(bool full, const ovist_protocol::SessionId& session,
                                        ovist_protocol::SegmentSeq seq) {
  const pl::MediaSource source{pl::SegmentSource{session, seq}};
  const jobs::FilmstripSpec strip{MediaTime{2'000'000}, 90, 10, 10, 70, jobs::FilmstripLevel::strip};
  const jobs::FilmstripSpec storyboard{MediaTime{2'000'000}, 180, 5, 5, 82, jobs::FilmstripLevel::storyboard};
  jobs::PeaksSpec peaks;
  peaks.levels = full ? std::vector<std::uint32_t>{100, 1000} : std::vector<std::uint32_t>{100};
  peaks.bits = jobs::PeakBits::eight;
  std::vector<jobs::JobSpec> plan;
  if (full) plan.emplace_back(jobs::JobSpecKinds::Filmstrip{source, strip});
  plan.emplace_back(jobs::JobSpecKinds::Filmstrip{source, storyboard});
  plan.emplace_back(jobs::JobSpecKinds::Peaks{source, peaks});
  return plan;
}

DerivativeJob session_job(const CaptureRecord& record, const fs::path& folder, jobs::JobSpec spec,
                          MediaTime duration) {
  DerivativeJob job{std::move(spec), jobs::DerivativeOwner{jobs::DerivativeOwner::Session{record.session_id}},
                    std::nullopt, folder, duration};
  job.index = record.index;
  return job;
}

void queue_poster(Orchestrator& state, const CaptureRecord& record, const fs::path& folder,
                  ovist_protocol::SegmentSeq seq, std::optional<MediaTime> focus) {
  const auto sid = record.index->session_id();
  if (!state.poster_requested.insert(sid).second) return;
  jobs::JobSpec spec{jobs::JobSpecKinds::PickPoster{sid, seq, jobs::ThumbnailPick{focus, {}}}};
  state.derivatives.sessions.push_back(session_job(record, folder, std::move(spec), MediaTime{0}));
}

ovist_runtime::Task<void> remove_one(Orchestrator& state, fs::path path, std::string_view target,
                                     std::string_view message) {
  auto remove = [path]() -> std::error_code {
    std::error_code ec;
    fs::remove(path, ec);
    return ec;
  };
  std::error_code ec;
  if (state.blocking) {
    auto handle = state.blocking->spawn(std::move(remove));
    auto joined = co_await handle.join();
    if (joined) ec = *joined;
    else ec = std::make_error_code(std::errc::operation_canceled);
  } else {
    ec = remove();
  }
  if (ec && ec != std::errc::no_such_file_or_directory)
    OVIST_LOG_WARN(target, message, {"path", path.string()}, {"err", ec.message()});
}

ovist_runtime::Task<void> remove_evicted_strips(Orchestrator& state, const CaptureRecord& record,
                                                const std::vector<pl::SegmentInfo>& evicted) {
  const auto folder = derivative_folder(record);
  if (!folder) co_return;
  for (const auto& segment : evicted) {
    const auto name = fmt::format("{:08}", segment.seq.value);
    const auto base = *folder / "storyboard";
    co_await remove_one(state, base / (name + ".jpg"), kStripsTarget, "cannot remove an evicted strip");
    co_await remove_one(state, base / (name + ".json"), kStripsTarget, "cannot remove an evicted strip");
  }
}

ovist_runtime::Task<void> on_sealed(Orchestrator& state, const ovist_protocol::SessionId& session,
                                    media::CaptureEvent::SegmentSealed sealed) {
  auto* record = find_capture(state, session);
  if (!record) co_return;
  const auto& segment = sealed.segment;
  record->live->raise(MediaTime{segment.start.value + segment.duration.value});
  fs::path path;
  if (record->index && record->index->store())
    path = record->index->store()->path(ovist_engine::SegmentKey{session, segment.seq});
  if (path.empty()) {
    OVIST_LOG_ERROR(kCaptureTarget, "sealed segment has no local file", {"session_id", text_of(session)});
    co_return;
  }
  const bool full = record->full_session;

  auto stored = co_await lib::sessions::insert_segment(state.library, segment, path);
  if (!stored)
    OVIST_LOG_ERROR(kCaptureTarget, "cannot record sealed segment", {"session_id", text_of(session)},
                    {"err", stored.error().message()});
  // The evicted rows are marked dropped even when the new row could not be stored.
  std::vector<ovist_protocol::SegmentSeq> evicted;
  for (const auto& gone : sealed.evicted) evicted.push_back(gone.seq);
  auto dropped = co_await lib::sessions::drop_segment(state.library, session, std::move(evicted), ovist_protocol::now_ms());
  if (!dropped)
    OVIST_LOG_ERROR(kCaptureTarget, "cannot record sealed segment", {"session_id", text_of(session)},
                    {"err", dropped.error().message()});

  if (full) {
    auto queued = co_await lib::uploads::queue_sealed_segment(state.library, session);
    if (!queued)
      OVIST_LOG_ERROR(kUploadsTarget, "cannot queue a sealed segment for upload", {"session_id", text_of(session)},
                      {"err", queued.error().message()});
    else if (*queued > 0 && state.upload_wakeup)
      state.upload_wakeup->notify_one();
  }

  publish_event(state, st::DaemonEvent{st::DaemonEvent::SegmentSealed{segment}});

  // The awaits above may have ended the capture's record; look it up again.
  record = find_capture(state, session);
  if (record && !full && !sealed.evicted.empty()) co_await remove_evicted_strips(state, *record, sealed.evicted);

  record = find_capture(state, session);
  if (record && record->index) {
    if (const auto folder = derivative_folder(*record)) {
      const auto kept = record->index->list();
      for (auto& spec : segment_plan(full, session, segment.seq))
        state.derivatives.sessions.push_back(session_job(*record, *folder, std::move(spec), segment.duration));
      if (full && !kept.empty()) {
        const MediaTime threshold{kept.front().start.value + kPosterAfter.value};
        const auto it = std::find_if(kept.begin(), kept.end(), [&](const auto& s) { return s.seq == segment.seq; });
        if (it != kept.end() && it->start.value >= threshold.value)
          queue_poster(state, *record, *folder, segment.seq, MediaTime{0});
      }
      derivatives::start_derivative(state);
    }
  }

  co_await start_waiting_cuts(state, session);
  publish_status_if_due(state);
}

void on_stats(Orchestrator& state, const ovist_protocol::SessionId& session, const media::CaptureEvent::Stats& sample) {
  auto* record = find_capture(state, session);
  if (!record) return;
  record->live->raise(sample.live_edge);
  if (sample.stats) {
    auto& t = record->timing;
    const auto now = std::chrono::steady_clock::now();
    const double dt = std::chrono::duration<double>(now - t.last_sample).count();
    t.last_sample = now;
    const auto& s = *sample.stats;
    t.seconds += dt;
    t.frames += s.fps * dt;
    t.encode_ms += s.fps * dt * s.encode_ms_per_frame;
    t.kilobit_seconds += s.bitrate_kbps * dt;
    t.dropped_frames = std::max(t.dropped_frames, s.dropped_frames);
  }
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
  if (std::find(record->problems.begin(), record->problems.end(), problem) == record->problems.end())
    record->problems.push_back(problem);
  publish_status(state);
}

ovist_runtime::Task<void> on_source_lost(Orchestrator& state, const ovist_protocol::SessionId& session,
                                         media::CaptureSurface source) {
  auto* record = running(state);
  if (!record || record->session_id != session) co_return;
  OVIST_LOG_INFO(kCaptureTarget, "the captured source went away", {"session_id", text_of(session)},
                 {"source", source == media::CaptureSurface::window ? "Window" : "Display"});
  const auto game = record->game;
  if (source == media::CaptureSurface::window && state.current_game && game && state.current_game->game == *game) {
    state.game_in_background = true;
    apply_track_volumes(state);
  }
  (void)take_capture(state);
  co_await auto_start(state);
  publish_status(state);
}

void on_failed(Orchestrator& state, const ovist_protocol::SessionId& session, st::Problem problem) {
  OVIST_LOG_WARN(kCaptureTarget, "capture failed", {"session_id", text_of(session)},
                 {"problem", ovist_protocol::json::debug_form(problem)});
  const auto* record = running(state);
  if (!record || record->session_id != session) return;
  (void)take_capture(state);
  state.capture = capture_slot::Blocked{std::move(problem)};
  publish_status(state);
}

std::optional<st::SessionStats> summarize(CaptureRecord& record, ovist_protocol::UnixMillis ended_at) {
  std::optional<session_stats::ResourceSample> resources;
  if (record.timing.meter) resources = session_stats::stop_resource_meter(*record.timing.meter);
  const auto& t = record.timing;
  if (!(t.seconds > 0)) return std::nullopt;
  st::SessionStats stats;
  stats.session_id = record.session_id;
  stats.kind = record.full_session ? pl::SessionKind::full : pl::SessionKind::buffer;
  stats.game = record.game;
  stats.started_at = t.started_at;
  stats.ended_at = ended_at;
  const double frames = std::round(t.frames);
  stats.frames = frames <= 0 ? 0
                 : frames >= 18446744073709551615.0 ? std::numeric_limits<std::uint64_t>::max()
                                                    : static_cast<std::uint64_t>(frames);
  stats.dropped_frames = t.dropped_frames;
  stats.fps = static_cast<float>(t.frames / t.seconds);
  stats.encode_ms_per_frame = t.frames > 0 ? static_cast<float>(t.encode_ms / t.frames) : 0.0F;
  const double kbps = std::round(t.kilobit_seconds / t.seconds);
  stats.bitrate_kbps = kbps <= 0 ? 0 : kbps >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(kbps);
  if (resources) {
    stats.gpu_percent = resources->gpu_percent;
    stats.peak_memory = resources->peak_memory;
  }
  return stats;
}

}  // namespace

ovist_runtime::Task<void> forward_capture_events(ovist_runtime::mpsc::Receiver<media::CaptureEvent> events,
                                                 ovist_runtime::mpsc::Sender<OrchestratorMessage> orchestrator,
                                                 ovist_protocol::SessionId session_id) {
  for (;;) {
    auto got = co_await events.recv();
    if (!got) break;
    OrchestratorMessage message{messages::CaptureEvent{session_id, std::move(*got)}};
    auto sent = co_await orchestrator.send(std::move(message));
    if (!sent) co_return;
  }
  OrchestratorMessage ended{messages::CaptureEnded{session_id, std::nullopt}};
  auto sent = co_await orchestrator.send(std::move(ended));
  (void)sent;
}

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
  if (const auto* current = running(state); current && current->session_id == session) {
    OVIST_LOG_WARN(kCaptureTarget, "capture ended unexpectedly", {"session_id", text_of(session)});
    (void)take_capture(state);
    state.capture = capture_slot::Blocked{media::capture_lost("capture stopped unexpectedly")};
  }

  std::shared_ptr<ovist_engine::index::SegmentIndex> full_index;
  std::optional<fs::path> poster_folder;
  if (auto node = state.captures.extract(session)) {
    auto record = std::move(node.mapped());
    co_await close_mic_mute(state, *record);
    if (record->full_session) {
      full_index = record->index;
      poster_folder = derivative_folder(*record);
    }
    if (auto stats = summarize(*record, ovist_protocol::now_ms())) {
      auto text = ovist_protocol::json::to_json(*stats);
      auto kept = co_await state.library.set_meta("last_session_stats", std::move(text));
      if (!kept) OVIST_LOG_WARN(kLibraryTarget, "cannot keep the session's stats", {"err", kept.error().message()});
      if (state.cloud_link && state.cloud_link->is_linked() && state.stats_wakeup) state.stats_wakeup->notify_one();
    }
    // The record goes here: its control, its pin and its hold on the index.
  }

  auto end = co_await lib::sessions::end_session(state.library, session, ovist_protocol::now_ms());
  if (!end)
    OVIST_LOG_ERROR(kCaptureTarget, "cannot end session", {"session_id", text_of(session)},
                    {"err", end.error().message()});

  auto loaded = co_await lib::sessions::get_session(state.library, session);
  if (!loaded) {
    OVIST_LOG_ERROR(kCaptureTarget, "cannot load the ended session", {"session_id", text_of(session)},
                    {"err", loaded.error().message()});
  } else if (*loaded) {
    if (const auto* over = (*loaded)->state.get<pl::EndedSession>()) {
      auto upload = co_await lib::uploads::end_session_upload(state.library, session, ovist_protocol::now_ms(),
                                                              over->duration);
      if (!upload)
        OVIST_LOG_ERROR(kUploadsTarget, "cannot end the session's upload", {"session_id", text_of(session)},
                        {"err", upload.error().message()});
      else if (*upload && state.upload_wakeup)
        state.upload_wakeup->notify_one();
    }
  }

  if (full_index && poster_folder) {
    const auto sid = full_index->session_id();
    const auto segments = full_index->list();
    if (!state.poster_requested.contains(sid) && !segments.empty()) {
      const auto& chosen = segments[segments.size() / 2];
      std::error_code ec;
      const bool exists = fs::exists(*poster_folder / "poster.jpg", ec);
      if (!exists) {
        CaptureRecord holder;
        holder.session_id = session;
        holder.index = full_index;
        queue_poster(state, holder, *poster_folder, chosen.seq, std::nullopt);
        derivatives::start_derivative(state);
      }
    }
  }
  full_index.reset();

  co_await load_session(state, session);
  co_await start_waiting_cuts(state, session);
  publish_status(state);
  OVIST_LOG_INFO(kCaptureTarget, "session ended", {"session_id", text_of(session)});
}

ovist_runtime::Task<void> remove_file(Orchestrator& state, std::vector<fs::path> paths) {
  for (auto& path : paths) co_await remove_one(state, std::move(path), kCaptureTarget, "cannot remove file");
}

}  // namespace ovist_recorder::orchestrator::capture
