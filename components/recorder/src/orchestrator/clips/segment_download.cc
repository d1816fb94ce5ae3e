// One cloud segment into its file.
#include "orchestrator/clips/segment_download.h"

#include <fmt/format.h>

#include <optional>

#include "protocol/text/utf8.h"
#include "recorder/cloud/client/file_sink.h"
#include "runtime/files/footage_modes.h"

namespace ovist_recorder::orchestrator::clips {
namespace {

namespace files = ovist_runtime::files;
namespace client = cloud::client;
using client::CloudError;
using client::CloudResult;

constexpr mode_t kFileMode = files::kFootageFileMode;
constexpr std::string_view kJoinFailure = "background task failed";

std::string shown(const std::filesystem::path& path) { return ovist_protocol::text::lossy_utf8(path.native()); }

// Runs `f` on the pool; a task that cannot be joined gives `kJoinFailure` as an error text.
// Callers pass a named lambda: GCC 12 destroys a lambda made inside a co_await expression twice.
template <class F>
ovist_runtime::Task<std::expected<std::invoke_result_t<F&>, std::string>> on_pool(ovist_runtime::BlockingPool& pool,
                                                                                 F f) {
  auto handle = pool.spawn(std::move(f));
  auto joined = co_await handle.join();
  if (!joined) co_return std::unexpected(std::string(kJoinFailure));
  co_return std::move(*joined);
}

// A new, empty file at `path` (one there is removed first), open for writing. Blocking.
files::IoResult<int> create_afresh(files::FileOps& ops, const std::filesystem::path& path) {
  if (auto removed = ops.remove(path); !removed && removed.error().kind != files::IoError::Kind::not_found)
    return std::unexpected(removed.error());
  return ops.create_new(path, kFileMode);
}

}  // namespace

std::string past_listed_size(std::uint64_t limit) {
  return fmt::format("the download runs past the segment's listed size of {} bytes", limit);
}

ovist_runtime::Task<CloudResult<client::Download>> download_segment(const client::CloudClient& cloud, std::string url,
                                                                    std::filesystem::path path, std::uint64_t limit,
                                                                    std::shared_ptr<files::FileOps> ops,
                                                                    ovist_runtime::BlockingPool& pool) {
  auto create = [ops, path] { return create_afresh(*ops, path); };
  auto created = co_await on_pool(pool, std::move(create));
  if (!created) co_return std::unexpected(CloudError::io(shown(path), std::move(created.error())));
  if (!*created) co_return std::unexpected(CloudError::io(shown(path), created->error().message));
  auto sink = std::make_shared<client::FileSink>(ops, **created, client::FileSink::Limit{limit, past_listed_size(limit)});

  auto got = co_await client::download_checked(cloud, std::move(url), sink);

  // A body that ended early, was refused or does not match is not flushed: the caller removes it.
  const bool flush = got.has_value();
  auto finish = [sink, flush] { return sink->finish(flush); };
  auto finished = co_await on_pool(pool, std::move(finish));
  if (!got) {
    if (auto io = sink->io_error()) co_return std::unexpected(CloudError::io(shown(path), std::move(*io)));
    co_return std::unexpected(std::move(got.error()));
  }
  if (!finished) co_return std::unexpected(CloudError::io(shown(path), std::move(finished.error())));
  if (!*finished) co_return std::unexpected(CloudError::io(shown(path), std::move(finished->error().message)));
  co_return std::move(*got);
}

}  // namespace ovist_recorder::orchestrator::clips
