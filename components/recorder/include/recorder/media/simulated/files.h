// The simulated backend's file steps: whole files read and written in one piece, outputs written
// under "<name>.part" and renamed when whole, and the hand-off of such steps to the blocking
// pool. Every function but on_pool blocks; call them from pool work.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "recorder/media/backend.h"
#include "runtime/blocking.h"
#include "runtime/files/footage_modes.h"

namespace ovist_recorder::media::simulated {

// A failed file step: the operating system's text ("No such file or directory (os error 2)").
using FileResult = std::expected<void, std::string>;

std::expected<std::string, std::string> read_whole(const std::filesystem::path& path);
// Creates or replaces the file with `bytes`; a new file is footage's.
FileResult write_whole(const std::filesystem::path& path, std::string_view bytes);
// The folder and every missing parent, footage's; one that exists already is fine.
FileResult ensure_folder(const std::filesystem::path& folder);
// `path` with `extension` (without the dot) in place of its own, or added when it has none.
std::filesystem::path with_extension(std::filesystem::path path, std::string_view extension);

// An output written as "<final>.part" and renamed to the final name once whole. Dropping it
// unfinished removes the part file. One thread at a time.
class PartFile {
 public:
  // The file gets `mode`: footage's, or an export's, which the user shares.
  static std::expected<PartFile, std::string> create(std::filesystem::path final_path,
                                                     mode_t mode = ovist_runtime::files::kFootageFileMode);
  PartFile(PartFile&& o) noexcept;
  PartFile& operator=(PartFile&&) = delete;
  ~PartFile();

  FileResult append(std::string_view bytes);
  // Syncs and closes the part file, then renames it into place.
  FileResult commit();
  // Closes and removes the unfinished part file now; nothing once committed or discarded.
  void discard();
  std::uint64_t size() const { return size_; }
  const std::filesystem::path& final_path() const { return final_; }
  std::filesystem::path part_path() const;

 private:
  PartFile(std::filesystem::path final_path, int fd) : final_(std::move(final_path)), fd_(fd) {}
  std::filesystem::path final_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
  bool committed_ = false;
};

// The text of a pool task that ended abnormally or was cancelled.
inline constexpr std::string_view kBackgroundTaskFailed = "background task failed";

// Runs `f` on the pool (in place when there is none, as in tests of the queries alone) and
// gives its result; a pool task that failed gives `on_failure(its text)`.
template <class F, class OnFailure>
ovist_runtime::Task<std::invoke_result_t<F&>> on_pool(ovist_runtime::BlockingPool* pool, F f, OnFailure on_failure) {
  using R = std::invoke_result_t<F&>;
  if (!pool) co_return f();
  auto handle = pool->spawn(std::move(f));
  auto joined = co_await handle.join();
  if (!joined) co_return R(std::unexpect, on_failure(joined.error().message()));
  co_return std::move(*joined);
}

}  // namespace ovist_recorder::media::simulated
