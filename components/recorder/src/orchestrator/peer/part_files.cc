// Removing the part files of stopped fetch legs.
#include "orchestrator/peer/part_files.h"

#include <set>
#include <vector>

#include "protocol/id.h"
#include "recorder/library/library.h"
#include "recorder/library/transfers.h"
#include "runtime/log.h"
#include "orchestrator/peer/log_target.h"
#include "orchestrator/recovery/recovery.h"

namespace ovist_recorder::orchestrator::peer {
namespace {

namespace sfs = std::filesystem;
// The length of one id's text in a part file's name; both ids are cut out by this number alone.
constexpr std::size_t kIdLength = 36;
constexpr std::string_view kPartSuffix = ".part";

// A part file's clip and transfer, when its name is "{clip}-{transfer}.part".
struct PartName {
  sfs::path path;
  ovist_protocol::ClipId clip;
  ovist_protocol::TransferId transfer;
};

// The length is compared first, which keeps `name[36]` and both cuts inside the string. A fitting
// name has 36 + 1 + 36 + 5 = 78 characters: the clip at 0 to 35, the dash at 36, the transfer at
// 37 to 72, the suffix from 73. Other names give nullopt and are left alone.
std::optional<PartName> part_name(const sfs::path& path) {
  const std::string name = path.filename().string();
  if (name.size() != 2 * kIdLength + 1 + kPartSuffix.size() || name[kIdLength] != '-' || !name.ends_with(kPartSuffix))
    return std::nullopt;
  auto clip = ovist_protocol::ClipId::parse(std::string_view(name).substr(0, kIdLength));
  auto transfer = ovist_protocol::TransferId::parse(std::string_view(name).substr(kIdLength + 1, kIdLength));
  if (!clip || !transfer) return std::nullopt;
  return PartName{path, *clip, *transfer};
}

// The part files in the roots' `clips` folders. Blocking.
std::vector<PartName> list_parts(const std::vector<sfs::path>& roots) {
  std::vector<PartName> out;
  for (const auto& root : roots) {
    std::error_code ec;
    // With an error code instead of exceptions, a root that has no `clips` folder or cannot be
    // read adds nothing, and the next root is still listed.
    for (sfs::directory_iterator it(root / "clips", ec), end; !ec && it != end; it.increment(ec))
      if (auto named = part_name(it->path()); named && it->is_regular_file(ec)) out.push_back(std::move(*named));
  }
  return out;
}

}  // namespace

ovist_runtime::Task<void> remove_fetch_part(ovist_runtime::BlockingPool& pool,
                                            std::shared_ptr<ovist_runtime::files::FileOps> files, sfs::path part) {
  // The closure holds its own copies of the pointer and the path, since it runs on another thread.
  auto handle = pool.spawn([files, part] { return files->remove(part); });
  auto joined = co_await handle.join();
  // Two layers can fail: the pool's job itself, then the removal inside it. Only the second can
  // report not_found, which counts as done.
  if (!joined) {
    OVIST_LOG_WARN(kTarget, "cannot remove a fetch's part file", {"file", part.string()}, {"err", joined.error().message()});
  } else if (!*joined && joined->error().kind != ovist_runtime::files::IoError::Kind::not_found) {
    OVIST_LOG_WARN(kTarget, "cannot remove a fetch's part file", {"file", part.string()}, {"err", joined->error().message});
  }
}

// Deletes on proof only: a file goes when the library has its transfer, that transfer is a peer
// one for the same clip, and it is no longer live.
ovist_runtime::Task<void> remove_ended_fetch_parts(library::Library lib,
                                                   ovist_runtime::BlockingPool& pool,
                                                   std::shared_ptr<ovist_runtime::files::FileOps> files,
                                                   std::vector<sfs::path> roots,
                                                   std::set<ovist_protocol::TransferId> running) {
  auto handle = pool.spawn([roots] { return list_parts(roots); });
  auto listed = co_await handle.join();
  if (!listed) co_return;
  for (const auto& part : *listed) {
    // A transfer in `running` may still be writing its part file, so it is passed over before the
    // library is asked.
    if (running.contains(part.transfer)) continue;
    auto stored = co_await library::transfers::get_transfer(lib, part.transfer);
    // A failed lookup and an unknown transfer both keep the file.
    if (!stored || !*stored) continue;
    const auto& t = **stored;
    if (!t.peer || t.clip_id != part.clip || t.state.live()) continue;
    co_await remove_fetch_part(pool, files, part.path);
  }
}

}  // namespace ovist_recorder::orchestrator::peer
