// Stand-ins of the volume code's seams for tests: drive figures chosen per folder (or by a
// function), a mount table that lists what the test says (both called on the blocking pool, so
// they lock), and the real file operations moved below a folder that stands in for "/" or watched.
#pragma once

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "recorder/volumes/disk_space.h"
#include "runtime/files/file_ops.h"
#include "recorder/volumes/mounts.h"

namespace ovist_recorder::testing {

// Every folder reads `fallback` unless a figure was set for the folder (or a folder above it);
// a folder marked unreadable fails with EIO. With a function, the function answers instead.
class FakeDiskSpace final : public volumes::DiskSpace {
 public:
  using Answer = std::function<ovist_runtime::files::IoResult<volumes::DriveSpace>(const std::filesystem::path&)>;
  explicit FakeDiskSpace(volumes::DriveSpace fallback = {1ull << 40, 1ull << 41}) : fallback_(fallback) {}
  explicit FakeDiskSpace(Answer answer) : answer_(std::move(answer)) {}

  void set(const std::filesystem::path& folder, volumes::DriveSpace space) {
    std::lock_guard lk(m_);
    figures_[folder.lexically_normal().string()] = space;
  }
  void set_free(const std::filesystem::path& folder, std::uint64_t free) { set(folder, {free, free + (1ull << 30)}); }
  void unreadable(const std::filesystem::path& folder) {
    std::lock_guard lk(m_);
    broken_.push_back(folder.lexically_normal().string());
  }
  int calls() const {
    std::lock_guard lk(m_);
    return calls_;
  }

  ovist_runtime::files::IoResult<volumes::DriveSpace> space(const std::filesystem::path& folder) override {
    std::unique_lock lk(m_);
    ++calls_;
    if (answer_) {
      auto answer = answer_;
      lk.unlock();
      return answer(folder);
    }
    // The longest listed folder that holds `folder`.
    std::string at = folder.lexically_normal().string();
    for (const auto& b : broken_)
      if (at.starts_with(b)) return std::unexpected(ovist_runtime::files::IoError::from_errno(EIO));
    std::size_t best = 0;
    volumes::DriveSpace found = fallback_;
    for (const auto& [root, space] : figures_)
      if (at.starts_with(root) && root.size() >= best) {
        best = root.size();
        found = space;
      }
    return found;
  }

 private:
  mutable std::mutex m_;
  volumes::DriveSpace fallback_;
  Answer answer_;
  std::map<std::string, volumes::DriveSpace> figures_;
  std::vector<std::string> broken_;
  int calls_ = 0;
};

class FakeMounts final : public volumes::MountTable {
 public:
  explicit FakeMounts(std::vector<std::string> points = {}) : points_(std::move(points)) {}
  void set(std::vector<std::string> points) {
    std::lock_guard lk(m_);
    points_ = std::move(points);
  }
  std::vector<std::string> mount_points() override {
    std::lock_guard lk(m_);
    return points_;
  }

 private:
  std::mutex m_;
  std::vector<std::string> points_;
};

// The real operations with every absolute path taken below `root`.
class RootedOps final : public ovist_runtime::files::FileOps {
  using Path = std::filesystem::path;
  using Status = ovist_runtime::files::FileStatus;
  template <class T>
  using R = ovist_runtime::files::IoResult<T>;

 public:
  explicit RootedOps(Path root) : root_(std::move(root)) {}
  Path at(const Path& p) const { return root_ / p.relative_path(); }

  R<int> open_read(const Path& p) override { return real_.open_read(at(p)); }
  R<int> open_existing(const Path& p) override { return real_.open_existing(at(p)); }
  R<Status> status(int fd) override { return real_.status(fd); }
  R<std::size_t> read(int fd, char* b, std::size_t n) override { return real_.read(fd, b, n); }
  R<void> set_mode(int fd, mode_t m) override { return real_.set_mode(fd, m); }
  R<Status> folder_status(const Path& p) override { return real_.folder_status(at(p)); }
  R<void> create_directory(const Path& p, mode_t m) override { return real_.create_directory(at(p), m); }
  R<int> create_new(const Path& p, mode_t m) override { return real_.create_new(at(p), m); }
  R<std::size_t> write(int fd, std::string_view d) override { return real_.write(fd, d); }
  R<std::size_t> write_at(int fd, std::string_view d, std::uint64_t at) override { return real_.write_at(fd, d, at); }
  R<void> truncate(int fd, std::uint64_t size) override { return real_.truncate(fd, size); }
  R<void> sync(int fd) override { return real_.sync(fd); }
  R<void> close(int fd) override { return real_.close(fd); }
  R<void> rename(const Path& a, const Path& b) override { return real_.rename(at(a), at(b)); }
  R<void> rename_no_replace(const Path& a, const Path& b) override { return real_.rename_no_replace(at(a), at(b)); }
  R<void> remove(const Path& p) override { return real_.remove(at(p)); }
  R<void> remove_folder(const Path& p) override { return real_.remove_folder(at(p)); }
  R<void> sync_directory(const Path& p) override { return real_.sync_directory(at(p)); }
  R<int> lock_directory(const Path& p) override { return real_.lock_directory(at(p)); }

 private:
  Path root_;
  ovist_runtime::files::PosixFileOps real_;
};

// The real operations, each one passed on; the seams below override what they watch.
class ForwardingOps : public ovist_runtime::files::FileOps {
 protected:
  using Path = std::filesystem::path;
  using Status = ovist_runtime::files::FileStatus;
  template <class T>
  using R = ovist_runtime::files::IoResult<T>;

 public:
  R<int> open_read(const Path& p) override { return real_.open_read(p); }
  R<int> open_existing(const Path& p) override { return real_.open_existing(p); }
  R<Status> status(int fd) override { return real_.status(fd); }
  R<std::size_t> read(int fd, char* b, std::size_t n) override { return real_.read(fd, b, n); }
  R<void> set_mode(int fd, mode_t m) override { return real_.set_mode(fd, m); }
  R<Status> folder_status(const Path& p) override { return real_.folder_status(p); }
  R<void> create_directory(const Path& p, mode_t m) override { return real_.create_directory(p, m); }
  R<int> create_new(const Path& p, mode_t m) override { return real_.create_new(p, m); }
  R<std::size_t> write(int fd, std::string_view d) override { return real_.write(fd, d); }
  R<std::size_t> write_at(int fd, std::string_view d, std::uint64_t at) override { return real_.write_at(fd, d, at); }
  R<void> truncate(int fd, std::uint64_t size) override { return real_.truncate(fd, size); }
  R<void> sync(int fd) override { return real_.sync(fd); }
  R<void> close(int fd) override { return real_.close(fd); }
  R<void> rename(const Path& a, const Path& b) override { return real_.rename(a, b); }
  R<void> rename_no_replace(const Path& a, const Path& b) override { return real_.rename_no_replace(a, b); }
  R<void> remove(const Path& p) override { return real_.remove(p); }
  R<void> remove_folder(const Path& p) override { return real_.remove_folder(p); }
  R<void> sync_directory(const Path& p) override { return real_.sync_directory(p); }
  R<int> lock_directory(const Path& p) override { return real_.lock_directory(p); }

 protected:
  ovist_runtime::files::PosixFileOps real_;
};

// The real operations that run `on_closed` with the file's path once a file they created is
// written and closed (a source can change while it is copied), and note every rename.
class WatchedOps final : public ForwardingOps {
 public:
  std::function<void(const Path&)> on_closed;
  // Both kinds of rename, in order.
  std::vector<std::pair<Path, Path>> renames() const {
    std::lock_guard lk(m_);
    return renames_;
  }

  R<int> create_new(const Path& p, mode_t m) override {
    auto fd = real_.create_new(p, m);
    if (fd) {
      std::lock_guard lk(m_);
      created_[*fd] = p;
    }
    return fd;
  }
  R<void> close(int fd) override {
    std::optional<Path> file;
    {
      std::lock_guard lk(m_);
      if (auto it = created_.find(fd); it != created_.end()) file = it->second;
      created_.erase(fd);
    }
    auto r = real_.close(fd);
    if (on_closed && file) on_closed(*file);
    return r;
  }
  R<void> rename(const Path& a, const Path& b) override {
    {
      std::lock_guard lk(m_);
      renames_.emplace_back(a, b);
    }
    return real_.rename(a, b);
  }
  R<void> rename_no_replace(const Path& a, const Path& b) override {
    {
      std::lock_guard lk(m_);
      renames_.emplace_back(a, b);
    }
    return real_.rename_no_replace(a, b);
  }

 private:
  mutable std::mutex m_;
  std::vector<std::pair<Path, Path>> renames_;
  std::map<int, Path> created_;
};

// The real operations, with a rename onto one chosen path held until the test releases it; the
// test sees when it is held.
class HoldingOps final : public ForwardingOps {
 public:
  void hold_rename_to(Path to) {
    std::lock_guard lk(m_);
    hold_ = std::move(to);
  }
  bool holding() const {
    std::lock_guard lk(m_);
    return holding_;
  }
  void release() {
    std::lock_guard lk(m_);
    hold_.reset();
    cv_.notify_all();
  }

  R<void> rename(const Path& a, const Path& b) override {
    std::unique_lock lk(m_);
    if (hold_ && *hold_ == b) {
      holding_ = true;
      cv_.wait(lk, [&] { return !hold_; });
      holding_ = false;
    }
    lk.unlock();
    return real_.rename(a, b);
  }

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::optional<Path> hold_;  // m_
  bool holding_ = false;      // m_
};

// The real operations, with the removal of one chosen path held until the test releases it or
// `limit` has passed, as on a disk that stalls; the test sees when it is held and on which
// thread the removal runs.
class HeldRemoveOps final : public ForwardingOps {
 public:
  explicit HeldRemoveOps(std::chrono::milliseconds limit = std::chrono::seconds(5)) : limit_(limit) {}
  void hold_remove_of(Path path) {
    std::lock_guard lk(m_);
    hold_ = std::move(path);
  }
  bool holding() const {
    std::lock_guard lk(m_);
    return holding_;
  }
  // The thread the held removal ran on; none before it came.
  std::optional<std::thread::id> held_on() const {
    std::lock_guard lk(m_);
    return held_on_;
  }
  void release() {
    std::lock_guard lk(m_);
    hold_.reset();
    cv_.notify_all();
  }

  R<void> remove(const Path& p) override {
    std::unique_lock lk(m_);
    if (hold_ && *hold_ == p) {
      holding_ = true;
      held_on_ = std::this_thread::get_id();
      cv_.wait_for(lk, limit_, [&] { return !hold_; });
      hold_.reset();
      holding_ = false;
    }
    lk.unlock();
    return real_.remove(p);
  }

 private:
  std::chrono::milliseconds limit_;
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::optional<Path> hold_;                // m_
  bool holding_ = false;                    // m_
  std::optional<std::thread::id> held_on_;  // m_
};

// The real operations, except that once the volume at `root` hangs, every call on a path below
// it blocks until the test releases it, as on a network mount whose server went away. It hangs
// when the test says so, or at the first removal below it; the test sees how many calls wait.
class HangingVolumeOps final : public ForwardingOps {
 public:
  explicit HangingVolumeOps(Path root) : root_(std::move(root)) {}
  void hang_at_first_removal() {
    std::lock_guard lk(m_);
    at_removal_ = true;
  }
  void release() {
    std::lock_guard lk(m_);
    hung_ = false;
    released_ = true;
    cv_.notify_all();
  }
  int waiting() const {
    std::lock_guard lk(m_);
    return waiting_;
  }
  // Blocks while the volume hangs when `p` lies below it; for a disk-space fake too.
  void on(const Path& p, bool removal = false) {
    const auto rel = p.lexically_normal().lexically_relative(root_.lexically_normal());
    if (rel.empty() || *rel.begin() == "..") return;
    std::unique_lock lk(m_);
    if (removal && at_removal_ && !released_) hung_ = true;
    if (!hung_) return;
    ++waiting_;
    cv_.wait(lk, [&] { return !hung_; });
    --waiting_;
  }

  R<int> open_read(const Path& p) override { return on(p), real_.open_read(p); }
  R<Status> folder_status(const Path& p) override { return on(p), real_.folder_status(p); }
  R<void> create_directory(const Path& p, mode_t m) override { return on(p), real_.create_directory(p, m); }
  R<int> create_new(const Path& p, mode_t m) override { return on(p), real_.create_new(p, m); }
  R<void> rename(const Path& a, const Path& b) override { return on(a), on(b), real_.rename(a, b); }
  R<void> rename_no_replace(const Path& a, const Path& b) override {
    return on(a), on(b), real_.rename_no_replace(a, b);
  }
  R<void> remove(const Path& p) override { return on(p, true), real_.remove(p); }
  R<void> remove_folder(const Path& p) override { return on(p, true), real_.remove_folder(p); }
  R<void> sync_directory(const Path& p) override { return on(p), real_.sync_directory(p); }
  R<int> lock_directory(const Path& p) override { return on(p), real_.lock_directory(p); }

 private:
  Path root_;
  mutable std::mutex m_;
  std::condition_variable cv_;
  bool at_removal_ = false;  // m_
  bool hung_ = false;        // m_
  bool released_ = false;    // m_
  int waiting_ = 0;          // m_
};

}  // namespace ovist_recorder::testing
