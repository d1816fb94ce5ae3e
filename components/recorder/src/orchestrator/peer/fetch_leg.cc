// The fetch leg: the folder once, then attempts of download into the part file, verification
// and rename. The body goes straight from the HTTP client's thread into the part file; the
// digest is the one the download computes over the same bytes.
#include "orchestrator/peer/fetch_leg.h"

#include <fmt/format.h>

#include "protocol/text/utf8.h"
#include "recorder/cloud/client/file_sink.h"
#include "recorder/cloud/client/transfers.h"
#include "runtime/files/safe_write.h"
#include "orchestrator/transfers/copy_local.h"
#include "runtime/files/footage_modes.h"

namespace ovist_recorder::orchestrator::peer {
namespace {

namespace client = cloud::client;
namespace sfs = std::filesystem;
namespace files = ovist_runtime::files;
using client::CloudError;
using client::CloudResult;
using transfers::outcomes::Failed;

constexpr std::string_view kFetchRetry = "fetching from the relay failed; trying again";
constexpr std::string_view kMismatch = "the relayed file does not match the source's checksum";
constexpr std::string_view kFetchGaveUp = "fetching the file from the relay failed: {}";
constexpr std::string_view kJoinFailure = "the file work of the fetch stopped";
constexpr mode_t kFolderMode = files::kFootageFolderMode;
constexpr mode_t kFileMode = files::kFootageFileMode;

std::string shown(const sfs::path& p) { return ovist_protocol::text::lossy_utf8(p.string()); }

template <class F>
ovist_runtime::Task<std::invoke_result_t<F&>> on_pool(ovist_runtime::BlockingPool& pool, F f) {
  auto handle = pool.spawn(std::move(f));
  auto joined = co_await handle.join();
  if (!joined) co_return std::unexpected(files::IoError{files::IoError::Kind::other, std::string(kJoinFailure)});
  co_return std::move(*joined);
}

struct Fetched {
  std::uint64_t bytes = 0;
  std::string sha256;
};

// One attempt: a new part file, the download into it, the sync, the comparison.
ovist_runtime::Task<CloudResult<Fetched>> attempt(ovist_runtime::BlockingPool& pool,
                                                  const ovist_protocol::library::Transfer& transfer,
                                                  const jobs::Fetch& job, std::shared_ptr<files::FileOps> ops,
                                                  const sfs::path& part, const LegProgress& progress) {
  const std::string url = relay_url(job.client, transfer.id);
  auto create = [ops, part]() -> files::IoResult<int> {
    (void)ops->remove(part);
    return ops->create_new(part, kFileMode);
  };
  auto created = co_await on_pool(pool, std::move(create));
  if (!created) co_return std::unexpected(CloudError::io(shown(part), created.error().message));
  // A piece that would take the part file past the transfer's byte count is refused unwritten.
  client::FileSink::Limit limit{job.bytes, fmt::format("the relay sent more than the transfer's {} bytes", job.bytes)};
  auto sink = std::make_shared<client::FileSink>(ops, *created, std::move(limit), progress);
  auto fetched = co_await client::download_checked(job.client, url, sink, client::NamedChecksum::ignored);
  if (auto io = sink->io_error()) co_return std::unexpected(CloudError::io(shown(part), std::move(*io)));
  if (!fetched) co_return std::unexpected(std::move(fetched.error()));
  // A lambda made inside a co_await expression may be destroyed twice by GCC 12.
  auto sync = [sink] { return sink->finish(); };
  auto synced = co_await on_pool(pool, std::move(sync));
  if (!synced) co_return std::unexpected(CloudError::io(shown(part), synced.error().message));
  if (fetched->sha256 != job.sha256) co_return std::unexpected(CloudError::checksum_mismatch());
  co_return Fetched{sink->written(), std::move(fetched->sha256)};
}

}  // namespace

sfs::path fetch_part_file(const sfs::path& folder, const ovist_protocol::library::Transfer& transfer) {
  return folder / transfers::transfer_file_name(transfer.clip_id, transfer.id, "part");
}

ovist_runtime::Task<transfers::TransferOutcome> fetch_leg(ovist_runtime::BlockingPool& pool,
                                                          ovist_protocol::library::Transfer transfer, jobs::Fetch job,
                                                          LegProgress progress) {
  std::shared_ptr<files::FileOps> ops = job.files;
  if (!ops) ops = std::make_shared<files::PosixFileOps>();
  auto make = [ops, folder = job.folder] { return files::create_directories(*ops, folder, kFolderMode); };
  if (auto made = co_await on_pool(pool, std::move(make)); !made)
    co_return Failed{fmt::format("{}: {}", shown(job.folder), made.error().message)};

  const sfs::path part = fetch_part_file(job.folder, transfer);
  const sfs::path final_file = job.folder / transfers::transfer_file_name(transfer.clip_id, transfer.id, "mp4");
  auto forget_part = [ops, part] {
    (void)ops->remove(part);
    return files::IoResult<void>{};
  };
  for (int n = 1;; ++n) {
    auto fetched = co_await attempt(pool, transfer, job, ops, part, progress);
    if (fetched) {
      auto place = [ops, part, final_file]() -> files::IoResult<void> {
        if (auto renamed = ops->rename(part, final_file); !renamed) return renamed;
        // The leg is told done, and the source may let its copy go, only once the new name is on
        // the disk: a name that may not outlive a power cut is no copy, and goes.
        if (auto synced = ops->sync_directory(final_file.parent_path()); !synced) {
          (void)ops->remove(final_file);
          return synced;
        }
        return {};
      };
      auto placed = co_await on_pool(pool, std::move(place));
      if (!placed) {
        (void)co_await on_pool(pool, forget_part);
        co_return Failed{std::move(placed.error().message)};
      }
      co_return transfers::outcomes::Received{final_file, fetched->bytes, std::move(fetched->sha256)};
    }
    (void)co_await on_pool(pool, forget_part);
    const CloudError error = std::move(fetched.error());
    if (!try_again(error, n)) {
      if (error.is_checksum_mismatch()) co_return Failed{std::string(kMismatch)};
      co_return Failed{fmt::format(fmt::runtime(kFetchGaveUp), error.display())};
    }
    co_await before_next_attempt(kFetchRetry, transfer.id, n, error, job.clock);
  }
}

}  // namespace ovist_recorder::orchestrator::peer
