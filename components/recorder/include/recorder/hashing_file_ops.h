// A file seam that takes the SHA-256 of each file it creates while the file is being written: a
// thread of the file's own reads back what has been written so far and feeds the digest, so the
// digest is ready when the writer closes the file, instead of costing a second pass over the
// whole file afterwards. The media job runner wraps a job's file seam in one for the engine's
// cuts and hands the cut's digest back with the clip, so the clip job task need not hash the
// finished file. Any thread; each file it creates is written by one thread.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "runtime/files/file_ops.h"

namespace ovist_recorder::checksum {

namespace files = ovist_runtime::files;

class HashingFileOps final : public files::FileOps {
 public:
  // Over `inner`; none is the plain POSIX calls.
  explicit HashingFileOps(std::shared_ptr<files::FileOps> inner = nullptr);
  HashingFileOps(const HashingFileOps&) = delete;
  HashingFileOps& operator=(const HashingFileOps&) = delete;
  // Waits for the digests of files still open.
  ~HashingFileOps() override;

  // The SHA-256 (64 lower-case hexadecimal characters) of the file now named `path`: one created
  // here, written, closed and perhaps renamed to `path` through this seam. None for any other
  // file, and when reading it back or the digest failed.
  std::optional<std::string> digest_of(const std::filesystem::path& path) const;
  // As digest_of, and forgets it: whoever takes a file's digest takes it once.
  std::optional<std::string> take_digest_of(const std::filesystem::path& path);

  files::IoResult<int> open_read(const std::filesystem::path& path) override;
  files::IoResult<int> open_existing(const std::filesystem::path& path) override;
  files::IoResult<files::FileStatus> status(int fd) override;
  files::IoResult<std::size_t> read(int fd, char* buffer, std::size_t size) override;
  files::IoResult<void> set_mode(int fd, mode_t mode) override;
  files::IoResult<files::FileStatus> folder_status(const std::filesystem::path& path) override;
  files::IoResult<void> create_directory(const std::filesystem::path& path, mode_t mode) override;
  files::IoResult<int> create_new(const std::filesystem::path& path, mode_t mode) override;
  files::IoResult<std::size_t> write(int fd, std::string_view data) override;
  // Counted as written: the reader hashes what the file then holds.
  files::IoResult<std::size_t> copy_range(int from, int to, std::size_t size) override;
  // A write at a position or a cut of a file created here leaves it without a digest: the
  // reader follows the writer only from the front.
  files::IoResult<std::size_t> write_at(int fd, std::string_view data, std::uint64_t offset) override;
  files::IoResult<void> truncate(int fd, std::uint64_t size) override;
  files::IoResult<void> sync(int fd) override;
  files::IoResult<void> close(int fd) override;
  files::IoResult<void> rename(const std::filesystem::path& from, const std::filesystem::path& to) override;
  files::IoResult<void> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) override;
  files::IoResult<void> remove(const std::filesystem::path& path) override;
  files::IoResult<void> remove_folder(const std::filesystem::path& path) override;
  files::IoResult<void> sync_directory(const std::filesystem::path& path) override;
  files::IoResult<int> lock_directory(const std::filesystem::path& path) override;

 private:
  struct Writing;
  // Ends the file's reader and keeps its digest under `path`; m_ not held.
  void finish(std::unique_ptr<Writing> writing);
  void moved(const std::filesystem::path& from, const std::filesystem::path& to);
  // Tells the reader of `fd`, when created here, that `n` more bytes are written; returns `n`.
  files::IoResult<std::size_t> wrote(int fd, files::IoResult<std::size_t> n);
  // The file of descriptor `fd`, when created here, gets no digest.
  void spoil(int fd);

  std::shared_ptr<files::FileOps> inner_;
  mutable std::mutex m_;
  std::map<int, std::unique_ptr<Writing>> open_;                       // by write descriptor; m_
  std::map<std::filesystem::path, std::optional<std::string>> closed_;  // m_
};

}  // namespace ovist_recorder::checksum
