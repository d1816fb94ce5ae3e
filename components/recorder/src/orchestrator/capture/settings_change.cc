// Settings changes: normalise and check, refresh the hotkey findings, claim new volumes, store
// what changed in one transaction, swap, then push the change into what runs and announce it.
#include "orchestrator/capture/settings_change.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "protocol/json.h"
#include "protocol/quantities.h"
#include "protocol/settings/hotkey_merge.h"
#include "protocol/settings/settings.h"
#include "protocol/settings/validation.h"
#include "recorder/cloud/handle.h"
#include "recorder/commands/command_errors.h"
#include "recorder/library/changes.h"
#include "recorder/library/settings.h"
#include "recorder/sounds/cues.h"
#include "recorder/volumes/identify.h"
#include "recorder/volumes/marker.h"
#include "runtime/log.h"
#include "orchestrator/capture/automatic.h"
#include "orchestrator/capture/handover.h"
#include "orchestrator/capture/log_target.h"
#include "orchestrator/capture/recording.h"
#include "orchestrator/capture/slot.h"
#include "orchestrator/cloud_view/cloud_view.h"
#include "orchestrator/hotkey_bindings/conflicts.h"
#include "orchestrator/maintenance/disk.h"
#include "orchestrator/mute/mute.h"
#include "orchestrator/state.h"
#include "orchestrator/status.h"
#include "orchestrator/uploads/queue.h"
#include "orchestrator/volume_upkeep/footage_folders.h"

namespace ovist_recorder::orchestrator::capture {
namespace {

namespace ps = ovist_protocol::settings;
namespace pl = ovist_protocol::library;
namespace st = ovist_protocol::status;
using ovist_protocol::api::CommandError;
using Result = std::expected<void, CommandError>;

CommandError from_validation(const ps::ValidationError& e) {
  return e.kind == ps::ValidationError::Kind::unavailable ? CommandError::unavailable(e.message)
                                                          : CommandError::bad_request(e.message);
}

const pl::StorageVolume* find_volume(const std::optional<std::vector<pl::StorageVolume>>& list,
                                     const ovist_protocol::VolumeId& id) {
  if (!list) return nullptr;
  for (const auto& v : *list)
    if (v.id == id) return &v;
  return nullptr;
}

// A volume that is retiring keeps the footage count its retirement began with: the stored one,
// else what the volume holds now.
void settle_retiring(ps::StorageSettings& incoming, const ps::StorageSettings& stored,
                     const std::vector<pl::VolumeStatus>& statuses) {
  if (!incoming.volumes) return;
  for (auto& v : *incoming.volumes) {
    auto* retiring = v.state.get<pl::RetiringVolume>();
    if (!retiring) continue;
    if (const auto* was = find_volume(stored.volumes, v.id)) {
      if (const auto* before = was->state.get<pl::RetiringVolume>()) {
        retiring->started_with = before->started_with;
        continue;
      }
    }
    const auto status = std::find_if(statuses.begin(), statuses.end(), [&](const pl::VolumeStatus& s) { return s.id == v.id; });
    if (status != statuses.end()) retiring->started_with = status->used;
  }
}

// The incoming volumes whose id and path the stored list does not hold together.
std::vector<pl::StorageVolume> volumes_to_claim(const ps::StorageSettings& incoming, const ps::StorageSettings& stored) {
  std::vector<pl::StorageVolume> out;
  if (!incoming.volumes) return out;
  for (const auto& v : *incoming.volumes) {
    const auto* was = find_volume(stored.volumes, v.id);
    if (!was || was->path != v.path) out.push_back(v);
  }
  return out;
}

// Marks one volume's folder: whether the marker is new, so that a change refused later can take
// it back. Blocking.
std::expected<bool, std::string> mark_folder(ovist_runtime::files::FileOps& files, volumes::MountTable* mounts,
                                             const std::filesystem::path& folder, const ovist_protocol::VolumeId& id) {
  if (auto held = volumes::read_marker(files, folder); held && *held && **held == id) return false;
  if (auto w = volumes::write_marker(files, folder, id, mounts); !w) return std::unexpected(w.error().message);
  return true;
}

// Takes back the markers a refused change wrote, so that its folders stay free for another
// volume; a marker that cannot be removed is logged and stays.
ovist_runtime::Task<void> unmark_folders(OrchestratorServices& services, std::vector<std::filesystem::path> folders) {
  for (const auto& folder : folders) {
    std::expected<void, std::string> removed;
    if (services.blocking) {
      auto task = services.blocking->spawn([files = services.files, folder]() -> std::expected<void, std::string> {
        if (auto r = volumes::remove_marker(*files, folder); !r) return std::unexpected(r.error().message);
        return {};
      });
      auto joined = co_await task.join();
      if (!joined) removed = std::unexpected(joined.error().message());
      else removed = std::move(*joined);
    } else if (auto r = volumes::remove_marker(*services.files, folder); !r) {
      removed = std::unexpected(r.error().message);
    }
    if (!removed)
      OVIST_LOG_WARN(kTarget, "cannot take back a volume marker", {"dir", folder.string()}, {"err", removed.error()});
  }
}

// Marks each volume's folder, one at a time on the pool; the first refusal ends the claim and
// takes back the markers this claim wrote. `marked` receives the folders newly marked.
ovist_runtime::Task<Result> claim_volumes(OrchestratorServices& services, std::vector<pl::StorageVolume> volumes,
                                          std::vector<std::filesystem::path>& marked) {
  for (auto& v : volumes) {
    const std::filesystem::path folder(v.path);
    std::expected<bool, std::string> got;
    if (services.blocking) {
      auto task = services.blocking->spawn([files = services.files, mounts = services.mounts, folder, id = v.id] {
        return mark_folder(*files, mounts.get(), folder, id);
      });
      auto joined = co_await task.join();
      if (!joined) {
        co_await unmark_folders(services, std::exchange(marked, {}));
        co_return std::unexpected(CommandError::unavailable(joined.error().message()));
      }
      got = std::move(*joined);
    } else {
      got = mark_folder(*services.files, services.mounts.get(), folder, v.id);
    }
    if (!got) {
      co_await unmark_folders(services, std::exchange(marked, {}));
      co_return std::unexpected(CommandError::bad_request(
          fmt::format("cannot use {} for volume {}: {}", folder.string(), v.label, got.error())));
    }
    if (*got) marked.push_back(folder);
  }
  co_return Result{};
}

library::settings::CatalogSync catalog_step(const OrchestratorServices& services, bool sync_clip_list) {
  if (!services.cloud_link || services.cloud_link->sync_clip_list() == sync_clip_list || !cloud_view::linked(services))
    return library::settings::CatalogSync::keep;
  return sync_clip_list ? library::settings::CatalogSync::snapshot : library::settings::CatalogSync::clear;
}

// The encoder preference changed: an automatic buffer continues with the new encoder, and a
// block that the new preference lifts ends. A session the user started keeps its encoder.
ovist_runtime::Task<void> encoder_preference_changed(Orchestrator& o) {
  const auto preference = o.settings.capture.encoder;
  const bool available = preference == ps::EncoderPreference::cpu ? o.cpu_encoder.has_value()
                                                                  : o.hardware_encoder.has_value();
  OVIST_LOG_INFO(kTarget, "encoder preference changed",
                 {"preference", ovist_protocol::json::debug_form(preference)}, {"available", available});
  const auto* record = running(o);
  const auto* blocked = std::get_if<slots::Blocked>(&o.capture);
  if (record && record->automatic && !record->full_session) {
    co_await hand_over_buffer(o);
  } else if (available && blocked && blocked->problem.is<st::Problem::NoHardwareEncoder>()) {
    o.capture = slots::Idle{};
    co_await auto_start(o);
  }
}

// The running automatic game buffer becomes a full session when the new mode wants one.
ovist_runtime::Task<void> keep_buffer_if_wanted(Orchestrator& o) {
  const auto* record = running(o);
  if (!record || !record->automatic || record->full_session || !record->game || !wants_full_sessions(o, o)) co_return;
  auto kept = co_await keep_buffer_as_session(o);
  if (!kept)
    OVIST_LOG_WARN(kTarget, "cannot keep the buffer as a full session", {"err", kept.error().text});
}

}  // namespace

ovist_runtime::Task<Result> settings_changed(Orchestrator& o, ps::PcSettings pc, ps::AccountSettings account) {
  // Normalising: the stored documents are read, not changed. What it rewrites is checked as sent.
  const auto sent = ps::SentMembers::of(pc);
  volumes::identify(pc.disk, &o.pc_settings.disk, *o.files);
  settle_retiring(pc.disk, o.pc_settings.disk, o.volume_statuses);
  ps::merge_hotkey_settings(pc, &o.pc_settings);
  ps::upgrade_field(pc.capture, &o.pc_settings.capture);
  if (auto valid = ps::validate(ps::Settings::from_scopes(pc, account), sent); !valid)
    co_return std::unexpected(from_validation(valid.error()));
  // Stored in one form, so that following a volume to another mount matches its stored paths.
  volumes::normalise_paths(pc.disk);

  // Preparing: the hotkey findings, then the folders of new or moved volumes.
  co_await hotkey_bindings::detect_conflicts(o, pc);
  auto combined = ps::Settings::from_scopes(pc, account);
  std::vector<std::filesystem::path> marked;
  auto claimed = co_await claim_volumes(o, volumes_to_claim(pc.disk, o.pc_settings.disk), marked);
  if (!claimed) co_return claimed;

  // Storing: both scopes, the cloud's dirty mark and the change log step in one transaction.
  const bool account_changed = !(account == o.account_settings);
  const bool pc_changed = !(pc == o.pc_settings);
  const bool sync_changed = pc.sync_clip_list != o.pc_settings.sync_clip_list;
  const bool encoder_changed = pc.capture.encoder != o.pc_settings.capture.encoder;
  const auto sync = sync_changed ? catalog_step(o, pc.sync_clip_list) : library::settings::CatalogSync::keep;
  if (account_changed || pc_changed || sync != library::settings::CatalogSync::keep) {
    std::optional<ps::AccountSettings> account_row;
    std::optional<ps::PcSettings> pc_row;
    if (account_changed) account_row = account;
    if (pc_changed) pc_row = pc;
    const bool mark_dirty = account_changed && cloud_view::linked(o);
    auto stored = co_await library::settings::store_scopes(o.library, std::move(account_row), std::move(pc_row),
                                                       ovist_protocol::now_ms(), mark_dirty, sync);
    if (!stored) {
      co_await unmark_folders(o, std::move(marked));
      co_return std::unexpected(commands::errors::from_library(stored.error()));
    }
  }

  // Swapping: from here the new settings are live.
  o.account_settings = std::move(account);
  o.pc_settings = std::move(pc);
  o.settings = std::move(combined);
  volume_upkeep::name_footage_folders(o, o, o);
  hotkey_bindings::refresh_hotkeys(o, o, o);
  if (encoder_changed) co_await encoder_preference_changed(o);
  publish_status(o);

  // What runs follows the change.
  update_segment_pin(o, o, o);
  uploads::steer_uploads(o, o, o);
  co_await uploads::queue_session(o, o, o);
  co_await maintenance::probe_disk(o);
  publish_event(o, st::DaemonEvent{st::DaemonEvent::SettingsChanged{o.settings}});
  if (o.sound_cues) o.sound_cues->settings->set(o.settings.sounds);
  co_await pause_desktop_buffer(o);
  co_await keep_buffer_if_wanted(o);
  apply_track_volumes(o);
  co_await mute::sync_mic_mute(o, o, o);

  if (sync_changed && o.cloud_link) {
    const bool was = o.cloud_link->swap_sync_clip_list(o.pc_settings.sync_clip_list);
    if (was != o.pc_settings.sync_clip_list && cloud_view::linked(o)) {
      auto pending = co_await library::changes::count(o.library);
      publish_event(o, st::DaemonEvent{st::DaemonEvent::CloudLinkChanged{cloud_view::link_status(o, pending.value_or(0))}});
    }
  }
  if (account_changed)
    publish_event(o, st::DaemonEvent{st::DaemonEvent::AccountSettingsChanged{o.account_settings}});
  if (pc_changed) publish_event(o, st::DaemonEvent{st::DaemonEvent::PcSettingsChanged{o.pc_settings}});
  co_return Result{};
}

}  // namespace ovist_recorder::orchestrator::capture
