// The file seam of one local transfer task, in front of the orchestrator's: cancelling the
// transfer shuts it, so that a call the aborted task still had queued on the blocking pool
// fails instead of making again what the clean-up is about to remove, and the clean-up waits
// until the calls already under way have returned. Closing a descriptor always passes, so an
// aborted copy leaks none. Any thread.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>

#include "runtime/files/file_ops.h"
#include "runtime/task.h"

namespace ovist_recorder::orchestrator::transfers {

class FileGate final : public ovist_runtime::files::FileOps {
 public:
  explicit FileGate(std::shared_ptr<ovist_runtime::files::FileOps> inner);

  // From now on every call but `close` fails with ECANCELED before it reaches the files.
  void shut();
  // Shuts the gate, then waits for the calls that had passed it to return, at most `limit`;
  // false when some still ran then.
  ovist_runtime::Task<bool> shut_and_wait(std::chrono::milliseconds limit);

  ovist_runtime::files::IoResult<int> open_read(const std::filesystem::path& path) override;
  ovist_runtime::files::IoResult<int> open_existing(const std::filesystem::path& path) override;
  ovist_runtime::files::IoResult<ovist_runtime::files::FileStatus> status(int fd) override;
  ovist_runtime::files::IoResult<std::size_t> read(int fd, char* buffer, std::size_t size) override;
  ovist_runtime::files::IoResult<void> set_mode(int fd, mode_t mode) override;
  ovist_runtime::files::IoResult<ovist_runtime::files::FileStatus> folder_status(const std::filesystem::path& path) override;
  ovist_runtime::files::IoResult<void> create_directory(const std::filesystem::path& path, mode_t mode) override;
  ovist_runtime::files::IoResult<int> create_new(const std::filesystem::path& path, mode_t mode) override;
  ovist_runtime::files::IoResult<std::size_t> write(int fd, std::string_view data) override;
  ovist_runtime::files::IoResult<std::size_t> copy_range(int from, int to, std::size_t size) override;
  ovist_runtime::files::IoResult<std::size_t> write_at(int fd, std::string_view data, std::uint64_t offset) override;
  ovist_runtime::files::IoResult<void> truncate(int fd, std::uint64_t size) override;
  ovist_runtime::files::IoResult<void> sync(int fd) override;
  ovist_runtime::files::IoResult<void> close(int fd) override;
  ovist_runtime::files::IoResult<void> rename(const std::filesystem::path& from, const std::filesystem::path& to) override;
  ovist_runtime::files::IoResult<void> rename_no_replace(const std::filesystem::path& from,
                                                         const std::filesystem::path& to) override;
  ovist_runtime::files::IoResult<void> remove(const std::filesystem::path& path) override;
  ovist_runtime::files::IoResult<void> remove_folder(const std::filesystem::path& path) override;
  ovist_runtime::files::IoResult<void> sync_directory(const std::filesystem::path& path) override;
  ovist_runtime::files::IoResult<int> lock_directory(const std::filesystem::path& path) override;

 private:
  // Runs `call` unless the gate is shut, counted while it runs.
  template <class F>
  auto pass(F call) -> decltype(call());

  // The calls that passed the gate and have not returned yet.
  int under_way() const;

  std::shared_ptr<ovist_runtime::files::FileOps> inner_;
  mutable std::mutex m_;
  bool shut_ = false;   // m_
  int under_way_ = 0;   // m_
};

}  // namespace ovist_recorder::orchestrator::transfers
