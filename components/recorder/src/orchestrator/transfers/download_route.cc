// The download route: the part file is created through the file seam, the body streams into it
// on the HTTP client's storage thread (hashed on the way by the checked download) up to the size
// the cloud gave, or without one up to the drive's room above the reserve, then it is synced,
// compared with the cloud copy's checksum and renamed into place.
#include "orchestrator/transfers/download_route.h"

#include <fmt/format.h>

#include "protocol/text/utf8.h"
#include "recorder/cloud/client/file_sink.h"
#include "recorder/cloud/client/transfers.h"
#include "recorder/commands/command_errors.h"
#include "orchestrator/transfers/copy_local.h"
#include "runtime/files/footage_modes.h"

namespace ovist_recorder::orchestrator::transfers {
namespace {

namespace sfs = std::filesystem;
namespace files = ovist_runtime::files;
using cloud::client::CloudError;
using Text = std::expected<void, std::string>;

constexpr mode_t kPartMode = files::kFootageFileMode;
constexpr std::string_view kCloudCopyMismatch = "the downloaded file does not match the cloud copy's checksum";

std::string shown(const sfs::path& path) { return ovist_protocol::text::lossy_utf8(path.string()); }

// Removes the part file when the route ends without handing it on, also when the task is
// aborted on the way (its pending wait then unwinds the route).
class PartGuard {
 public:
  PartGuard(std::shared_ptr<files::FileOps> ops, sfs::path part) : ops_(std::move(ops)), part_(std::move(part)) {}
  PartGuard(const PartGuard&) = delete;
  PartGuard& operator=(const PartGuard&) = delete;
  ~PartGuard() {
    if (armed_) (void)ops_->remove(part_);
  }
  const std::shared_ptr<files::FileOps>& ops() const { return ops_; }
  const sfs::path& part() const { return part_; }
  // The part file is gone or has become the final file.
  void release() { armed_ = false; }

 private:
  std::shared_ptr<files::FileOps> ops_;
  sfs::path part_;
  bool armed_ = true;
};

// A new, empty part file in place of whatever stood there. Blocking.
std::expected<int, std::string> create_part(files::FileOps& ops, const sfs::path& part) {
  if (auto removed = ops.remove(part); !removed && removed.error().kind != files::IoError::Kind::not_found)
    return std::unexpected(CloudError::io(shown(part), removed.error().message).display());
  auto created = ops.create_new(part, kPartMode);
  if (!created) return std::unexpected(CloudError::io(shown(part), created.error().message).display());
  return *created;
}

// Removes `path` on the pool, errors ignored.
ovist_runtime::Task<void> remove_on_pool(ovist_runtime::BlockingPool& pool, std::shared_ptr<files::FileOps> ops,
                                         sfs::path path) {
  auto drop = [ops, path] {
    (void)ops->remove(path);
    return Text{};
  };
  (void)co_await on_pool(pool, std::move(drop));
}

// The route ends without its part file.
ovist_runtime::Task<void> discard(ovist_runtime::BlockingPool& pool, PartGuard& guard) {
  co_await remove_on_pool(pool, guard.ops(), guard.part());
  guard.release();
}

// The body stops at the size the cloud gave for its copy, else at the transfer's (`bytes`); without either,
// at the room above the reserve on the target's drive or at the ceiling, whichever is lower (the
// ceiling alone when the drive cannot be looked at). Blocking.
cloud::client::FileSink::Limit size_limit(std::uint64_t bytes, volumes::DiskSpace* disk, std::uint64_t reserve,
                                          const sfs::path& folder) {
  if (bytes != 0)
    return cloud::client::FileSink::Limit{bytes, fmt::format("the download runs past the cloud copy's size of {} bytes", bytes)};
  std::optional<std::uint64_t> free;
  if (disk)
    if (auto space = disk->space(folder)) free = space->free;
  return unknown_size_limit(free, reserve, folder);
}

}  // namespace

cloud::client::FileSink::Limit unknown_size_limit(std::optional<std::uint64_t> free, std::uint64_t reserve,
                                                  const std::filesystem::path& folder) {
  const std::optional<std::uint64_t> room = free ? std::optional(*free > reserve ? *free - reserve : 0) : std::nullopt;
  if (room && *room < kUnknownSizeCeiling)
    return {*room, fmt::format("the download has no known size and runs past the {} bytes free on {}", *room, shown(folder))};
  return {kUnknownSizeCeiling,
          fmt::format("the download has no known size and runs past {} bytes, the most taken without one", kUnknownSizeCeiling)};
}

ovist_runtime::Task<TransferOutcome> download_from_cloud(const TaskInput& in) {
  if (!in.cloud) co_return outcomes::Failed{commands::errors::not_linked().text};
  auto& pool = *in.pool;
  auto make = [files = in.files, folder = in.target_folder] { return make_folder(*files, folder); };
  if (auto made = co_await on_pool(pool, std::move(make)); !made) co_return outcomes::Failed{std::move(made.error())};

  const auto& clip = in.transfer.clip_id;
  const sfs::path part = in.target_folder / transfer_file_name(clip, in.transfer.id, "part");
  const sfs::path final_name = in.target_folder / transfer_file_name(clip, in.transfer.id, "mp4");
  // Every failure from here on removes the part file on the pool before the route ends.
  PartGuard guard(in.files, part);

  const std::uint64_t known = in.source.bytes != 0 ? in.source.bytes : in.transfer.bytes;
  auto create = [files = in.files, part, known, disk = in.disk, reserve = in.reserve,
                 folder = in.target_folder]() -> std::expected<std::pair<int, cloud::client::FileSink::Limit>, std::string> {
    auto fd = create_part(*files, part);
    if (!fd) return std::unexpected(std::move(fd.error()));
    return std::pair{*fd, size_limit(known, disk.get(), reserve, folder)};
  };
  auto created = co_await on_pool(pool, std::move(create));
  if (!created) {
    co_await discard(pool, guard);
    co_return outcomes::Failed{std::move(created.error())};
  }
  auto sink = std::make_shared<cloud::client::FileSink>(in.files, created->first, std::move(created->second),
                                                        progress_to(in.inbox, in.transfer.id));

  std::string url = cloud::client::api_url(*in.cloud, fmt::format("/clips/{}/video", clip.to_string()));
  std::shared_ptr<cloud::client::BodySink> body = sink;
  auto fetched = co_await cloud::client::download_checked(*in.cloud, std::move(url), std::move(body));
  if (!fetched) {
    // A refusal of the part file shows as the file's own error, not as a transport failure.
    auto written = sink->io_error();
    std::string why = written ? CloudError::io(shown(part), std::move(*written)).display() : fetched.error().display();
    co_await discard(pool, guard);
    co_return outcomes::Failed{std::move(why)};
  }
  auto finish = [sink]() -> Text {
    if (auto flushed = sink->finish(); !flushed) return std::unexpected(std::move(flushed.error().message));
    return {};
  };
  if (auto flushed = co_await on_pool(pool, std::move(finish)); !flushed) {
    std::string why = CloudError::io(shown(part), std::move(flushed.error())).display();
    co_await discard(pool, guard);
    co_return outcomes::Failed{std::move(why)};
  }

  const std::string sha256 = fetched->sha256;
  if (in.source.checksum && !in.source.checksum->empty() && *in.source.checksum != sha256) {
    co_await discard(pool, guard);
    co_return outcomes::Failed{std::string(kCloudCopyMismatch)};
  }

  auto rename = [files = in.files, part, final_name] { return rename_durably(*files, part, final_name); };
  if (auto renamed = co_await on_pool(pool, std::move(rename)); !renamed) {
    // Neither name is recorded anywhere: a file left under either would only take room.
    co_await remove_on_pool(pool, in.files, final_name);
    co_await discard(pool, guard);
    co_return outcomes::Failed{std::move(renamed.error())};
  }
  guard.release();

  outcomes::Downloaded downloaded;
  downloaded.file = final_name;
  downloaded.bytes = sink->written();
  downloaded.checksum = sha256;
  co_return downloaded;
}

}  // namespace ovist_recorder::orchestrator::transfers
