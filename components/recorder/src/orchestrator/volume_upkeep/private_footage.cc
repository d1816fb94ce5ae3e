// The walk over the library folders and volumes, once for each, logged in one line.
#include "orchestrator/volume_upkeep/private_footage.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "orchestrator/state.h"
#include "orchestrator/volume_upkeep/log_target.h"
#include "orchestrator/volume_upkeep/record_volume.h"
#include "protocol/json.h"
#include "recorder/volumes/private_footage.h"
#include "runtime/log.h"

namespace ovist_recorder::orchestrator::volume_upkeep {
namespace {

namespace sfs = std::filesystem;

struct Walked {
  volumes::PrivateWalk total;
  // The roots reached and walked to their end.
  std::vector<sfs::path> whole;
};

// Blocking.
Walked walk_all(const std::vector<sfs::path>& roots) {
  Walked out;
  for (const auto& root : roots) {
    // All roots share one cap: were it 1000 and the first root used 700, the second would get 300.
    // The subtraction relies on no walk reporting more entries than it was allowed.
    const std::uint64_t left = volumes::kPrivateWalkCap - out.total.seen;
    auto one = volumes::make_footage_private(root, left);
    out.total.changed += one.changed;
    out.total.seen += one.seen;
    out.total.failed += one.failed;
    // Failed entries are only counted; they do not keep a root out of `whole`.
    if (one.reached && !one.capped) out.whole.push_back(root);
    if (one.capped) {
      out.total.capped = true;
      // The roots after this one are not tried. They are missing from `whole`, so they are not
      // recorded as done either.
      break;
    }
  }
  return out;
}

// The roots a stored value names as done; an unreadable value names none.
std::vector<std::string> done_roots(const std::optional<std::string>& stored) {
  // An empty result means that every root is walked again, which costs time but loses nothing.
  if (!stored) return {};
  auto read = ovist_protocol::json::from_json<std::vector<std::string>>(*stored);
  if (!read) return {};
  return std::move(*read);
}

// The parameters are taken by value because the task outlives the call that spawns it; `pool` is a
// plain pointer and must outlive the task.
ovist_runtime::Task<void> run_step(library::Library lib, ovist_runtime::BlockingPool* pool, std::vector<sfs::path> roots) {
  const std::string key(kFootagePrivateKey);
  auto stored = co_await lib.meta(key);
  // Going on without the stored list would end in set_meta replacing it with this round's roots
  // alone.
  if (!stored) {
    OVIST_LOG_WARN(kTarget, "cannot read which footage was made private", {"err", stored.error().message()});
    co_return;
  }
  auto done = done_roots(*stored);
  // Roots match by their exact text, so they must be stored in the same normalized form that
  // start_private_footage builds.
  std::erase_if(roots, [&](const sfs::path& root) {
    return std::find(done.begin(), done.end(), root.string()) != done.end();
  });
  if (roots.empty()) co_return;
  // The lambda gets its own copy, as `roots` is still needed for the log line after the walk.
  auto walk = [roots] { return walk_all(roots); };
  auto handle = pool->spawn(std::move(walk));
  auto joined = co_await handle.join();
  if (!joined) co_return;
  const Walked& walked = *joined;
  OVIST_LOG_INFO(kTarget, "footage made readable by this user only", {"changed", walked.total.changed},
                 {"seen", walked.total.seen}, {"failed", walked.total.failed}, {"capped", walked.total.capped},
                 {"roots", roots.size()});
  // A root not reached now (a volume not connected) or a walk cut short gets its turn at a later start.
  if (walked.whole.empty()) co_return;
  // Earlier entries are kept and no duplicates arise, since done roots were filtered out above:
  // with /a stored and /a and /b given, only /b is walked and both are saved.
  for (const auto& root : walked.whole) done.push_back(root.string());
  std::optional<std::string> value = ovist_protocol::json::to_json(done);
  auto saved = co_await lib.set_meta(key, value);
  if (!saved)
    OVIST_LOG_WARN(kTarget, "cannot record the footage made private", {"err", saved.error().message()});
}

}  // namespace

void start_private_footage(Orchestrator& state) {
  if (!state.blocking) return;
  std::set<sfs::path> seen;
  std::vector<sfs::path> roots;
  auto add = [&](const sfs::path& root) {
    if (root.empty()) return;
    // Normalizing first lets two spellings of a folder count once: /v/x/../y and /v/y both become
    // /v/y. A root inside another one remains an entry of its own.
    auto normal = root.lexically_normal();
    if (seen.insert(normal).second) roots.push_back(std::move(normal));
  };
  add(state.config.library_dir);
  if (!state.settings.storage.library_dir.empty()) add(sfs::path(state.settings.storage.library_dir));
  // One of the other calls adds this folder too; naming it here puts it ahead of the remaining
  // volumes, which matters when the cap runs out.
  add(record_volume_root(state, state, state));
  for (const auto& v : state.volume_statuses)
    if (v.connected && !v.path.empty()) add(sfs::path(v.path));
  ovist_runtime::spawn(state.executor, run_step(state.library, state.blocking, std::move(roots)));
}

}  // namespace ovist_recorder::orchestrator::volume_upkeep
