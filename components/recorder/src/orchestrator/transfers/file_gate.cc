// The shuttable file seam of a local transfer task.
#include "orchestrator/transfers/file_gate.h"

#include <cerrno>

#include "runtime/time.h"

namespace ovist_recorder::orchestrator::transfers {

namespace files = ovist_runtime::files;
using Path = std::filesystem::path;

FileGate::FileGate(std::shared_ptr<files::FileOps> inner) : inner_(std::move(inner)) {}

// The flag changes under the mutex that `pass` holds while it checks and counts, so a call is
// either counted before the shut or refused after it. Nothing sets it back: a shut gate stays
// shut.
void FileGate::shut() {
  std::lock_guard lk(m_);
  shut_ = true;
}

// Shutting comes first, so that afterwards only a `close` can still raise the count and the wait
// is not prolonged by new work.
ovist_runtime::Task<bool> FileGate::shut_and_wait(std::chrono::milliseconds limit) {
  shut();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (under_way() > 0) {
    // Looked at only while something still runs: an idle gate gives true even with a `limit` of 0.
    if (std::chrono::steady_clock::now() > deadline) co_return false;
    co_await ovist_runtime::time::sleep(std::chrono::milliseconds(1));
  }
  co_return true;
}

int FileGate::under_way() const {
  std::lock_guard lk(m_);
  return under_way_;
}

// Check and count share one lock; were they apart, a shut between them could see a count of 0
// while a call was about to start.
template <class F>
auto FileGate::pass(F call) -> decltype(call()) {
  {
    std::lock_guard lk(m_);
    if (shut_) return std::unexpected(files::IoError::from_errno(ECANCELED));
    ++under_way_;
  }
  // Runs without the mutex, so calls on several threads overlap and `shut` need not wait for a
  // slow read or sync.
  auto result = call();
  std::lock_guard lk(m_);
  --under_way_;
  return result;
}

files::IoResult<int> FileGate::open_read(const Path& p) {
  return pass([&] { return inner_->open_read(p); });
}
files::IoResult<int> FileGate::open_existing(const Path& p) {
  return pass([&] { return inner_->open_existing(p); });
}
files::IoResult<files::FileStatus> FileGate::status(int fd) {
  return pass([&] { return inner_->status(fd); });
}
files::IoResult<std::size_t> FileGate::read(int fd, char* buffer, std::size_t size) {
  return pass([&] { return inner_->read(fd, buffer, size); });
}
files::IoResult<void> FileGate::set_mode(int fd, mode_t mode) {
  return pass([&] { return inner_->set_mode(fd, mode); });
}
files::IoResult<files::FileStatus> FileGate::folder_status(const Path& p) {
  return pass([&] { return inner_->folder_status(p); });
}
files::IoResult<void> FileGate::create_directory(const Path& p, mode_t mode) {
  return pass([&] { return inner_->create_directory(p, mode); });
}
files::IoResult<int> FileGate::create_new(const Path& p, mode_t mode) {
  return pass([&] { return inner_->create_new(p, mode); });
}
files::IoResult<std::size_t> FileGate::write(int fd, std::string_view data) {
  return pass([&] { return inner_->write(fd, data); });
}
// A shut does not interrupt a range being copied; it refuses the next one, so a copy made of many
// ranges ends between two of them.
files::IoResult<std::size_t> FileGate::copy_range(int from, int to, std::size_t size) {
  return pass([&] { return inner_->copy_range(from, to, size); });
}
files::IoResult<std::size_t> FileGate::write_at(int fd, std::string_view data, std::uint64_t offset) {
  return pass([&] { return inner_->write_at(fd, data, offset); });
}
files::IoResult<void> FileGate::truncate(int fd, std::uint64_t size) {
  return pass([&] { return inner_->truncate(fd, size); });
}
files::IoResult<void> FileGate::sync(int fd) {
  return pass([&] { return inner_->sync(fd); });
}
files::IoResult<void> FileGate::close(int fd) {
  {
    // `shut_` is deliberately not looked at, but the call is counted like the others, so
    // `shut_and_wait` also waits for a descriptor being closed.
    std::lock_guard lk(m_);
    ++under_way_;
  }
  auto closed = inner_->close(fd);
  std::lock_guard lk(m_);
  --under_way_;
  return closed;
}
files::IoResult<void> FileGate::rename(const Path& from, const Path& to) {
  return pass([&] { return inner_->rename(from, to); });
}
files::IoResult<void> FileGate::rename_no_replace(const Path& from, const Path& to) {
  return pass([&] { return inner_->rename_no_replace(from, to); });
}
// Refused like the rest once shut, so a clean-up that follows the shut has to remove files through
// another seam than this gate.
files::IoResult<void> FileGate::remove(const Path& p) {
  return pass([&] { return inner_->remove(p); });
}

files::IoResult<void> FileGate::remove_folder(const Path& p) {
  return pass([&] { return inner_->remove_folder(p); });
}
files::IoResult<void> FileGate::sync_directory(const Path& p) {
  return pass([&] { return inner_->sync_directory(p); });
}
files::IoResult<int> FileGate::lock_directory(const Path& p) {
  return pass([&] { return inner_->lock_directory(p); });
}

}  // namespace ovist_recorder::orchestrator::transfers
