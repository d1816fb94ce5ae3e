// The transfers' part of the start-up recovery: the moves between this PC's volumes that a
// restart cut short settled, and the partial copies and unused derivative folders they left
// removed. Library work and file removals run on the blocking pool and are awaited one at a
// time; moves are settled in list order.
#include "orchestrator/recovery/recovery.h"

#include <fmt/format.h>

#include <map>
#include <set>
#include <string_view>
#include <system_error>
#include <vector>

#include "protocol/json.h"
#include "recorder/checksum.h"
#include "recorder/derivatives/folders.h"
#include "recorder/fs/entry_status.h"
#include "recorder/fs/path_compare.h"
#include "recorder/fs/remove_path.h"
#include "recorder/library/sessions.h"
#include "recorder/library/transfers.h"
#include "recorder/library/volumes.h"
#include "runtime/log.h"
#include "orchestrator/transfers/bookkeeping.h"
#include "orchestrator/transfers/copy_local.h"

namespace ovist_recorder::orchestrator::transfers {
namespace {

namespace pl = ovist_protocol::library;
using ovist_protocol::status::DaemonEvent;
using ovist_protocol::status::DaemonEventKinds;

constexpr std::string_view kTransfersTarget = "ovist_recorder::orchestrator::transfers";

constexpr std::string_view kInterruptedMove = "a restart interrupted the move; it starts again";
constexpr std::string_view kClipDeleted = "the clip was deleted";

pl::TransferState failed(std::string error) { return pl::TransferState{pl::TransferFailed{std::move(error)}}; }

transfers::TransferContext transfer_context(const RecoveryInputs& in) {
  auto ctx = transfers::TransferContext{in.lib, in.events, in.device, in.files};
  ctx.blocking = in.pool;
  return ctx;
}

using ::ovist_recorder::fs::lies_under;
using ::ovist_recorder::fs::path_eq;

// A transfer this PC carries out alone: between two of its volumes, or between one of them and
// the cloud (an upload or a download). Legs between PCs are settled by the cloud sending them again.
bool runs_here(const pl::Transfer& t, const ovist_protocol::DeviceId& device) {
  auto here = [&](const pl::PlacementLocation& at) {
    const auto* d = at.get<pl::DeviceLocation>();
    return d && d->device_id == device;
  };
  const bool from_here = here(t.from), to_here = here(t.to);
  const bool from_cloud = t.from.is<pl::CloudLocation>(), to_cloud = t.to.is<pl::CloudLocation>();
  return (from_here && to_here) || (from_here && to_cloud) || (from_cloud && to_here);
}

bool unfinished(const pl::TransferState& s) { return s.is<pl::TransferQueued>() || s.is<pl::TransferRunning>(); }

// The folder of the volume at `at`: its volume's path while that volume is listed.
std::optional<std::filesystem::path> listed_root(const RecoveryInputs& in, const pl::PlacementLocation& at) {
  const auto* d = at.get<pl::DeviceLocation>();
  if (!d || !d->volume_id || !in.pc_settings.disk.volumes) return std::nullopt;
  for (const auto& v : *in.pc_settings.disk.volumes)
    if (v.id == *d->volume_id) return std::filesystem::path(v.path);
  return std::nullopt;
}

// Whether a move's copy under its final name is whole, and the copied thumbnail beside it.
struct WholeCopy {
  bool whole = false;
  std::optional<std::filesystem::path> thumbnail;
};

// Removes one file; a missing one is no error, any other failure is logged.
ovist_runtime::Task<void> remove_leftover(ovist_runtime::BlockingPool& pool,
                                          std::shared_ptr<ovist_runtime::files::FileOps> files,
                                          std::filesystem::path path) {
  auto handle = pool.spawn([files, path] { return files->remove(path); });
  auto joined = co_await handle.join();
  if (!joined) {
    OVIST_LOG_WARN(kTransfersTarget, "cannot remove a partial copy", {"file", path.string()},
                   {"err", joined.error().message()});
  } else if (!*joined && joined->error().kind != ovist_runtime::files::IoError::Kind::not_found) {
    OVIST_LOG_WARN(kTransfersTarget, "cannot remove a partial copy", {"file", path.string()},
                   {"err", joined->error().message});
  }
}

// The files in `folder` whose names begin with `prefix`. Blocking.
std::vector<std::filesystem::path> named_like(const std::filesystem::path& folder, const std::string& prefix) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().starts_with(prefix) && it->is_regular_file(ec)) out.push_back(it->path());
  return out;
}

// Whether two names reach one folder: the same text, or another name of it (a volume's path
// through a link, or edited to another path to the same place). Unsure counts as the same:
// nothing is removed on a guess. Blocking.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
  if (path_eq(a, b)) return true;
  std::error_code ec;
  // direct look: the seam's status holds no device and inode, which only tell two names apart.
  return std::filesystem::equivalent(a, b, ec) || ec;
}

// The clip derivative folders below `roots` that no clip uses, by the folder each clip with one
// present copy on this PC uses (id → that folder), while the clip's file is there. Blocking.
std::vector<std::filesystem::path> unused_clip_derivatives(ovist_runtime::files::FileOps& files,
                                                           const std::vector<std::filesystem::path>& roots,
                                                           const std::map<ovist_protocol::ClipId, std::filesystem::path>& clips) {
  namespace sfs = std::filesystem;
  std::vector<sfs::path> out;
  for (const auto& root : roots) {
    std::error_code ec;
    for (sfs::directory_iterator it(root / "derivatives" / "clips", ec), end; !ec && it != end; it.increment(ec)) {
      if (!::ovist_recorder::fs::is_folder(files, it->path())) continue;
      const auto id = ovist_protocol::ClipId::parse(it->path().filename().string());
      if (!id) continue;
      const auto known = clips.find(*id);
      if (known != clips.end() && !same_folder(known->second, it->path())) out.push_back(it->path());
    }
  }
  return out;
}

}  // namespace

ovist_runtime::Task<void> remove_unused_derivatives(const RecoveryInputs& in) {
  if (!in.pc_settings.disk.volumes) co_return;
  auto footage = co_await library::volumes::footage_at_location(in.lib);
  if (!footage) {
    OVIST_LOG_ERROR(kTransfersTarget, "cannot list clips to recover", {"err", footage.error().message()});
    co_return;
  }
  // A clip with copies on two of this PC's volumes may use either folder; it is left alone.
  std::map<ovist_protocol::ClipId, int> copies;
  for (const auto& c : *footage) ++copies[c.clip_id];
  std::map<ovist_protocol::ClipId, std::filesystem::path> clips;
  for (const auto& c : *footage)
    if (copies[c.clip_id] == 1)
      if (auto own = derivatives::clip_folder_of_file(c.file, c.clip_id)) clips.emplace(c.clip_id, *own);
  std::vector<std::filesystem::path> roots;
  for (const auto& v : *in.pc_settings.disk.volumes) roots.emplace_back(v.path);
  auto files = [footage = std::move(*footage)] {
    std::set<ovist_protocol::ClipId> whole;
    std::error_code ec;
    for (const auto& c : footage)
      if (std::filesystem::is_regular_file(c.file, ec)) whole.insert(c.clip_id);
    return whole;
  };
  auto look = [ops = in.files, roots = std::move(roots), clips = std::move(clips), files = std::move(files)]() mutable {
    const auto whole = files();
    std::erase_if(clips, [&](const auto& c) { return !whole.contains(c.first); });
    return unused_clip_derivatives(*ops, roots, clips);
  };
  auto handle = in.pool->spawn(std::move(look));
  auto found = co_await handle.join();
  if (!found) co_return;
  for (const auto& folder : *found) {
    OVIST_LOG_INFO(kTransfersTarget, "removing a derivative folder no clip uses", {"dir", folder.string()});
    auto gone = co_await ::ovist_recorder::fs::remove_path(*in.pool, in.files, folder);
    if (!gone) OVIST_LOG_WARN(kTransfersTarget, "cannot remove a partial copy", {"dir", folder.string()}, {"err", gone.error()});
  }
}

ovist_runtime::Task<void> remove_partial_copy(ovist_runtime::BlockingPool& pool,
                                              std::shared_ptr<ovist_runtime::files::FileOps> files,
                                              std::filesystem::path root, ovist_protocol::ClipId clip,
                                              ovist_protocol::TransferId transfer,
                                              std::optional<std::filesystem::path> file,
                                              std::optional<std::filesystem::path> thumbnail) {
  // Filled by calls, not a braced list: GCC 12 destroys a braced list's elements twice in a
  // coroutine.
  std::vector<std::filesystem::path> leftovers;
  leftovers.push_back(root / "clips" / transfer_file_name(clip, transfer, "part"));
  leftovers.push_back(root / "clips" / transfer_file_name(clip, transfer, "mp4"));
  leftovers.push_back(root / "thumbnails" / transfer_file_name(clip, transfer, "part"));
  if (thumbnail && !lies_under(*thumbnail, root) && thumbnail->has_filename())
    leftovers.push_back(root / "thumbnails" / thumbnail->filename());
  for (const auto& path : leftovers) co_await remove_leftover(pool, files, path);

  const auto derivatives = derivatives::clip_folder(root, clip);
  std::vector<std::filesystem::path> folders;
  folders.push_back(derivatives.parent_path() / transfer_file_name(clip, transfer, "part"));
  std::optional<std::filesystem::path> own;
  if (file) own = derivatives::clip_folder_of_file(*file, clip);
  if (!(own && path_eq(*own, derivatives))) folders.push_back(derivatives);
  for (const auto& dir : folders) {
    auto gone = co_await ::ovist_recorder::fs::remove_path(pool, files, dir);
    if (!gone) OVIST_LOG_WARN(kTransfersTarget, "cannot remove a partial copy", {"dir", dir.string()}, {"err", gone.error()});
  }
}

ovist_runtime::Task<void> remove_replaced_copy(ovist_runtime::BlockingPool& pool,
                                               std::shared_ptr<ovist_runtime::files::FileOps> files,
                                               std::filesystem::path root, ovist_protocol::ClipId clip,
                                               std::optional<std::filesystem::path> file,
                                               std::optional<std::filesystem::path> thumbnail) {
  auto list = [folder = root / "clips", prefix = clip.to_string() + "-"] { return named_like(folder, prefix); };
  auto handle = pool.spawn(std::move(list));
  auto listed = co_await handle.join();
  std::vector<std::filesystem::path> old;
  if (listed) old = std::move(*listed);
  if (thumbnail && thumbnail->has_filename()) old.push_back(root / "thumbnails" / thumbnail->filename());
  for (const auto& path : old) {
    if ((file && path_eq(path, *file)) || (thumbnail && path_eq(path, *thumbnail))) continue;
    co_await remove_leftover(pool, files, path);
  }
  const auto derivatives = derivatives::clip_folder(root, clip);
  std::optional<std::filesystem::path> own;
  if (file) own = derivatives::clip_folder_of_file(*file, clip);
  if (own && path_eq(*own, derivatives)) co_return;
  auto gone = co_await ::ovist_recorder::fs::remove_path(pool, files, derivatives);
  if (!gone)
    OVIST_LOG_WARN(kTransfersTarget, "cannot remove a partial copy", {"dir", derivatives.string()}, {"err", gone.error()});
}

ovist_runtime::Task<pl::TransferState> settle_interrupted_move(const RecoveryInputs& in, const pl::Transfer& transfer) {
  auto read = co_await library::clips::get_clip(in.lib, transfer.clip_id);
  if (!read) co_return failed(read.error().message());
  if (!*read) co_return failed(std::string(kClipDeleted));
  const library::clips::ClipRow row = std::move(**read);

  const auto root = listed_root(in, transfer.to);
  if (root && row.file && lies_under(*row.file, *root)) {
    if (const auto* at = pl::find_placement(row.clip, transfer.to); at && at->state == pl::PlacementState::copying) {
      pl::MediaPlacement present = *at;
      present.state = pl::PlacementState::present;
      present.updated_at = ovist_protocol::now_ms();
      auto updated = co_await library::clips::set_placement(in.lib, transfer.clip_id, std::move(present));
      if (!updated) co_return failed(updated.error().message());
      if (*updated) (void)transfer_context(in).events.send(DaemonEvent{DaemonEventKinds::ClipUpdated{std::move(**updated)}});
    }
    // A copy keeps its source; only a move gives it up.
    if (transfer.kind == pl::TransferKind::move && pl::find_placement(row.clip, transfer.from)) {
      auto finished = co_await finish_move(transfer_context(in), transfer);
      if (!finished) co_return failed(std::move(finished.error()));
    }
    // The restart may have come before the old copy went.
    if (const auto source = listed_root(in, transfer.from); source && !path_eq(*source, *root))
      co_await remove_replaced_copy(*in.pool, in.files, *source, transfer.clip_id, row.file, row.thumbnail);
    co_return pl::TransferState{pl::TransferDone{}};
  }

  // The copy under its final name is whole while the clip's own file is not (a removal that ran
  // ahead of a switch a power cut took back): the library names the copy, and nothing is removed.
  if (root) {
    const auto* source = pl::find_placement(row.clip, transfer.from);
    const std::optional<std::string> sum = source ? source->checksum : std::nullopt;
    const auto copy = *root / "clips" / transfer_file_name(transfer.clip_id, transfer.id, "mp4");
    std::optional<std::filesystem::path> thumbnail;
    if (row.thumbnail && row.thumbnail->has_filename()) thumbnail = *root / "thumbnails" / row.thumbnail->filename();
    auto look = [own = row.file, own_bytes = source ? std::optional(source->bytes) : std::nullopt, copy,
                 bytes = transfer.bytes, checksum = sum, thumbnail] {
      std::error_code ec;
      const bool own_whole = own && own_bytes && std::filesystem::file_size(*own, ec) == *own_bytes && !ec;
      WholeCopy out;
      if (own_whole || std::filesystem::file_size(copy, ec) != bytes || ec) return out;
      if (checksum && checksum::hash_file_blocking(copy).value_or("") != *checksum) return out;
      out.whole = true;
      if (thumbnail && std::filesystem::is_regular_file(*thumbnail, ec)) out.thumbnail = thumbnail;
      return out;
    };
    auto handle = in.pool->spawn(std::move(look));
    auto seen = co_await handle.join();
    if (seen && seen->whole) {
      pl::MediaPlacement present{transfer.to, pl::PlacementState::present, transfer.bytes, sum, ovist_protocol::now_ms()};
      auto switched =
          co_await library::clips::switch_to_copy(in.lib, transfer.clip_id, copy, seen->thumbnail, std::move(present));
      if (!switched) co_return failed(switched.error().message());
      OVIST_LOG_WARN(kTransfersTarget, "a moved clip's own file is not whole; the library names its whole copy",
                     {"clip_id", transfer.clip_id.to_string()}, {"copy", copy.string()});
      if (*switched) (void)transfer_context(in).events.send(DaemonEvent{DaemonEventKinds::ClipUpdated{std::move(**switched)}});
      if (transfer.kind == pl::TransferKind::move) {
        auto finished = co_await finish_move(transfer_context(in), transfer);
        if (!finished) co_return failed(std::move(finished.error()));
      }
      co_return pl::TransferState{pl::TransferDone{}};
    }
  }

  co_await drop_placement(transfer_context(in), transfer);
  if (root) co_await remove_partial_copy(*in.pool, in.files, *root, transfer.clip_id, transfer.id, row.file, row.thumbnail);
  co_return failed(std::string(kInterruptedMove));
}

ovist_runtime::Task<void> recover_interrupted_moves(const RecoveryInputs& in) {
  // Every unfinished transfer, not only the newest page: an old move must not stay running.
  auto listed = co_await library::transfers::list_unfinished(in.lib);
  if (!listed) {
    OVIST_LOG_ERROR(kTransfersTarget, "cannot list transfers to recover", {"err", listed.error().message()});
    co_return;
  }
  for (auto& transfer : *listed) {
    if (!unfinished(transfer.state) || in.running.contains(transfer.id) || !runs_here(transfer, in.device)) continue;
    auto state = co_await settle_interrupted_move(in, transfer);
    OVIST_LOG_INFO(kTransfersTarget, "settled a move a restart cut short", {"transfer_id", transfer.id.to_string()},
                   {"clip_id", transfer.clip_id.to_string()}, {"state", ovist_protocol::json::debug_form(state)});
    co_await persist_state(transfer_context(in), transfer, std::move(state));
  }
}

}  // namespace ovist_recorder::orchestrator::transfers
