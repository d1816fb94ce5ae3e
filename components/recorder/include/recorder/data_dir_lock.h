// One recorder per data directory: an exclusive, non-blocking flock on `recorder.lock` (0600,
// holding the holder's pid), kept for the life of the process. Taken right after the data
// directory is created, before the token, the library or any repair touches it.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace ovist_recorder {

struct DataDirLockError {
  enum class Kind { in_use, io };
  Kind kind = Kind::io;
  std::filesystem::path data_dir;
  std::string detail;  // the system's text for io

  // "the data directory {} is in use by another recorder" or "cannot lock the data directory {}: {}".
  std::string message() const;
};

// Move-only; the lock goes with the descriptor when dropped (or when the process dies).
class DataDirLock {
 public:
  static std::expected<DataDirLock, DataDirLockError> acquire(const std::filesystem::path& data_dir);

  DataDirLock(DataDirLock&& o) noexcept : dir_(std::move(o.dir_)), fd_(o.fd_) { o.fd_ = -1; }
  DataDirLock& operator=(DataDirLock&&) = delete;
  DataDirLock(const DataDirLock&) = delete;
  ~DataDirLock();

  const std::filesystem::path& data_dir() const { return dir_; }

 private:
  DataDirLock(std::filesystem::path dir, int fd) : dir_(std::move(dir)), fd_(fd) {}
  std::filesystem::path dir_;
  int fd_;
};

}  // namespace ovist_recorder
