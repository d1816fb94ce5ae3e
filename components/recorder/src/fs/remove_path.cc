/*
 * Removes a folder through the file seam, either on the calling thread or as a job on the blocking
 * pool that a coroutine awaits. Both report failure as one text naming the path.
 */
#include "recorder/fs/remove_path.h"

#include <fmt/format.h>

namespace ovist_recorder::fs {
namespace {

std::string failure(const std::filesystem::path& path, const std::string& why) {
  return fmt::format("cannot remove {}: {}", path.string(), why);
}

}  // namespace

std::expected<void, std::string> remove_path_now(ovist_runtime::files::FileOps& files, const std::filesystem::path& path) {
  auto removed = files.remove_folder(path);
  // A path already gone counts as removed, so a repeated removal succeeds.
  if (removed || removed.error().kind == ovist_runtime::files::IoError::Kind::not_found) return {};
  return std::unexpected(failure(path, removed.error().message));
}

ovist_runtime::Task<std::expected<void, std::string>> remove_path(ovist_runtime::BlockingPool& pool,
                                                                  std::shared_ptr<ovist_runtime::files::FileOps> files,
                                                                  std::filesystem::path path) {
  // The job holds its own copies of `files` and `path`; `path` is needed here again if the join
  // fails.
  auto handle = pool.spawn([files, path] { return remove_path_now(*files, path); });
  auto joined = co_await handle.join();
  if (!joined) co_return std::unexpected(failure(path, "background task failed"));
  co_return std::move(*joined);
}

}  // namespace ovist_recorder::fs
