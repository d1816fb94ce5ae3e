// The one seam through which the recorder reads, writes, renames, syncs and removes the files
// that others read (token, runtime file) and its footage folders. Tests put a wrapper in front of the real operations to fail
// the Nth call of a kind and check what is left on disk.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "runtime/files/io_error.h"

namespace ovist_runtime::files {

// What fstat or stat says of an entry.
struct FileStatus {
  enum class Type { regular, directory, other };
  Type type = Type::other;
  uid_t owner = 0;
  // The permission bits.
  mode_t mode = 0;
  std::uint64_t size = 0;
  // The last change of the content, in nanoseconds since the epoch.
  std::int64_t modified_ns = 0;
  gid_t group = 0;
};

// Every call is a plain blocking system call on the calling thread; an implementation holds no
// state of its own, so one object may serve several threads.
class FileOps {
 public:
  virtual ~FileOps() = default;

  // Opens an existing entry for reading without following a symbolic link in its last component
  // (one there is "{path} is not a regular file") and without waiting for a writer of a FIFO.
  virtual IoResult<int> open_read(const std::filesystem::path& path) = 0;
  // Opens an existing regular file for reading and writing, without following a symbolic link in
  // its last component (one there, or any entry but a regular file, is "{path} is not a regular
  // file").
  virtual IoResult<int> open_existing(const std::filesystem::path& path) = 0;
  virtual IoResult<FileStatus> status(int fd) = 0;
  // One read call into `buffer`; 0 at the end of the file.
  virtual IoResult<std::size_t> read(int fd, char* buffer, std::size_t size) = 0;
  // Sets the permission bits of the open file.
  virtual IoResult<void> set_mode(int fd, mode_t mode) = 0;
  // The status of a folder (or whatever is at the path), following links.
  virtual IoResult<FileStatus> folder_status(const std::filesystem::path& path) = 0;
  // One folder level; an existing entry is `already_exists`, a missing parent `not_found`.
  virtual IoResult<void> create_directory(const std::filesystem::path& path, mode_t mode) = 0;
  // Creates a file that must not exist yet, opened for writing; returns its descriptor.
  virtual IoResult<int> create_new(const std::filesystem::path& path, mode_t mode) = 0;
  // One write call; it may write fewer bytes than given.
  virtual IoResult<std::size_t> write(int fd, std::string_view data) = 0;
  // One write call at `offset`, the descriptor's position left as it was; it may write fewer
  // bytes than given.
  virtual IoResult<std::size_t> write_at(int fd, std::string_view data, std::uint64_t offset) = 0;
  // Copies up to `size` bytes from the read position of `from` to the write position of `to`,
  // moving both on; the bytes copied, 0 at the end of `from`. What it copies is written to `to`
  // as `write` would, no more durable until `sync`. By default one `read` of at most 1 MiB and
  // the `write`s that put all of it, through this seam's own calls, so a wrapper that overrides
  // neither still sees every byte written; the real operations copy inside the kernel.
  virtual IoResult<std::size_t> copy_range(int from, int to, std::size_t size);
  // Cuts the open file to `size` bytes, or lengthens it with zeros.
  virtual IoResult<void> truncate(int fd, std::uint64_t size) = 0;
  virtual IoResult<void> sync(int fd) = 0;
  virtual IoResult<void> close(int fd) = 0;
  // Replaces `to` when it exists.
  virtual IoResult<void> rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  // Fails with `already_exists` when `to` exists, leaving both names as they were.
  virtual IoResult<void> rename_no_replace(const std::filesystem::path& from,
                                           const std::filesystem::path& to) = 0;
  virtual IoResult<void> remove(const std::filesystem::path& path) = 0;
  // Removes a folder with everything in it: links inside it go as links, what they point to is
  // not touched, and a link standing in place of the folder goes itself. A missing path is
  // `not_found`; a path that is neither a folder nor a link fails with ENOTDIR and stays.
  virtual IoResult<void> remove_folder(const std::filesystem::path& path) = 0;
  // Makes the folder's entries (a rename into it) durable.
  virtual IoResult<void> sync_directory(const std::filesystem::path& path) = 0;
  // Takes an exclusive advisory lock on the folder, waiting for it; `close` of the returned
  // descriptor releases it.
  virtual IoResult<int> lock_directory(const std::filesystem::path& path) = 0;
};

// The real operations, over POSIX calls.
class PosixFileOps final : public FileOps {
 public:
  IoResult<int> open_read(const std::filesystem::path& path) override;
  IoResult<int> open_existing(const std::filesystem::path& path) override;
  IoResult<FileStatus> status(int fd) override;
  IoResult<std::size_t> read(int fd, char* buffer, std::size_t size) override;
  IoResult<void> set_mode(int fd, mode_t mode) override;
  IoResult<FileStatus> folder_status(const std::filesystem::path& path) override;
  IoResult<void> create_directory(const std::filesystem::path& path, mode_t mode) override;
  IoResult<int> create_new(const std::filesystem::path& path, mode_t mode) override;
  IoResult<std::size_t> write(int fd, std::string_view data) override;
  IoResult<std::size_t> write_at(int fd, std::string_view data, std::uint64_t offset) override;
  // copy_file_range(2); where the two files' systems cannot (EXDEV, EINVAL, EOPNOTSUPP, ENOSYS),
  // the default's read and write.
  IoResult<std::size_t> copy_range(int from, int to, std::size_t size) override;
  IoResult<void> truncate(int fd, std::uint64_t size) override;
  IoResult<void> sync(int fd) override;
  IoResult<void> close(int fd) override;
  IoResult<void> rename(const std::filesystem::path& from, const std::filesystem::path& to) override;
  IoResult<void> rename_no_replace(const std::filesystem::path& from,
                                   const std::filesystem::path& to) override;
  IoResult<void> remove(const std::filesystem::path& path) override;
  IoResult<void> remove_folder(const std::filesystem::path& path) override;
  IoResult<void> sync_directory(const std::filesystem::path& path) override;
  IoResult<int> lock_directory(const std::filesystem::path& path) override;
};

}  // namespace ovist_runtime::files
