// The orchestrator's start-up recovery, before its loop serves anything: each family's step in
// turn, awaited one at a time.
#include "orchestrator/recovery/recovery.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "recorder/library/journal_replay.h"
#include "protocol/quantities.h"
#include "runtime/log.h"

namespace ovist_recorder::orchestrator::recovery {
namespace {

namespace pl = ovist_protocol::library;

constexpr std::string_view kTarget = "ovist_recorder::orchestrator::recovery";

// A volume the refresh followed to another mount point took its notes with it after the start's
// replay had run: the noted folders there are taken in now, not a start later.
ovist_runtime::Task<void> take_in_followed_notes(const RecoveryInputs& in, const ovist_protocol::settings::PcSettings& settled) {
  const auto before = in.pc_settings.disk.volumes.value_or(std::vector<pl::StorageVolume>{});
  const auto after = settled.disk.volumes.value_or(std::vector<pl::StorageVolume>{});
  std::vector<std::filesystem::path> roots;
  for (const auto& v : after) {
    const auto was = std::find_if(before.begin(), before.end(), [&](const pl::StorageVolume& b) { return b.id == v.id; });
    if (was != before.end() && was->path != v.path) roots.emplace_back(v.path);
  }
  if (roots.empty()) co_return;
  auto taken = co_await library::take_in_noted_folders(in.lib, std::move(roots), after, in.device, ovist_protocol::now_ms(),
                                                       in.files);
  if (!taken)
    OVIST_LOG_ERROR(kTarget, "cannot take in the noted folders of a followed volume", {"err", taken.error().message()});
}

}  // namespace

ovist_runtime::Task<RecoveryOutcome> run(RecoveryInputs in) {
  RecoveryOutcome out;
  out.pc_settings = co_await volume_upkeep::claim_record_volume(in);
  if (out.pc_settings) in.pc_settings = *out.pc_settings;
  if (in.after_claim) {
    auto settled = co_await in.after_claim(in.pc_settings);
    if (settled != in.pc_settings) {
      co_await take_in_followed_notes(in, settled);
      in.pc_settings = settled;
      out.pc_settings = std::move(settled);
    }
  }
  co_await transfers::recover_interrupted_moves(in);
  co_await session_moves::settle_interrupted_moves(in);
  co_await maintenance::remove_leftover_sessions(in);
  co_await transfers::remove_unused_derivatives(in);
  // The part files of fetches from the relay that the last run left behind.
  std::vector<std::filesystem::path> roots;
  if (in.pc_settings.disk.volumes)
    for (const auto& v : *in.pc_settings.disk.volumes) roots.emplace_back(v.path);
  co_await peer::remove_ended_fetch_parts(in.lib, *in.pool, in.files, std::move(roots), in.running);
  out.kill_calibrations = co_await corvane_rounds::load_kill_calibrations(in.lib);
  co_return out;
}

}  // namespace ovist_recorder::orchestrator::recovery
