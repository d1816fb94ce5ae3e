// The orchestrator's start-up recovery, before its loop serves anything: each family's step in
// turn, awaited one at a time.
#include "orchestrator/recovery/recovery.h"

#include <filesystem>
#include <vector>

namespace ovist_recorder::orchestrator::recovery {

ovist_runtime::Task<RecoveryOutcome> run(RecoveryInputs in) {
  RecoveryOutcome out;
  out.pc_settings = co_await volume_upkeep::claim_record_volume(in);
  if (out.pc_settings) in.pc_settings = *out.pc_settings;
  if (in.after_claim) {
    auto settled = co_await in.after_claim(in.pc_settings);
    if (settled != in.pc_settings) {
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
