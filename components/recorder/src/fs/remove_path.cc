#include "recorder/fs/remove_path.h"

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "runtime/files/io_error.h"

namespace ovist_recorder::fs {
namespace {

namespace sfs = std::filesystem;

std::string failure(const sfs::path& path, const std::string& why) {
  return fmt::format("cannot remove {}: {}", path.string(), why);
}

std::expected<void, std::string> remove_now(const sfs::path& path) {
  std::error_code ec;
  const auto status = sfs::symlink_status(path, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return {};
    return std::unexpected(failure(path, ovist_runtime::files::IoError::from_errno(ec.value()).message));
  }
  if (status.type() == sfs::file_type::not_found) return {};
  if (status.type() == sfs::file_type::symlink) {
    sfs::remove(path, ec);
  } else if (status.type() != sfs::file_type::directory) {
    return std::unexpected(failure(path, ovist_runtime::files::IoError::from_errno(ENOTDIR).message));
  } else {
    sfs::remove_all(path, ec);
  }
  if (ec && ec != std::errc::no_such_file_or_directory)
    return std::unexpected(failure(path, ovist_runtime::files::IoError::from_errno(ec.value()).message));
  return {};
}

}  // namespace

ovist_runtime::Task<std::expected<void, std::string>> remove_path(ovist_runtime::BlockingPool& pool,
                                                                  std::filesystem::path path) {
  auto handle = pool.spawn([path] { return remove_now(path); });
  auto joined = co_await handle.join();
  if (!joined) co_return std::unexpected(failure(path, "background task failed"));
  co_return std::move(*joined);
}

}  // namespace ovist_recorder::fs
