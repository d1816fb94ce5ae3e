// The file seam over POSIX calls. Interrupted calls are retried; nothing else is.
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <system_error>

#include "runtime/files/file_ops.h"

namespace ovist_runtime::files {
namespace {

// Must come straight after the failed call, since any call in between may change errno. Functions
// that close a descriptor first save errno themselves.
std::unexpected<IoError> last_error() { return std::unexpected(IoError::from_errno(errno)); }

// For calls that report failure as -1 with errno set. The whole call is made again, so it must be
// one that can be repeated after an interruption.
template <class F>
auto retry_eintr(F&& call) {
  for (;;) {
    auto r = call();
    if (r != -1 || errno != EINTR) return r;
  }
}

FileStatus status_of(const struct stat& st) {
  FileStatus::Type type = FileStatus::Type::other;
  if (S_ISREG(st.st_mode)) type = FileStatus::Type::regular;
  if (S_ISDIR(st.st_mode)) type = FileStatus::Type::directory;
  // Nanoseconds since the epoch: 2 s and 5 ns give 2000000005. The seconds are widened to 64 bits
  // before the multiplication.
  const std::int64_t modified = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  // The mask drops the file type and keeps the permission, set-id and sticky bits: 0100644 becomes
  // 0644.
  return FileStatus{type, st.st_uid, static_cast<mode_t>(st.st_mode & 07777), static_cast<std::uint64_t>(st.st_size),
                    modified, st.st_gid};
}

}  // namespace

// Unlike open_existing(), this does not check the type and leaves the descriptor non-blocking, so
// a folder or a FIFO may come back; status() on the descriptor tells which. The caller owns it.
IoResult<int> PosixFileOps::open_read(const std::filesystem::path& path) {
  const int fd =
      retry_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); });
  if (fd < 0) {
    // With O_NOFOLLOW, a symbolic link as the last part of the path fails with ELOOP.
    if (errno == ELOOP) return std::unexpected(IoError::not_regular_file(path));
    return last_error();
  }
  return fd;
}

IoResult<int> PosixFileOps::open_existing(const std::filesystem::path& path) {
  const int fd = retry_eintr([&] { return ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); });
  if (fd < 0) {
    // A folder cannot be opened for writing and fails with EISDIR, so it never gets as far as the
    // fstat check.
    if (errno == ELOOP || errno == EISDIR) return std::unexpected(IoError::not_regular_file(path));
    return last_error();
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Saved first, because the close may overwrite it.
    const int err = errno;
    ::close(fd);
    return std::unexpected(IoError::from_errno(err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(IoError::not_regular_file(path));
  }
  // Non-blocking only so that a FIFO in its place could not hold the open.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

IoResult<FileStatus> PosixFileOps::status(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return last_error();
  return status_of(st);
}

IoResult<std::size_t> PosixFileOps::read(int fd, char* buffer, std::size_t size) {
  // One read, which may return less than asked; 0 for a non-zero size means the end of the file.
  const ssize_t n = retry_eintr([&] { return ::read(fd, buffer, size); });
  if (n < 0) return last_error();
  return static_cast<std::size_t>(n);
}

IoResult<void> PosixFileOps::set_mode(int fd, mode_t mode) {
  // Unlike the modes given to create_directory() and create_new(), this one is not narrowed by the
  // umask.
  if (retry_eintr([&] { return ::fchmod(fd, mode); }) != 0) return last_error();
  return {};
}

IoResult<FileStatus> PosixFileOps::folder_status(const std::filesystem::path& path) {
  struct stat st {};
  // Follows links, so a link to a folder is reported as the folder.
  if (::stat(path.c_str(), &st) != 0) return last_error();
  return status_of(st);
}

IoResult<void> PosixFileOps::create_directory(const std::filesystem::path& path, mode_t mode) {
  // The umask applies: 0777 under umask 022 makes a 0755 folder. An existing name fails with
  // EEXIST, which becomes Kind::already_exists.
  if (::mkdir(path.c_str(), mode) != 0) return last_error();
  return {};
}

IoResult<int> PosixFileOps::create_new(const std::filesystem::path& path, mode_t mode) {
  // O_EXCL makes the check and the creation one step: an existing name, even a dangling link,
  // fails with EEXIST and is left untouched.
  const int fd = retry_eintr(
      [&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode); });
  if (fd < 0) return last_error();
  return fd;
}

IoResult<std::size_t> PosixFileOps::write(int fd, std::string_view data) {
  // One write, which may take only part of the data; the caller goes on from the count returned.
  const ssize_t n = retry_eintr([&] { return ::write(fd, data.data(), data.size()); });
  if (n < 0) return last_error();
  return static_cast<std::size_t>(n);
}

IoResult<std::size_t> PosixFileOps::write_at(int fd, std::string_view data, std::uint64_t offset) {
  // Leaves the descriptor's own offset where it was, so it does not disturb write().
  const ssize_t n = retry_eintr([&] { return ::pwrite(fd, data.data(), data.size(), static_cast<off_t>(offset)); });
  if (n < 0) return last_error();
  return static_cast<std::size_t>(n);
}

// Copies at most one step a call, from and to the descriptors' current offsets: of 3 MiB asked, no
// more than 1 MiB is moved. The caller repeats until it has enough or gets 0, the end of the
// source.
IoResult<std::size_t> FileOps::copy_range(int from, int to, std::size_t size) {
  // One buffer a thread, kept and never cleared: a seam whose reads come back short calls this
  // once for every few bytes, and a fresh megabyte each time cost more than the copy.
  constexpr std::size_t kStep = std::size_t{1} << 20;
  thread_local const std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(kStep);
  auto got = read(from, buffer.get(), std::min(size, kStep));
  if (!got) return got;
  std::string_view left(buffer.get(), *got);
  // Short writes are carried on until the whole piece is out, so the count returned holds for both
  // sides. If a write fails, the source offset has already moved past the piece.
  while (!left.empty()) {
    auto put = write(to, left);
    if (!put) return put;
    left.remove_prefix(*put);
  }
  return *got;
}

IoResult<std::size_t> PosixFileOps::copy_range(int from, int to, std::size_t size) {
  // Null offsets make the kernel use and advance both descriptors' own offsets, just as the read
  // and write fallback does, so the two ways can alternate within one copy.
  const ssize_t n = retry_eintr([&] { return ::copy_file_range(from, nullptr, to, nullptr, size, 0); });
  if (n >= 0) return static_cast<std::size_t>(n);
  const int err = errno;
  // These mean that the kernel or the file systems cannot do this copy, for example across two
  // file systems. Nothing was moved, so the fallback starts at the same offsets. Other errors,
  // such as ENOSPC, are reported.
  if (err == EXDEV || err == EINVAL || err == EOPNOTSUPP || err == ENOSYS) return FileOps::copy_range(from, to, size);
  return std::unexpected(IoError::from_errno(err));
}

IoResult<void> PosixFileOps::truncate(int fd, std::uint64_t size) {
  // Also grows a file: the added part reads as zeros.
  if (retry_eintr([&] { return ::ftruncate(fd, static_cast<off_t>(size)); }) != 0) return last_error();
  return {};
}

IoResult<void> PosixFileOps::sync(int fd) {
  // Covers the file, not its name in the folder; a new or renamed entry needs sync_directory() as
  // well.
  if (retry_eintr([&] { return ::fsync(fd); }) != 0) return last_error();
  return {};
}

IoResult<void> PosixFileOps::close(int fd) {
  // The descriptor is gone after close whatever it reports; EINTR is not retried.
  if (::close(fd) != 0 && errno != EINTR) return last_error();
  return {};
}

IoResult<void> PosixFileOps::rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  // An existing file at `to` is replaced in one step, so other processes see either the old file
  // or the new one.
  if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
  return {};
}

IoResult<void> PosixFileOps::rename_no_replace(const std::filesystem::path& from,
                                               const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  // EEXIST leaves here, so a taken name is never retried by the fallback.
  if (errno != EINVAL && errno != ENOSYS) return last_error();
  // File systems without the flag: a hard link fails on an existing name just the same.
  if (::link(from.c_str(), to.c_str()) != 0) return last_error();
  ::unlink(from.c_str());
  return {};
}

IoResult<void> PosixFileOps::remove(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) return last_error();
  return {};
}

IoResult<void> PosixFileOps::remove_folder(const std::filesystem::path& path) {
  std::error_code ec;
  // Looks at the name itself without following a link, which the checks below rely on.
  const auto status = std::filesystem::symlink_status(path, ec);
  // A missing name is an error here, though remove_all would count it as success. It may show in
  // the type alone with `ec` clear, hence the ENOENT.
  if (ec || status.type() == std::filesystem::file_type::not_found)
    return std::unexpected(IoError::from_errno(ec ? ec.value() : ENOENT));
  // Only the link goes; the folder it points to keeps its contents.
  if (status.type() == std::filesystem::file_type::symlink) return remove(path);
  if (status.type() != std::filesystem::file_type::directory) return std::unexpected(IoError::from_errno(ENOTDIR));
  std::filesystem::remove_all(path, ec);
  if (ec) return std::unexpected(IoError::from_errno(ec.value()));
  return {};
}

IoResult<void> PosixFileOps::sync_directory(const std::filesystem::path& path) {
  // Syncing a folder needs a descriptor of it, and read-only is enough.
  const int fd = retry_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) return last_error();
  const int rc = retry_eintr([&] { return ::fsync(fd); });
  // Read before the close can change it; it is used only if the sync failed.
  const int err = errno;
  ::close(fd);
  if (rc != 0) return std::unexpected(IoError::from_errno(err));
  return {};
}

// Waits until no one else holds the lock. The lock lives as long as the returned descriptor stays
// open, so the caller keeps it and closes it to unlock. It is advisory: it holds back only those
// who also call flock.
IoResult<int> PosixFileOps::lock_directory(const std::filesystem::path& path) {
  const int fd = retry_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) return last_error();
  if (retry_eintr([&] { return ::flock(fd, LOCK_EX); }) != 0) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(IoError::from_errno(err));
  }
  return fd;
}

}  // namespace ovist_runtime::files
