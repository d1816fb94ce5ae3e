// The real file seam with one injected fault: the Nth call of one kind fails with EIO.
#pragma once

#include <cerrno>
#include <map>

#include "runtime/files/file_ops.h"

namespace ovist_engine::testing {

namespace files = ovist_runtime::files;

enum class Op { write, sync, close, rename, remove, sync_directory, create_new, create_directory, none };

// Wraps a real PosixFileOps. A method that can fail asks hit() first, and on the chosen call it
// returns fault() with nothing done on disk; close() is the exception. Reading, permission
// changes, directory locks and rename_no_replace pass straight through and are not counted.
class FaultyFileOps final : public files::FileOps {
 public:
  // With the default Op::none no call matches, so the object just counts. The count for nth starts
  // at 1: (Op::write, 2) lets the first write through, fails the second and lets the third
  // through.
  explicit FaultyFileOps(Op op = Op::none, int nth = 1) : op_(op), nth_(nth) {}
  bool fired() const { return fired_; }
  // Includes the call that was made to fail. A kind that was not called yet gives 0.
  int calls(Op op) const {
    auto it = calls_.find(op);
    return it == calls_.end() ? 0 : it->second;
  }

  files::IoResult<std::string> read_file(const std::filesystem::path& p) override { return real_.read_file(p); }
  files::IoResult<void> create_directory(const std::filesystem::path& p, mode_t m) override {
    if (hit(Op::create_directory)) return fault();
    return real_.create_directory(p, m);
  }
  files::IoResult<int> create_new(const std::filesystem::path& p, mode_t m) override {
    if (hit(Op::create_new)) return fault();
    return real_.create_new(p, m);
  }
  files::IoResult<std::size_t> write(int fd, std::string_view d) override {
    if (hit(Op::write)) return fault();
    return real_.write(fd, d);
  }
  files::IoResult<void> sync(int fd) override {
    if (hit(Op::sync)) return fault();
    return real_.sync(fd);
  }
  files::IoResult<void> close(int fd) override {
    // The descriptor is really closed before the fault is reported, so an injected close failure
    // leaks no descriptor into the rest of the test.
    auto closed = real_.close(fd);
    if (hit(Op::close)) return fault();
    return closed;
  }
  files::IoResult<void> rename(const std::filesystem::path& a, const std::filesystem::path& b) override {
    if (hit(Op::rename)) return fault();
    return real_.rename(a, b);
  }
  files::IoResult<void> rename_no_replace(const std::filesystem::path& a, const std::filesystem::path& b) override {
    return real_.rename_no_replace(a, b);
  }
  files::IoResult<void> remove(const std::filesystem::path& p) override {
    if (hit(Op::remove)) return fault();
    return real_.remove(p);
  }
  files::IoResult<void> sync_directory(const std::filesystem::path& p) override {
    if (hit(Op::sync_directory)) return fault();
    return real_.sync_directory(p);
  }
  files::IoResult<mode_t> permissions(const std::filesystem::path& p) override { return real_.permissions(p); }
  files::IoResult<void> set_permissions(const std::filesystem::path& p, mode_t m) override {
    return real_.set_permissions(p, m);
  }
  files::IoResult<int> lock_directory(const std::filesystem::path& p) override { return real_.lock_directory(p); }

 private:
  bool hit(Op op) {
    // Counts before comparing, and counts every kind, so calls() also works for kinds that are not
    // set to fail. Equality with nth_ makes the fault fire once; a retry goes through.
    const int n = ++calls_[op];
    if (op != op_ || n != nth_) return false;
    fired_ = true;
    return true;
  }
  static std::unexpected<files::IoError> fault() { return std::unexpected(files::IoError::from_errno(EIO)); }

  files::PosixFileOps real_;
  Op op_;
  int nth_;
  bool fired_ = false;
  std::map<Op, int> calls_;
};

}  // namespace ovist_engine::testing
