// The one seam through which the recorder writes, renames, syncs and removes the files that
// others read (token, runtime file). Tests put a wrapper in front of the real operations to fail
// the Nth call of a kind and check what is left on disk.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "runtime/files/io_error.h"

namespace ovist_runtime::files {

// Every call is a plain blocking system call on the calling thread; an implementation holds no
// state of its own, so one object may serve several threads.
class FileOps {
 public:
  virtual ~FileOps() = default;

  // The whole file as bytes.
  virtual IoResult<std::string> read_file(const std::filesystem::path& path) = 0;
  // One folder level; an existing entry is `already_exists`, a missing parent `not_found`.
  virtual IoResult<void> create_directory(const std::filesystem::path& path, mode_t mode) = 0;
  // Creates a file that must not exist yet, opened for writing; returns its descriptor.
  virtual IoResult<int> create_new(const std::filesystem::path& path, mode_t mode) = 0;
  // One write call; it may write fewer bytes than given.
  virtual IoResult<std::size_t> write(int fd, std::string_view data) = 0;
  virtual IoResult<void> sync(int fd) = 0;
  virtual IoResult<void> close(int fd) = 0;
  // Replaces `to` when it exists.
  virtual IoResult<void> rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  // Fails with `already_exists` when `to` exists, leaving both names as they were.
  virtual IoResult<void> rename_no_replace(const std::filesystem::path& from,
                                           const std::filesystem::path& to) = 0;
  virtual IoResult<void> remove(const std::filesystem::path& path) = 0;
  // Makes the folder's entries (a rename into it) durable.
  virtual IoResult<void> sync_directory(const std::filesystem::path& path) = 0;
  // The permission bits of the entry.
  virtual IoResult<mode_t> permissions(const std::filesystem::path& path) = 0;
  virtual IoResult<void> set_permissions(const std::filesystem::path& path, mode_t mode) = 0;
  // Takes an exclusive advisory lock on the folder, waiting for it; `close` of the returned
  // descriptor releases it.
  virtual IoResult<int> lock_directory(const std::filesystem::path& path) = 0;
};

// The real operations, over POSIX calls.
class PosixFileOps final : public FileOps {
 public:
  IoResult<std::string> read_file(const std::filesystem::path& path) override;
  IoResult<void> create_directory(const std::filesystem::path& path, mode_t mode) override;
  IoResult<int> create_new(const std::filesystem::path& path, mode_t mode) override;
  IoResult<std::size_t> write(int fd, std::string_view data) override;
  IoResult<void> sync(int fd) override;
  IoResult<void> close(int fd) override;
  IoResult<void> rename(const std::filesystem::path& from, const std::filesystem::path& to) override;
  IoResult<void> rename_no_replace(const std::filesystem::path& from,
                                   const std::filesystem::path& to) override;
  IoResult<void> remove(const std::filesystem::path& path) override;
  IoResult<void> sync_directory(const std::filesystem::path& path) override;
  IoResult<mode_t> permissions(const std::filesystem::path& path) override;
  IoResult<void> set_permissions(const std::filesystem::path& path, mode_t mode) override;
  IoResult<int> lock_directory(const std::filesystem::path& path) override;
};

}  // namespace ovist_runtime::files
