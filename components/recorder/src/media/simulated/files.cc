// Whole-file reads and writes over POSIX calls, and part files renamed into place when whole.
#include "recorder/media/simulated/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "runtime/files/io_error.h"
#include "runtime/files/footage_modes.h"
#include "runtime/files/read_file.h"
#include "runtime/files/safe_write.h"

namespace ovist_recorder::media::simulated {
namespace {

// Far past a simulated segment (its rate times its few seconds) or any file made of them.
constexpr std::size_t kMaxSimulatedFileBytes = std::size_t{1} << 30;

// Reads and writes whole files with POSIX calls, turning errno into text so that failures travel
// as std::expected strings. PartFile serves output that must not appear half written: create opens
// a sibling ending in .part, append adds bytes, and commit flushes it and renames it over the
// final name. discard, which the destructor also runs, removes a part that was not committed.
std::string os_error(int err) { return ovist_runtime::files::IoError::from_errno(err).message; }

// write may take fewer bytes than offered, so the view shrinks by the count taken: of 10 bytes
// with 6 accepted, the next call offers the last 4. Empty input succeeds without a call.
FileResult write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

std::expected<std::string, std::string> read_whole(const std::filesystem::path& path) {
  // A FIFO at the name is refused, not waited on.
  auto bytes = ovist_runtime::files::read_regular_file(path, {.max_bytes = kMaxSimulatedFileBytes});
  if (!bytes) return std::unexpected(std::move(bytes.error().message));
  return std::move(*bytes);
}

FileResult write_whole(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, ovist_runtime::files::kFootageFileMode);
  if (fd < 0) return std::unexpected(os_error(errno));
  auto written = write_all(fd, bytes);
  // A close error counts only when the write succeeded, so the first failure is the one reported.
  if (::close(fd) != 0 && written) return std::unexpected(os_error(errno));
  return written;
}

FileResult ensure_folder(const std::filesystem::path& folder) {
  if (folder.empty()) return {};
  ovist_runtime::files::PosixFileOps posix;
  auto made = ovist_runtime::files::create_directories(posix, folder, ovist_runtime::files::kFootageFolderMode);
  std::error_code ec;
  // A failed creation is still accepted when the folder is there.
  if (!made && !std::filesystem::is_directory(folder, ec)) return std::unexpected(made.error().message);
  return {};
}

std::filesystem::path with_extension(std::filesystem::path path, std::string_view extension) {
  path.replace_extension(std::string(extension));
  return path;
}

std::expected<PartFile, std::string> PartFile::create(std::filesystem::path final_path, mode_t mode) {
  std::filesystem::path part = final_path;
  // Stands beside the final file, so the rename in commit stays within one folder: clip.mp4 is
  // written as clip.mp4.part.
  part += ".part";
  const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(os_error(errno));
  return PartFile(std::move(final_path), fd);
}

PartFile::PartFile(PartFile&& o) noexcept
    : final_(std::move(o.final_)), fd_(std::exchange(o.fd_, -1)), size_(o.size_), committed_(o.committed_) {
  // Marks the moved-from object as settled, so its destructor does not unlink the part that now
  // belongs here.
  o.committed_ = true;
}

PartFile::~PartFile() { discard(); }

std::filesystem::path PartFile::part_path() const {
  std::filesystem::path part = final_;
  part += ".part";
  return part;
}

// Can run repeatedly: the first pass sets the descriptor to -1 and marks the part as settled. Once
// commit has renamed the file, nothing is unlinked.
void PartFile::discard() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (!committed_) {
    committed_ = true;
    ::unlink(part_path().c_str());
  }
}

FileResult PartFile::append(std::string_view bytes) {
  if (fd_ < 0) return std::unexpected(os_error(EBADF));
  auto written = write_all(fd_, bytes);
  if (written) size_ += bytes.size();
  return written;
}

FileResult PartFile::commit() {
  if (fd_ < 0) return std::unexpected(os_error(EBADF));
  // Flushed before the rename, so that a crash does not leave the final name on contents that
  // never reached the disk.
  if (::fsync(fd_) != 0) return std::unexpected(os_error(errno));
  if (::close(std::exchange(fd_, -1)) != 0) return std::unexpected(os_error(errno));
  if (::rename(part_path().c_str(), final_.c_str()) != 0) return std::unexpected(os_error(errno));
  // Set before the folder sync: if that sync fails, commit reports an error but the file keeps its
  // final name.
  committed_ = true;
  // The name is on the disk too before the file is reported made.
  const auto folder = final_.has_parent_path() ? final_.parent_path() : std::filesystem::path(".");
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return std::unexpected(os_error(errno));
  const int synced = ::fsync(dir);
  // Saved at once, because close may overwrite errno.
  const int err = errno;
  ::close(dir);
  if (synced != 0) return std::unexpected(os_error(err));
  return {};
}

}  // namespace ovist_recorder::media::simulated
