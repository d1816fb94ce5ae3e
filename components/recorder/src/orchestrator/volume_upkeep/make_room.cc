// One round of making room: the gate, the candidates, the plan and its actions in order.
#include "orchestrator/volume_upkeep/make_room.h"

#include <chrono>
#include <map>
#include <set>
#include <string>

#include "recorder/commands/command_errors.h"
#include "recorder/derivatives/folders.h"
#include "recorder/fs/path_compare.h"
#include "recorder/library/clips.h"
#include "recorder/library/sessions.h"
#include "recorder/library/volumes.h"
#include "recorder/volumes/planning.h"
#include "runtime/log.h"
#include "orchestrator/derivative_runs/runs.h"
#include "orchestrator/own_copies/remove_placement.h"
#include "orchestrator/removals/remove_file.h"
#include "orchestrator/session_moves/session_moves.h"
#include "orchestrator/status.h"
#include "orchestrator/transfers/planning.h"
#include "orchestrator/volume_upkeep/log_target.h"

namespace ovist_recorder::orchestrator::volume_upkeep {
namespace {

namespace vol = volumes;
namespace pl = ovist_protocol::library;
namespace jobs = ovist_protocol::jobs;

// Local moves (clip transfers between this PC's volumes, session moves) that may run at once.
constexpr std::size_t kMovesAtOnce = 2;

bool on_this_pc(const pl::PlacementLocation& at, const ovist_protocol::DeviceId& device) {
  const auto* d = at.get<pl::DeviceLocation>();
  return d && d->device_id == device;
}

std::size_t local_moves(const OrchestratorServices& services, const TransferState& transfer_state) {
  std::size_t n = transfer_state.moving_sessions.size();
  for (const auto& [id, entry] : transfer_state.running_transfers)
    if (on_this_pc(entry.transfer.from, services.device_id) && on_this_pc(entry.transfer.to, services.device_id)) ++n;
  return n;
}

// A present copy in the cloud or on another PC.
bool kept_elsewhere(const pl::Clip& clip, const ovist_protocol::DeviceId& device) {
  for (const auto& p : clip.placements)
    if (p.state == pl::PlacementState::present && !on_this_pc(p.location, device)) return true;
  return false;
}

// The bytes the removals under way will free on each listed volume they lie on (0 for those of
// unknown size): every volume named here has one under way.
std::map<ovist_protocol::VolumeId, std::uint64_t> removals_by_volume(const Orchestrator& o,
                                                                     const std::vector<pl::StorageVolume>& list) {
  std::map<ovist_protocol::VolumeId, std::uint64_t> out;
  if (!o.removals_under_way) return out;
  for (const auto& r : o.removals_under_way->under_way()) {
    for (const auto& v : list) {
      bool under = ::ovist_recorder::fs::lies_under(r.path, v.path);
      for (const auto& s : o.volume_statuses)
        if (s.id == v.id) under = under || ::ovist_recorder::fs::lies_under(r.path, s.path);
      if (!under) continue;
      out[v.id] += r.bytes;
      break;
    }
  }
  return out;
}

ovist_runtime::Task<void> remove_clip(Orchestrator& o, const ovist_protocol::ClipId& clip, std::uint64_t bytes) {
  const auto id = clip.to_string();
  auto row = co_await library::clips::get_clip(o.library, clip);
  if (row && *row && kept_elsewhere((*row)->clip, o.device_id)) {
    std::set<ovist_protocol::ClipId> transferring;
    for (const auto& [tid, entry] : o.running_transfers) transferring.insert(entry.transfer.clip_id);
    own_copies::RemovalContext ctx{o.library, o.device_id, std::move(transferring), o.events.sender(), o.files, o.blocking,
                             o.removals_under_way};
    auto dropped = co_await own_copies::remove_placement(std::move(ctx), clip,
                                                      pl::PlacementLocation(pl::DeviceLocation{o.device_id, std::nullopt}));
    if (!dropped) OVIST_LOG_WARN(kTarget, "cannot drop a copy for room", {"clip_id", id}, {"err", dropped.error().text});
    co_return;
  }
  auto deleted = co_await library::volumes::delete_clip_for_room(o.library, clip);
  if (!deleted) {
    OVIST_LOG_ERROR(kTarget, "cannot delete a clip for room", {"clip_id", id}, {"err", deleted.error().message()});
    co_return;
  }
  if (!*deleted) co_return;
  // The row is gone, synced: the clients hear of it before its files go, which may take long.
  publish_clips_deleted(o, {clip});
  const auto& gone = **deleted;
  std::optional<std::filesystem::path> folder;
  if (gone.file) folder = derivatives::clip_folder_of_file(*gone.file, clip);
  derivative_runs::remove(o, o, o, o, jobs::DerivativeOwner{jobs::DerivativeOwner::Clip{clip}}, std::move(folder));
  if (gone.file) co_await removals::remove_file(o, o, *gone.file, bytes);
  // The thumbnail is the clip's too; it would be left on the volume with nothing pointing at it.
  if (gone.thumbnail) co_await removals::remove_file(o, o, *gone.thumbnail);
  OVIST_LOG_INFO(kTarget, "clip deleted for room", {"clip_id", id});
}

// A move of the plan that cannot start, for `reason`, is retried on every pass: it is told at
// WARN the first time for its item and that reason, at DEBUG on the passes after that, and at
// WARN again for a new reason or after its item's move started.
void tell_refused(VolumeState& volume_state, const std::string& item, std::string_view message, std::string_view id_key,
                  const std::string& id, const std::string& reason) {
  auto [at, fresh] = volume_state.refused_moves.try_emplace(item, reason);
  const bool told = !fresh && at->second == reason;
  at->second = reason;
  OVIST_LOG_AT(told ? ovist_runtime::log::Level::debug : ovist_runtime::log::Level::warn, kTarget, message,
               {id_key, id}, {"err", reason});
}

}  // namespace

ovist_runtime::Task<void> make_room(Orchestrator& o) {
  const auto list = o.pc_settings.disk.volumes.value_or(std::vector<pl::StorageVolume>{});
  const auto policy = o.pc_settings.disk.volume_policy.value_or(pl::VolumePolicy{});
  if (list.size() <= 1 && policy.when_full != pl::WhenFull::delete_oldest) co_return;
  // Until the deletions of an earlier round have ended, the drives do not show the room they
  // make: their bytes count as room on their volume already, and nothing more is deleted there
  // until they end or fail, however long a hung disk takes.
  const auto removing = removals_by_volume(o, list);
  if (o.removals_under_way) {
    const auto now = removals::RemovalsUnderWay::Clock::now();
    const auto deadline = std::chrono::duration_cast<removals::RemovalsUnderWay::Clock::duration>(o.config.removal_deadline);
    for (const auto& hung : o.removals_under_way->newly_overdue(now, deadline))
      OVIST_LOG_WARN(kTarget, "a deletion has not ended; nothing more is deleted on its volume until it does",
                     {"path", hung.path.string()}, {"waited_ms", hung.waited.count()});
  }
  std::optional<ovist_protocol::VolumeId> record;
  for (const auto& v : list)
    if (v.role == pl::VolumeRole::record) {
      record = v.id;
      break;
    }

  auto footage = co_await library::volumes::footage_at_location(o.library);
  if (!footage) {
    OVIST_LOG_ERROR(kTarget, "cannot list clips on the volumes", {"err", footage.error().message()});
    co_return;
  }
  std::set<ovist_protocol::ClipId> transferring;
  for (const auto& [tid, entry] : o.running_transfers) transferring.insert(entry.transfer.clip_id);
  std::vector<vol::FootageClip> clips;
  for (const auto& c : *footage) {
    const auto volume = c.volume ? c.volume : record;
    if (!volume || transferring.contains(c.clip_id)) continue;
    clips.push_back(vol::FootageClip{c.clip_id, *volume, c.bytes, c.created_at, c.starred, c.deleted});
  }

  std::vector<vol::FootageSession> sessions;
  auto ended = co_await library::sessions::ended_sessions(o.library);
  if (!ended) {
    OVIST_LOG_ERROR(kTarget, "cannot list sessions on the volumes", {"err", ended.error().message()});
  } else {
    for (const auto& s : *ended) {
      const auto volume = s.volume_id ? s.volume_id : record;
      if (!volume || s.size.value == 0 || o.moving_sessions.contains(s.id)) continue;
      sessions.push_back(vol::FootageSession{s.id, *volume, s.size.value, s.ended_at});
    }
  }

  auto statuses = o.volume_statuses;
  for (auto& status : statuses)
    if (auto it = removing.find(status.id); it != removing.end()) status.free += it->second;
  const auto planned = vol::plan(list, statuses, clips, sessions, policy, o.config.min_free_bytes, o.clock());
  std::map<ovist_protocol::ClipId, std::uint64_t> sizes;
  for (const auto& c : clips) sizes.emplace(c.clip_id, c.bytes);
  std::size_t busy = local_moves(o, o);
  // The moves this plan names; a refusal of a move it no longer names is forgotten.
  std::set<std::string> named;
  for (const auto& action : planned) {
    if (const auto* move = std::get_if<vol::actions::MoveClip>(&action)) {
      const auto item = "clip " + move->clip_id.to_string();
      named.insert(item);
      if (busy >= kMovesAtOnce) continue;
      transfers::StartRequest request{move->clip_id, pl::PlacementLocation::device(o.device_id, move->from),
                                      pl::PlacementLocation::device(o.device_id, move->to), std::nullopt,
                                      pl::TransferKind::move};
      auto started = co_await transfers::start(o, std::move(request));
      if (started) {
        ++busy;
        o.refused_moves.erase(item);
      } else {
        tell_refused(o, item, "cannot move a clip between volumes", "clip_id", move->clip_id.to_string(),
                     started.error().text);
      }
    } else if (const auto* drop = std::get_if<vol::actions::DeleteClip>(&action)) {
      if (removing.contains(drop->from)) {
        OVIST_LOG_DEBUG(kTarget, "a deletion on the volume is still under way; no more goes there until it ends",
                        {"clip_id", drop->clip_id.to_string()}, {"volume", drop->from.to_string()});
        continue;
      }
      co_await remove_clip(o, drop->clip_id, sizes[drop->clip_id]);
    } else {
      const auto& session = std::get<vol::actions::MoveSession>(action);
      const auto item = "session " + session.session_id.to_string();
      named.insert(item);
      if (busy >= kMovesAtOnce) continue;
      auto started = co_await session_moves::start_move(o, session.session_id, session.to);
      if (started) {
        ++busy;
        o.refused_moves.erase(item);
      } else {
        tell_refused(o, item, "cannot move a session between volumes", "session_id", session.session_id.to_string(),
                     started.error());
      }
    }
  }
  std::erase_if(o.refused_moves, [&](const auto& refused) { return !named.contains(refused.first); });
}

}  // namespace ovist_recorder::orchestrator::volume_upkeep
