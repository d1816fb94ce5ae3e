/*
 * Moves a running capture off a volume that can take no more footage, by taking it down and then
 * starting one of the same kind. The decision rests on the statuses and settings already held in
 * the state. A start can fail at once or later while it is pending, and both ways lead into the
 * same failure handler. The old capture has been taken by then, so a failure does not bring it
 * back.
 */
#include "orchestrator/volume_upkeep/next_volume.h"

#include <algorithm>

#include "recorder/volumes/planning.h"
#include "runtime/log.h"
#include "orchestrator/capture/automatic.h"
#include "orchestrator/capture/recording.h"
#include "orchestrator/capture/slot.h"
#include "orchestrator/volume_upkeep/log_target.h"

namespace ovist_recorder::orchestrator::volume_upkeep {
namespace {

namespace pl = ovist_protocol::library;
using ovist_protocol::api::CommandError;

// Whatever cannot be confirmed counts as full: a volume missing from the statuses or from the
// settings answers true, like one with no room left.
bool full_or_retiring(const OrchestratorServices& services, const SettingsState& settings_state,
                      const VolumeState& volume_state, const ovist_protocol::VolumeId& id) {
  const auto status = std::find_if(volume_state.volume_statuses.begin(), volume_state.volume_statuses.end(),
                                   [&](const pl::VolumeStatus& s) { return s.id == id; });
  if (status == volume_state.volume_statuses.end() || !status->connected || !settings_state.pc_settings.disk.volumes)
    return true;
  const auto& list = *settings_state.pc_settings.disk.volumes;
  const auto volume = std::find_if(list.begin(), list.end(), [&](const pl::StorageVolume& v) { return v.id == id; });
  if (volume == list.end() || !volume->state.active()) return true;
  return volumes::room(*volume, *status, services.config.min_free_bytes) == 0;
}

// The recording could not continue on the next volume; a buffer is started afresh.
ovist_runtime::Task<void> next_volume_failed(Orchestrator& o, ovist_protocol::api::CommandError error, bool session) {
  OVIST_LOG_ERROR(kTarget, "cannot continue recording on the next volume", {"err", error.text});
  if (!session) co_await capture::auto_start(o);
}

}  // namespace

ovist_runtime::Task<void> continue_on_next_volume(Orchestrator& o) {
  const auto* record = capture::running(o);
  if (!record || !o.record_target || !o.recording_volume || *o.record_target == *o.recording_volume) co_return;
  // A different `record_target` alone does not interrupt the capture; it stays while its own
  // volume has room.
  if (!full_or_retiring(o, o, o, *o.recording_volume)) co_return;
  // Both flags are read out before take_capture; `record` is not used after it.
  const bool session = record->full_session;
  const bool automatic = record->automatic;
  OVIST_LOG_WARN(kTarget, "volume full or retiring: recording continues on the next volume",
                 {"from", o.recording_volume->to_string()}, {"to", o.record_target->to_string()});
  (void)capture::take_capture(o, o);
  auto started = co_await capture::start_recording(o, session ? pl::SessionKind::full : pl::SessionKind::buffer, automatic);
  if (!started) {
    co_await next_volume_failed(o, started.error(), session);
  } else if (auto* pending = capture::starting(o)) {
    // The handler captures nothing and reads the kind from `start`, because it can run after this
    // coroutine has ended.
    pending->on_failure = [](Orchestrator& state, const capture::PendingStart& start, CommandError error) {
      return next_volume_failed(state, std::move(error), start.kind == pl::SessionKind::full);
    };
  }
}

}  // namespace ovist_recorder::orchestrator::volume_upkeep
