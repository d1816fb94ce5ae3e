// The local copy of a clip's footage, in the order a reader of the target volume relies on:
// thumbnail, derivative folder, and the video's final name last.
#include "orchestrator/transfers/copy_local.h"

#include <fmt/format.h>

#include <system_error>
#include <vector>

#include "recorder/derivatives/folders.h"
#include "recorder/fs/path_compare.h"
#include "recorder/fs/remove_path.h"
#include "recorder/fs/verified_copy.h"
#include "runtime/files/safe_write.h"

namespace ovist_recorder::orchestrator::transfers {
namespace {

namespace sfs = std::filesystem;
namespace files = ovist_runtime::files;
using Text = std::expected<void, std::string>;

// Deletes a file, whatever the outcome. Blocking.
Text forget(files::FileOps& ops, const sfs::path& file) {
  (void)ops.remove(file);
  // Success even when the removal failed: this runs while another error is being handled, and that
  // error is the one the caller has to report.
  return {};
}

struct Kinds {
  bool thumbnail_is_file = false;
  bool derivatives_is_folder = false;
};

// What the thumbnail and the derivative folder are on disk. Blocking.
std::expected<Kinds, std::string> look_at(const std::optional<sfs::path>& thumbnail,
                                          const std::optional<sfs::path>& derivatives) {
  Kinds out;
  // With an error code the checks do not throw. A path that is absent, missing or unreadable gives
  // false, so that companion is skipped and the video is still copied.
  std::error_code ec;
  out.thumbnail_is_file = thumbnail && sfs::is_regular_file(*thumbnail, ec);
  out.derivatives_is_folder = derivatives && sfs::is_directory(*derivatives, ec);
  return out;
}

// The thumbnail and derivative steps; what they made is recorded in `out` as they go.
ovist_runtime::Task<Text> copy_companions(const CopyInput& in, const Kinds& kinds, Copied& out) {
  auto& pool = *in.pool;
  // A thumbnail already below the target root needs no copy: with the root /mnt/b,
  // /mnt/b/thumbnails/x.jpg is left out, and `out.thumbnail` stays empty.
  if (kinds.thumbnail_is_file && in.thumbnail->has_filename() && !fs::lies_under(*in.thumbnail, in.target_root)) {
    const sfs::path folder = in.target_root / "thumbnails";
    auto make = [files = in.files, folder] { return make_folder(*files, folder); };
    if (auto made = co_await on_pool(pool, std::move(make)); !made) co_return made;
    const sfs::path temp = folder / transfer_file_name(in.clip, in.transfer, "part");
    // The thumbnail keeps its own name, without the transfer's id, so unlike the temporary name it
    // can meet a file that was there before.
    const sfs::path final_name = folder / in.thumbnail->filename();
    std::optional<std::string> no_checksum;
    auto copied = co_await fs::copy_file_verified(pool, in.files, *in.thumbnail, temp, std::move(no_checksum));
    if (!copied) co_return std::unexpected(std::move(copied.error()));
    // A file found at the final name is not this copy's and stays: the move fails instead.
    bool placed = false;
    // `placed` tells whether the file reached its final name although the call failed. If so it is
    // recorded in `out`, and copy_local removes it with the rest; if not, whatever is at that name
    // must stay unrecorded, or the clean-up would delete a file this copy did not make.
    if (auto renamed = co_await fs::move_into_place(pool, in.files, temp, final_name, &placed); !renamed) {
      auto drop = [files = in.files, temp] { return forget(*files, temp); };
      (void)co_await on_pool(pool, std::move(drop));
      if (placed) {
        out.thumbnail.emplace();
        out.thumbnail->from = *in.thumbnail;
        out.thumbnail->to = final_name;
      }
      co_return renamed;
    }
    out.thumbnail.emplace();
    out.thumbnail->from = *in.thumbnail;
    out.thumbnail->to = final_name;
  }
  if (kinds.derivatives_is_folder) {
    const sfs::path final_folder = derivatives::clip_folder(in.target_root, in.clip);
    const sfs::path temp = final_folder.parent_path() / transfer_file_name(in.clip, in.transfer, "part");
    // The name is fixed by clip and transfer, so an earlier run of the same transfer may have left
    // a folder here; its entries must not mix with the new ones.
    if (auto cleared = co_await fs::remove_path(pool, in.files, temp); !cleared) co_return cleared;
    auto copied = co_await fs::copy_folder_verified(pool, in.files, *in.derivatives, temp, fs::Entries::may_go);
    if (!copied) {
      (void)co_await fs::remove_path(pool, in.files, temp);
      co_return std::unexpected(std::move(copied.error()));
    }
    if (auto placed = co_await fs::move_into_place(pool, in.files, temp, final_folder); !placed) {
      (void)co_await fs::remove_path(pool, in.files, temp);
      co_return placed;
    }
    out.derivatives.emplace();
    out.derivatives->from = *in.derivatives;
    out.derivatives->to = final_folder;
  }
  co_return Text{};
}

::ovist_recorder::fs::PartialCopies partial_copies(const Copied& c) {
  ::ovist_recorder::fs::PartialCopies out;
  // Just the final names recorded by the steps above, so nothing that stood on the target before
  // is listed for removal.
  if (c.thumbnail) out.first = c.thumbnail->to;
  if (c.derivatives) out.second = c.derivatives->to;
  return out;
}

}  // namespace

Text make_folder(files::FileOps& ops, const sfs::path& folder, mode_t mode) {
  // Collected before anything is created, since afterwards new folders cannot be told from old
  // ones. For /m/a/clips with only /m there, the list is /m/a/clips, /m/a; the last loop runs it
  // backwards and syncs /m, then /m/a, so each new name is on disk in its parent. The walk ends at
  // the first folder that exists, at the root, or at an empty path.
  std::vector<sfs::path> missing;
  for (sfs::path p = folder; !p.empty(); p = p.parent_path()) {
    std::error_code ec;
    if (sfs::exists(p, ec) || p == p.parent_path()) break;
    missing.push_back(p);
  }
  if (auto above = files::create_directories(ops, folder.parent_path(), files::kFootageFolderMode); !above)
    return std::unexpected(above.error().message);
  // A folder that is already there counts as made. Only this last folder gets `mode`; those above
  // it get the footage folder mode.
  if (auto made = ops.create_directory(folder, mode); !made && made.error().kind != files::IoError::Kind::already_exists)
    return std::unexpected(made.error().message);
  for (auto it = missing.rbegin(); it != missing.rend(); ++it)
    if (auto synced = ops.sync_directory(it->parent_path()); !synced) return std::unexpected(synced.error().message);
  return {};
}

Text rename_durably(files::FileOps& ops, const sfs::path& from, const sfs::path& to) {
  if (auto renamed = ops.rename(from, to); !renamed) return std::unexpected(renamed.error().message);
  // The new name lasts through a power cut only once its folder is synced. When the sync fails the
  // file already has its new name, so a caller that gets an error must clean up under both names.
  if (auto synced = ops.sync_directory(to.parent_path()); !synced) return std::unexpected(synced.error().message);
  return {};
}

std::function<void(std::uint64_t)> progress_to(ovist_runtime::mpsc::Sender<OrchestratorMessage> inbox,
                                               ovist_protocol::TransferId transfer) {
  // The function owns its sender and id, so it can run after this call has returned. A report that
  // cannot be sent is dropped; the copy does not depend on it.
  return [tx = std::move(inbox), id = std::move(transfer)](std::uint64_t done) {
    OrchestratorMessage message{messages::TransferProgress{id, done}};
    (void)tx.try_send(std::move(message));
  };
}

// The recovery and the cancel build these names again to find leftovers, and remove_replaced_copy
// looks for files that begin with the clip's id and a dash. A change of the pattern here would
// leave older files unfound.
std::string transfer_file_name(const ovist_protocol::ClipId& clip, const ovist_protocol::TransferId& transfer,
                               std::string_view ext) {
  return fmt::format("{}-{}.{}", clip.to_string(), transfer.to_string(), ext);
}

// The input is taken by value and so lives as long as the coroutine; copy_companions borrows it
// across its own waits.
ovist_runtime::Task<CopyOutcome> copy_local(CopyInput in) {
  if (!in.file) co_return outcomes::Failed{"the clip has no file on this PC"};
  auto& pool = *in.pool;
  auto make = [files = in.files, folder = in.target_folder] { return make_folder(*files, folder); };
  if (auto made = co_await on_pool(pool, std::move(make)); !made) co_return outcomes::Failed{std::move(made.error())};

  const sfs::path temp = in.target_folder / transfer_file_name(in.clip, in.transfer, "part");
  const sfs::path final_name = in.target_folder / transfer_file_name(in.clip, in.transfer, "mp4");
  auto video = co_await fs::copy_file_verified(pool, in.files, *in.file, temp, in.known_checksum,
                                               progress_to(in.progress, in.transfer), true);
  if (!video) co_return outcomes::Failed{std::move(video.error())};

  Copied out;
  out.file = final_name;
  out.bytes = video->bytes;
  out.sha256 = std::move(video->sha256);
  auto look = [thumbnail = in.thumbnail, derivatives = in.derivatives] { return look_at(thumbnail, derivatives); };
  auto kinds = co_await on_pool(pool, std::move(look));
  Text companions;
  // The companions come before the video's rename because the recovery accepts a video under its
  // final name as a whole copy. Renamed first, it could be taken over after a restart without its
  // thumbnail or derivatives.
  if (kinds) companions = co_await copy_companions(in, *kinds, out);
  else companions = std::unexpected(std::move(kinds.error()));
  if (companions) {
    auto rename = [files = in.files, temp, final_name] { return rename_durably(*files, temp, final_name); };
    companions = co_await on_pool(pool, std::move(rename));
    if (companions) co_return out;
    // The rename may have happened before its sync failed, so the final name is dropped as well.
    // It holds the transfer's id, so it is no other transfer's file; if the rename never happened,
    // there is nothing to remove.
    auto drop = [files = in.files, final_name] { return forget(*files, final_name); };
    (void)co_await on_pool(pool, std::move(drop));
  }
  auto drop = [files = in.files, temp] { return forget(*files, temp); };
  (void)co_await on_pool(pool, std::move(drop));
  auto made = partial_copies(out);
  co_await fs::remove_partial_copies(pool, in.files, std::move(made));
  // The error of the step that failed, not of the clean-up, whose results are ignored.
  co_return outcomes::Failed{std::move(companions.error())};
}

}  // namespace ovist_recorder::orchestrator::transfers
