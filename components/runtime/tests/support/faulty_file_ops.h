// The real file operations with one injected fault: the Nth call of one kind fails with EIO
// (an injected close still closes); and, on demand, every call of one kind held as on a disk
// that stalls, until released or a time limit has passed, then carried out. Counts every call
// by kind. Shared by the tests of every component that writes through the seam. Any thread.
#pragma once

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

#include "runtime/files/file_ops.h"

namespace ovist_runtime::files::testing {

enum class Op {
  open_read, status, read, set_mode, folder_status, create_directory, create_new, write, sync, close,
  rename, rename_no_replace, remove, remove_folder, sync_directory, lock_directory, open_existing, write_at,
  truncate, none
};

inline const char* op_name(Op op) {
  static const char* const kNames[] = {"open_read", "status", "read", "set_mode", "folder_status",
                                       "create_directory", "create_new", "write", "sync", "close",
                                       "rename", "rename_no_replace", "remove", "remove_folder",
                                       "sync_directory", "lock_directory", "open_existing", "write_at",
                                       "truncate", "none"};
  return kNames[static_cast<int>(op)];
}

class FaultyFileOps final : public FileOps {
 public:
  explicit FaultyFileOps(Op op = Op::none, int nth = 1) : op_(op), nth_(nth) {}

  bool fired() const {
    std::lock_guard lk(m_);
    return fired_;
  }
  int calls(Op op) const {
    std::lock_guard lk(m_);
    auto it = calls_.find(op);
    return it == calls_.end() ? 0 : it->second;
  }

  // From now on each call of `op` (on `only`, when given) waits until release() or until `limit`
  // has passed, then runs.
  void stall(Op op, std::chrono::milliseconds limit, std::filesystem::path only = {}) {
    std::lock_guard lk(m_);
    stalled_op_ = op;
    stall_limit_ = limit;
    stall_only_ = std::move(only);
  }
  // The calls waiting in a stall now.
  int stalled() const {
    std::lock_guard lk(m_);
    return stalled_;
  }
  // Lets every waiting call run, and stalls no more.
  void release() {
    std::lock_guard lk(m_);
    stalled_op_ = Op::none;
    cv_.notify_all();
  }

  IoResult<int> open_read(const std::filesystem::path& p) override {
    if (hit(Op::open_read)) return fault();
    return real_.open_read(p);
  }
  IoResult<int> open_existing(const std::filesystem::path& p) override {
    if (hit(Op::open_existing)) return fault();
    return real_.open_existing(p);
  }
  IoResult<FileStatus> status(int fd) override {
    if (hit(Op::status)) return fault();
    return real_.status(fd);
  }
  IoResult<std::size_t> read(int fd, char* buffer, std::size_t size) override {
    if (hit(Op::read)) return fault();
    // Short reads, so the reader must loop.
    return real_.read(fd, buffer, std::min<std::size_t>(size, 7));
  }
  IoResult<void> set_mode(int fd, mode_t m) override {
    if (hit(Op::set_mode)) return fault();
    return real_.set_mode(fd, m);
  }
  IoResult<FileStatus> folder_status(const std::filesystem::path& p) override {
    if (hit(Op::folder_status)) return fault();
    return real_.folder_status(p);
  }
  IoResult<void> create_directory(const std::filesystem::path& p, mode_t m) override {
    if (hit(Op::create_directory)) return fault();
    return real_.create_directory(p, m);
  }
  IoResult<int> create_new(const std::filesystem::path& p, mode_t m) override {
    if (hit(Op::create_new)) return fault();
    return real_.create_new(p, m);
  }
  IoResult<std::size_t> write(int fd, std::string_view d) override {
    if (hit(Op::write)) return fault();
    // Short writes, so the writer must loop.
    return real_.write(fd, d.substr(0, 7));
  }
  IoResult<std::size_t> write_at(int fd, std::string_view d, std::uint64_t offset) override {
    if (hit(Op::write_at)) return fault();
    // Short writes, so the writer must loop.
    return real_.write_at(fd, d.substr(0, 7), offset);
  }
  IoResult<void> truncate(int fd, std::uint64_t size) override {
    if (hit(Op::truncate)) return fault();
    return real_.truncate(fd, size);
  }
  IoResult<void> sync(int fd) override {
    if (hit(Op::sync)) return fault();
    return real_.sync(fd);
  }
  IoResult<void> close(int fd) override {
    auto closed = real_.close(fd);
    if (hit(Op::close)) return fault();
    return closed;
  }
  IoResult<void> rename(const std::filesystem::path& a, const std::filesystem::path& b) override {
    if (hit(Op::rename)) return fault();
    return real_.rename(a, b);
  }
  IoResult<void> rename_no_replace(const std::filesystem::path& a,
                                          const std::filesystem::path& b) override {
    if (hit(Op::rename_no_replace)) return fault();
    return real_.rename_no_replace(a, b);
  }
  IoResult<void> remove(const std::filesystem::path& p) override {
    if (hit(Op::remove, &p)) return fault();
    return real_.remove(p);
  }
  IoResult<void> remove_folder(const std::filesystem::path& p) override {
    if (hit(Op::remove_folder, &p)) return fault();
    return real_.remove_folder(p);
  }
  IoResult<void> sync_directory(const std::filesystem::path& p) override {
    if (hit(Op::sync_directory)) return fault();
    return real_.sync_directory(p);
  }
  IoResult<int> lock_directory(const std::filesystem::path& p) override {
    if (hit(Op::lock_directory)) return fault();
    return real_.lock_directory(p);
  }

 private:
  bool hit(Op op, const std::filesystem::path* on = nullptr) {
    std::unique_lock lk(m_);
    const int n = ++calls_[op];
    if (op == stalled_op_ && (stall_only_.empty() || (on && *on == stall_only_))) {
      ++stalled_;
      cv_.wait_for(lk, stall_limit_, [&] { return stalled_op_ != op; });
      --stalled_;
    }
    if (op != op_ || n != nth_) return false;
    fired_ = true;
    return true;
  }
  static std::unexpected<IoError> fault() {
    return std::unexpected(IoError::from_errno(EIO));
  }

  PosixFileOps real_;
  Op op_;
  int nth_;
  mutable std::mutex m_;
  std::condition_variable cv_;
  bool fired_ = false;        // m_
  std::map<Op, int> calls_;  // m_
  Op stalled_op_ = Op::none;                   // m_
  std::chrono::milliseconds stall_limit_{0};  // m_
  std::filesystem::path stall_only_;           // m_
  int stalled_ = 0;                            // m_
};

}  // namespace ovist_runtime::files::testing
