// File work of the uploads, each step one job of the blocking pool.
#include "recorder/cloud/upload/files.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>

#include "protocol/text/utf8.h"
#include "recorder/checksum.h"

namespace ovist_recorder::cloud::upload::worker {

using ovist_runtime::files::IoError;

// For error texts only: bytes that are not valid UTF-8 are replaced, so the result must not be
// used to open the file.
std::string shown(const std::filesystem::path& path) { return ovist_protocol::text::lossy_utf8(path.string()); }

// There are three results to tell apart: a size, which may be 0, an empty optional when the file
// is not there, and an error for everything else. A missing file is thus no error, while a denied
// permission (EACCES) is one.
ovist_runtime::Task<std::expected<std::optional<std::uint64_t>, std::string>> file_size(ovist_runtime::BlockingPool& pool,
                                                                                        std::filesystem::path path) {
  using Result = std::expected<std::optional<std::uint64_t>, std::string>;
  auto job = pool.spawn([path]() -> Result {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return std::optional<std::uint64_t>(static_cast<std::uint64_t>(st.st_size));
    // Saved at once, since later calls may overwrite errno.
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR) return std::optional<std::uint64_t>();
    return std::unexpected(fmt::format("{}: {}", shown(path), IoError::from_errno(err).message));
  });
  auto joined = co_await job.join();
  // The job itself did not finish; a failure of stat inside it travels in the value returned
  // below.
  if (!joined) co_return std::unexpected(fmt::format("{}: {}", shown(path), joined.error().message()));
  co_return std::move(*joined);
}

ovist_runtime::Task<std::expected<std::string, std::string>> file_checksum(ovist_runtime::BlockingPool& pool,
                                                                           std::filesystem::path path) {
  auto job = pool.spawn([path] { return checksum::hash_file_blocking(path); });
  auto joined = co_await job.join();
  // Two layers can fail: first the job as such, then the hashing within it. Both become one text
  // that starts with the path.
  if (!joined) co_return std::unexpected(fmt::format("{}: {}", shown(path), joined.error().message()));
  if (!*joined) co_return std::unexpected(fmt::format("{}: {}", shown(path), joined->error().message));
  co_return std::move(**joined);
}

// Only the MD5s are computed here, one for each kUploadPartSize of the file. Size and SHA-256 are
// passed through as given, so the caller must have taken them from the same file contents.
ovist_runtime::Task<client::CloudResult<ovist_protocol::cloud::UploadDigest>> upload_digest(
    ovist_runtime::BlockingPool& pool, std::filesystem::path path, std::uint64_t size, std::string sha256) {
  auto job = pool.spawn([path] { return checksum::part_md5s_blocking(path, checksum::kUploadPartSize); });
  auto joined = co_await job.join();
  if (!joined) co_return std::unexpected(client::CloudError::io(shown(path), joined.error().message()));
  if (!*joined) co_return std::unexpected(client::CloudError::io(shown(path), joined->error().message));
  co_return ovist_protocol::cloud::UploadDigest{size, std::move(sha256), std::move(**joined)};
}

}  // namespace ovist_recorder::cloud::upload::worker
