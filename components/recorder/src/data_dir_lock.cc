// The data directory's single-instance lock. The seam's folder lock waits; this one must not, so
// it uses flock directly on its own file.
#include "recorder/data_dir_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

#include "runtime/files/io_error.h"

namespace ovist_recorder {
namespace {

// Takes an exclusive flock on a file in the data directory and keeps it for as long as the lock
// object holds the descriptor. A second recorder fails at once with `in_use`, while other failures
// carry the system's error text. The holder's pid is written into the file, but the flock alone
// decides who owns the directory.
constexpr const char* kLockName = "recorder.lock";

DataDirLockError io_error(const std::filesystem::path& dir, int err) {
  return {DataDirLockError::Kind::io, dir, ovist_runtime::files::IoError::from_errno(err).message};
}

}  // namespace

std::string DataDirLockError::message() const {
  if (kind == Kind::in_use) return fmt::format("the data directory {} is in use by another recorder", data_dir.string());
  return fmt::format("cannot lock the data directory {}: {}", data_dir.string(), detail);
}

std::expected<DataDirLock, DataDirLockError> DataDirLock::acquire(const std::filesystem::path& data_dir) {
  const std::filesystem::path path = data_dir / kLockName;
  // direct read: never read: the lock file is opened only to hold its lock
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(io_error(data_dir, errno));
  // The error is built before this closes `fd`, so `errno` is read before the close can change it.
  const auto fail = [&](DataDirLockError e) {
    ::close(fd);
    return std::unexpected(std::move(e));
  };
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // A signal cut the call short, which says nothing about the lock, so it is tried again.
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return fail({DataDirLockError::Kind::in_use, data_dir, {}});
    return fail(io_error(data_dir, errno));
  }
  struct stat st{};
  if (::fstat(fd, &st) != 0) return fail(io_error(data_dir, errno));
  // The mode given to `open` applies only to a newly created file, so an existing one open to
  // group or others is narrowed here.
  if ((st.st_mode & 0077) != 0 && ::fchmod(fd, 0600) != 0) return fail(io_error(data_dir, errno));
  const std::string pid = fmt::format("{}\n", ::getpid());
  // Done only under the lock, so a refused recorder never wipes the holder's pid. Without it,
  // writing 77 over 12345 would leave a stray 45 line.
  if (::ftruncate(fd, 0) != 0) return fail(io_error(data_dir, errno));
  std::size_t done = 0;
  while (done < pid.size()) {
    // A short write resumes at `done`.
    const ssize_t n = ::pwrite(fd, pid.data() + done, pid.size() - done, static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(io_error(data_dir, errno));
    }
    done += static_cast<std::size_t>(n);
  }
  // From here the returned object owns `fd` and closes it.
  return DataDirLock(data_dir, fd);
}

DataDirLock::~DataDirLock() {
  // Closing drops the lock but leaves the file, so finding the file does not mean a recorder is
  // running.
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace ovist_recorder
