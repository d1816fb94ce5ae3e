// Status and event publication.
#include "orchestrator/status.h"

#include <algorithm>
#include <type_traits>

#include "orchestrator/capture/slot.h"
#include "orchestrator/cloud_view/cloud_view.h"

namespace ovist_recorder::orchestrator {
namespace {

namespace st = ovist_protocol::status;
namespace ps = ovist_protocol::settings;
using State = st::RecorderState;

// Derives the recorder's published status from the state record and sends it, along with other
// events, on the event stream. The capture slot is first mapped to a state, build_status adds
// devices, disk and problems around it, and publish_status compares the whole with the last one
// sent before passing it to publish_event. Building reads the record only; sending a status is
// what moves last_status and last_status_at.
State capture_state_of(const Orchestrator& o, const capture::CaptureRecord* r) {
  if (!r) return State{State::WaitingForGame{}};
  if (r->full_session) return State{State::Recording{r->session_id, r->game, capture::capture_position(*r)}};
  return State{State::Buffering{r->session_id, r->game, o.settings.capture.buffer}};
}

State state_of(const Orchestrator& o) {
  // A receiving state wins over whatever the capture slot holds.
  if (o.receiving) return State{State::StorageBox{*o.receiving}};
  return std::visit(
      [&o](const auto& slot) -> State {
        using S = std::decay_t<decltype(slot)>;
        if constexpr (std::is_same_v<S, capture::slots::Idle>) {
          return State{State::WaitingForGame{}};
        } else if constexpr (std::is_same_v<S, capture::slots::Paused>) {
          return State{State::Paused{slot.reason}};
        } else if constexpr (std::is_same_v<S, capture::slots::Blocked>) {
          return State{State::Blocked{slot.problem}};
        } else if constexpr (std::is_same_v<S, capture::slots::Starting>) {
          // A buffer being handed over records until its successor runs.
          if (!slot.start || !slot.start->outgoing) return State{State::WaitingForGame{}};
          // The outgoing capture may have left the map already; the null record then reads as
          // waiting for a game.
          const auto it = o.captures.find(*slot.start->outgoing);
          return capture_state_of(o, it == o.captures.end() ? nullptr : it->second.get());
        } else {
          // Takes the slot kinds not named above. A new kind without a `record` member fails to
          // compile here until it gets its own branch.
          return capture_state_of(o, slot.record.get());
        }
      },
      o.capture);
}

}  // namespace

st::RecorderStatus build_status(const Orchestrator& o) {
  st::RecorderStatus s;
  s.state = state_of(o);
  // Any preference other than cpu reports the hardware encoder, which may be empty if none was
  // found.
  s.encoder = o.settings.capture.encoder == ps::EncoderPreference::cpu ? o.cpu_encoder : o.hardware_encoder;
  s.disk = o.disk;
  const auto* running = capture::running(o);
  if (o.media_runtime && !o.media_runtime->missing_plugins.empty())
    s.problems.push_back(st::Problem{st::Problem::MediaPluginsMissing{o.media_runtime->missing_plugins}});
  // Statistics and capture problems are reported only while a capture runs, so figures left over
  // from an ended one do not show.
  if (running) {
    s.stats = o.capture_stats;
    s.problems.insert(s.problems.end(), running->problems.begin(), running->problems.end());
    const auto uploads = cloud_view::upload_status(o);
    const auto entry = std::find_if(uploads.sessions.begin(), uploads.sessions.end(), [&](const st::SessionUpload& u) {
      return u.session_id == running->session_id && u.live;
    });
    if (entry != uploads.sessions.end())
      if (auto backlog = st::upload_backlog(*entry)) s.problems.push_back(std::move(*backlog));
  }
  s.computer_name = o.config.device_name;
  s.media = o.media_runtime;
  s.cpu_encoder = o.cpu_encoder;
  s.gpus = o.gpus;
  s.hotkeys = o.hotkeys_status;
  return s;
}

void publish_status(Orchestrator& o, StatusClock::time_point now) {
  auto status = build_status(o);
  // The first call finds no last status and therefore sends. A repeat returns here without moving
  // last_status_at.
  if (o.last_status && *o.last_status == status) return;
  publish_event(o, st::DaemonEvent{st::DaemonEvent::Status{status}});
  o.last_status = std::move(status);
  o.last_status_at = now;
}

void publish_status_if_due(Orchestrator& o, StatusClock::time_point now) {
  // With the last send at 10.0 s, a call at 10.9 s does nothing and one at 11.0 s goes through. If
  // the status is then unchanged the time stays at 10.0 s, so later calls keep comparing and the
  // next difference goes out without a further wait.
  if (now - o.last_status_at >= std::chrono::seconds(1)) publish_status(o, now);
}

void publish_event(OrchestratorServices& services, st::DaemonEvent event) {
  (void)services.events.publish(std::move(event));
}

// The whole list travels in one event, however many clips it names.
void publish_clips_deleted(OrchestratorServices& services, std::vector<ovist_protocol::ClipId> ids) {
  if (ids.empty()) return;
  publish_event(services, st::DaemonEvent{st::DaemonEventKinds::ClipsDeleted{std::move(ids)}});
}

void publish_sessions_deleted(OrchestratorServices& services, std::vector<ovist_protocol::SessionId> ids) {
  if (ids.empty()) return;
  publish_event(services, st::DaemonEvent{st::DaemonEventKinds::SessionsDeleted{std::move(ids)}});
}

}  // namespace ovist_recorder::orchestrator
