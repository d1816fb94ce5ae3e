#include "recorder/fs/remove_path.h"

#include <system_error>

#include <fmt/format.h>

namespace ovist_recorder::fs {

ovist_runtime::Task<std::expected<void, std::string>> remove_path(ovist_runtime::BlockingPool& pool,
                                                                  std::filesystem::path path) {
  auto handle = pool.spawn([path]() -> std::expected<void, std::string> {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
      return std::unexpected(fmt::format("cannot remove {}: {}", path.string(), ec.message()));
    return {};
  });
  auto joined = co_await handle.join();
  if (!joined) co_return std::unexpected(std::string("background task failed"));
  co_return std::move(*joined);
}

}  // namespace ovist_recorder::fs
