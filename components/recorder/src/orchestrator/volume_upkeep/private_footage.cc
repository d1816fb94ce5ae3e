// The once-only walk over the library folders and volumes, logged in one line.
#include "orchestrator/volume_upkeep/private_footage.h"

#include <set>
#include <string>
#include <vector>

#include "orchestrator/state.h"
#include "orchestrator/volume_upkeep/log_target.h"
#include "orchestrator/volume_upkeep/record_volume.h"
#include "recorder/volumes/private_footage.h"
#include "runtime/log.h"

namespace ovist_recorder::orchestrator::volume_upkeep {
namespace {

namespace sfs = std::filesystem;

struct Walked {
  volumes::PrivateWalk total;
  // Every root was reached and walked to its end.
  bool whole = true;
};

// Blocking.
Walked walk_all(const std::vector<sfs::path>& roots) {
  Walked out;
  for (const auto& root : roots) {
    const std::uint64_t left = volumes::kPrivateWalkCap - out.total.seen;
    auto one = volumes::make_footage_private(root, left);
    out.total.changed += one.changed;
    out.total.seen += one.seen;
    out.total.failed += one.failed;
    if (!one.reached || one.capped) out.whole = false;
    if (one.capped) {
      out.total.capped = true;
      break;
    }
  }
  return out;
}

ovist_runtime::Task<void> run_step(library::Library lib, ovist_runtime::BlockingPool* pool, std::vector<sfs::path> roots,
                                   bool every_volume) {
  auto done = co_await lib.meta(std::string(kFootagePrivateKey));
  if (!done) {
    OVIST_LOG_WARN(kTarget, "cannot read whether the footage was made private", {"err", done.error().message()});
    co_return;
  }
  if (*done) co_return;
  auto walk = [roots] { return walk_all(roots); };
  auto handle = pool->spawn(std::move(walk));
  auto joined = co_await handle.join();
  if (!joined) co_return;
  const Walked& walked = *joined;
  OVIST_LOG_INFO(kTarget, "footage made readable by this user only", {"changed", walked.total.changed},
                 {"seen", walked.total.seen}, {"failed", walked.total.failed}, {"capped", walked.total.capped},
                 {"roots", roots.size()});
  // A volume not connected now, or a walk cut short, gets its turn at a later start.
  if (!walked.whole || !every_volume || walked.total.failed != 0) co_return;
  auto stored = co_await lib.set_meta(std::string(kFootagePrivateKey), std::string("1"));
  if (!stored)
    OVIST_LOG_WARN(kTarget, "cannot record the footage made private", {"err", stored.error().message()});
}

}  // namespace

void start_private_footage(Orchestrator& state) {
  if (!state.blocking) return;
  std::set<sfs::path> seen;
  std::vector<sfs::path> roots;
  auto add = [&](const sfs::path& root) {
    if (root.empty()) return;
    auto normal = root.lexically_normal();
    if (seen.insert(normal).second) roots.push_back(std::move(normal));
  };
  add(state.config.library_dir);
  if (!state.settings.storage.library_dir.empty()) add(sfs::path(state.settings.storage.library_dir));
  add(record_volume_root(state, state, state));
  bool every_volume = true;
  for (const auto& v : state.volume_statuses) {
    if (v.connected && !v.path.empty()) add(sfs::path(v.path));
    else every_volume = false;
  }
  ovist_runtime::spawn(state.executor, run_step(state.library, state.blocking, std::move(roots), every_volume));
}

}  // namespace ovist_recorder::orchestrator::volume_upkeep
