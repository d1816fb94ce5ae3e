// One round of the volume refresh, in the order its steps depend on each other: usage and
// sightings from the library, the probe on the pool, retiring progress, the sightings stored,
// the change test, following moved volumes, the record target, the event, and the release of
// emptied retired volumes.
#include "orchestrator/volume_upkeep/refresh.h"

#include <algorithm>
#include <set>

#include "protocol/settings/validation.h"
#include "recorder/library/settings.h"
#include "recorder/library/volumes.h"
#include "recorder/volumes/identify.h"
#include "recorder/volumes/marker.h"
#include "recorder/volumes/planning.h"
#include "recorder/volumes/status.h"
#include "runtime/log.h"
#include "orchestrator/capture/slot.h"
#include "orchestrator/status.h"
#include "orchestrator/volume_upkeep/footage_folders.h"
#include "orchestrator/volume_upkeep/in_use.h"
#include "orchestrator/volume_upkeep/log_target.h"
#include "orchestrator/volume_upkeep/volume_calls.h"

namespace ovist_recorder::orchestrator::volume_upkeep {
namespace {

namespace vol = volumes;
namespace pl = ovist_protocol::library;
namespace ps = ovist_protocol::settings;
namespace st = ovist_protocol::status;
using ovist_protocol::VolumeId;

std::vector<pl::StorageVolume> configured(const SettingsState& settings_state) {
  return settings_state.pc_settings.disk.volumes.value_or(std::vector<pl::StorageVolume>{});
}

// The volume that footage without a volume counts for: the first with the record role.
std::optional<VolumeId> round_record_volume(const std::vector<pl::StorageVolume>& list) {
  for (const auto& v : list)
    if (v.role == pl::VolumeRole::record) return v.id;
  return std::nullopt;
}

vol::Usage fold_usage(const std::map<std::optional<VolumeId>, library::volumes::VolumeUsage>& got,
                      const std::optional<VolumeId>& record) {
  vol::Usage out;
  for (const auto& [key, u] : got) {
    const auto id = key ? key : record;
    if (!id) continue;
    auto& into = out[*id];
    into.bytes += u.bytes;
    into.clips += u.clips;
    if (u.smallest) into.smallest = into.smallest ? std::min(*into.smallest, *u.smallest) : *u.smallest;
  }
  return out;
}

// Runs `f` on the pool, or here when the state has none; none when it could not be joined,
// with the join's text in `why`. Callers pass a named lambda: GCC 12 destroys a lambda made
// inside a co_await expression twice.
template <class F>
ovist_runtime::Task<std::optional<std::invoke_result_t<F&>>> on_pool(OrchestratorServices& services, F f,
                                                                     std::string& why) {
  if (!services.blocking) co_return f();
  auto handle = services.blocking->spawn(std::move(f));
  auto joined = co_await handle.join();
  if (!joined) {
    why = joined.error().message();
    co_return std::nullopt;
  }
  co_return std::move(*joined);
}

// The PC settings change that following or releasing made, pushed into the state.
void apply_pc_settings(OrchestratorServices& services, SettingsState& settings_state, VolumeState& volume_state,
                       ps::PcSettings pc, const std::set<VolumeId>& released) {
  settings_state.pc_settings = std::move(pc);
  settings_state.settings = ps::Settings::from_scopes(settings_state.pc_settings, settings_state.account_settings);
  std::erase_if(volume_state.volume_statuses, [&](const pl::VolumeStatus& s) { return released.contains(s.id); });
  name_footage_folders(services, settings_state, volume_state);
  publish_event(services, st::DaemonEvent{st::DaemonEvent::PcSettingsChanged{settings_state.pc_settings}});
  publish_event(services, st::DaemonEvent{st::DaemonEvent::SettingsChanged{settings_state.settings}});
}

// A volume whose marker turned up in another folder takes that folder, in the library's paths
// first and then in the settings.
ovist_runtime::Task<void> follow_moved_volumes(OrchestratorServices& services, SettingsState& settings_state,
                                               VolumeState& volume_state, ovist_protocol::UnixMillis now) {
  ps::PcSettings copy = settings_state.pc_settings;
  if (!copy.disk.volumes) co_return;
  bool changed = false;
  for (auto& v : *copy.disk.volumes) {
    const auto found =
        std::find_if(volume_state.volume_statuses.begin(), volume_state.volume_statuses.end(),
                     [&](const pl::VolumeStatus& s) { return s.id == v.id && s.connected && s.path != v.path; });
    if (found == volume_state.volume_statuses.end()) continue;
    OVIST_LOG_INFO(kTarget, "volume found in another folder", {"volume", v.id.to_string()}, {"from", v.path},
                   {"to", found->path});
    auto to = ps::normal_volume_path(found->path);
    auto rebased = co_await library::volumes::rebase_paths(services.library, v.path, to);
    if (!rebased) {
      OVIST_LOG_ERROR(kTarget, "cannot follow a moved volume", {"volume", v.id.to_string()},
                      {"err", rebased.error().message()});
      continue;
    }
    v.path = std::move(to);
    changed = true;
  }
  if (!changed) co_return;
  vol::identify(copy.disk, nullptr, *services.files);
  auto stored = co_await library::settings::write_scope(services.library, copy, now);
  if (!stored) OVIST_LOG_ERROR(kTarget, "cannot save the moved volume", {"err", stored.error().message()});
  // The library's paths point at the new folder already: the settings follow whatever happened.
  apply_pc_settings(services, settings_state, volume_state, std::move(copy), {});
}

// Retired volumes that hold nothing any more leave the list, and their marker goes.
ovist_runtime::Task<void> release_emptied_volumes(Orchestrator& o, ovist_protocol::UnixMillis now) {
  // The recording volume counts only while footage is being written to it.
  std::set<VolumeId> in_use;
  collect_in_use(in_use, {}, o.running_transfers, {}, capture::running(o) ? o.recording_volume : std::nullopt);
  std::set<VolumeId> released;
  std::vector<std::string> folders;
  for (const auto& v : configured(o)) {
    if (v.state.active() || in_use.contains(v.id)) continue;
    const auto s = std::find_if(o.volume_statuses.begin(), o.volume_statuses.end(),
                                [&](const pl::VolumeStatus& x) { return x.id == v.id; });
    if (s == o.volume_statuses.end() || !s->connected || s->used != 0 || s->clips != 0) continue;
    released.insert(v.id);
    folders.push_back(v.path);
  }
  if (released.empty() || !o.moving_sessions.empty()) co_return;

  ps::PcSettings copy = o.pc_settings;
  std::erase_if(*copy.disk.volumes, [&](const pl::StorageVolume& v) { return released.contains(v.id); });
  vol::identify(copy.disk, nullptr, *o.files);
  auto stored = co_await library::settings::write_scope(o.library, copy, now);
  if (!stored) {
    OVIST_LOG_ERROR(kTarget, "cannot drop an emptied volume", {"err", stored.error().message()});
    co_return;
  }
  for (const auto& folder : folders) {
    OVIST_LOG_INFO(kTarget, "retired volume is empty and left the list", {"dir", folder});
    auto remove = [files = o.files, folder] { return vol::remove_marker(*files, folder).has_value(); };
    if (!o.blocking) {
      (void)remove();
      continue;
    }
    // Within the volumes' deadline: a drive that hangs now holds no pass.
    using Calls = VolumeCalls;
    const auto until = Calls::Clock::now() + std::chrono::duration_cast<Calls::Clock::duration>(o.config.volume_deadline);
    auto removed = co_await Calls::finish(o.volume_calls.start(*o.blocking, "release:" + folder, std::move(remove)), until);
    if (!removed) OVIST_LOG_WARN(kTarget, "volume release task failed", {"err", std::string("no answer in time")});
  }
  apply_pc_settings(o, o, o, std::move(copy), released);
  publish_event(o, st::DaemonEvent{st::DaemonEvent::VolumesChanged{o.volume_statuses}});
}

// Each volume probed on a pool thread of its own, all within one deadline: a volume whose probe
// has not answered by then (or whose probe of an earlier round is still under way) is not
// connected this round, logged once a hang; the others are as found.
ovist_runtime::Task<std::vector<pl::VolumeStatus>> probe_in_time(Orchestrator& o, const std::vector<pl::StorageVolume>& list,
                                                                 const vol::Sightings& sightings, const vol::Usage& usage,
                                                                 ovist_protocol::UnixMillis now) {
  using Calls = VolumeCalls;
  const auto until = Calls::Clock::now() + std::chrono::duration_cast<Calls::Clock::duration>(o.config.volume_deadline);
  std::vector<Calls::Call<pl::VolumeStatus>> calls;
  for (const auto& v : list) {
    auto probe = [v, previous = o.volume_statuses, sightings, usage, files = o.files, mounts = o.mounts,
                  disk = o.disk_space, now] {
      return vol::volume_status(v, previous, sightings, usage, vol::Probe{*files, *mounts, *disk}, now);
    };
    calls.push_back(o.volume_calls.start(*o.blocking, v.id.to_string(), std::move(probe)));
  }
  std::vector<pl::VolumeStatus> out;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto key = list[i].id.to_string();
    auto answered = co_await Calls::finish(std::move(calls[i]), until);
    if (answered) {
      if (o.volume_calls.answers_again(key))
        OVIST_LOG_INFO(kTarget, "a volume answers again", {"volume", key}, {"dir", answered->path});
      out.push_back(std::move(*answered));
      continue;
    }
    if (o.volume_calls.newly_silent(key)) {
      const auto waited = o.volume_calls.under_way(key).value_or(Calls::Clock::duration::zero());
      OVIST_LOG_WARN(kTarget, "a volume does not answer in time; it counts as not connected", {"volume", key},
                     {"dir", list[i].path},
                     {"waited_ms", std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()});
    }
    out.push_back(vol::unanswered_status(list[i], o.volume_statuses, sightings, usage));
  }
  co_return out;
}

}  // namespace

ovist_runtime::Task<void> refresh(Orchestrator& o) {
  const auto list = configured(o);
  if (list.empty()) co_return;
  const auto record = round_record_volume(list);
  const std::uint64_t reserve = o.config.min_free_bytes;

  vol::Usage usage;
  auto counted = co_await library::volumes::usage_by_volume(o.library);
  if (counted) usage = fold_usage(*counted, record);
  else OVIST_LOG_WARN(kTarget, "cannot compute volume usage", {"err", counted.error().message()});

  vol::Sightings sightings;
  auto seen = co_await library::volumes::volume_sightings(o.library);
  if (seen) sightings = std::move(*seen);
  else OVIST_LOG_WARN(kTarget, "cannot read when volumes were last seen", {"err", seen.error().message()});

  const auto now = o.clock();
  std::string why;
  std::vector<pl::VolumeStatus> statuses;
  if (!o.blocking) {
    auto probe = [list, previous = o.volume_statuses, sightings, usage, files = o.files, mounts = o.mounts,
                  disk = o.disk_space, now] {
      std::vector<pl::VolumeStatus> out;
      for (const auto& v : list)
        out.push_back(vol::volume_status(v, previous, sightings, usage, vol::Probe{*files, *mounts, *disk}, now));
      return out;
    };
    auto probed = co_await on_pool(o, std::move(probe), why);
    if (!probed) {
      OVIST_LOG_WARN(kTarget, "volume probe task failed", {"err", why});
      co_return;
    }
    statuses = std::move(*probed);
  } else {
    statuses = co_await probe_in_time(o, list, sightings, usage, now);
  }
  for (std::size_t i = 0; i < statuses.size(); ++i)
    statuses[i].retiring = vol::retiring_progress(list[i], list, statuses, usage, reserve);

  std::vector<VolumeId> connected;
  for (const auto& s : statuses)
    if (s.connected) connected.push_back(s.id);
  if (auto marked = co_await library::volumes::mark_volume_seen(o.library, std::move(connected), now); !marked)
    OVIST_LOG_WARN(kTarget, "cannot record when volumes were seen", {"err", marked.error().message()});

  const bool changed = vol::status_list_changed(o.volume_statuses, statuses);
  o.volume_statuses = std::move(statuses);

  co_await follow_moved_volumes(o, o, o, now);
  name_footage_folders(o, o, o);
  o.record_target = vol::next_record_volume(configured(o), o.volume_statuses, reserve);
  if (changed) publish_event(o, st::DaemonEvent{st::DaemonEvent::VolumesChanged{o.volume_statuses}});
  // Without the usage every volume reads empty: nothing is released on those figures.
  if (counted) co_await release_emptied_volumes(o, now);
}

}  // namespace ovist_recorder::orchestrator::volume_upkeep
