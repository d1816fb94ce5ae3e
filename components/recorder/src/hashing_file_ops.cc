// Hashing files while they are written: each created file gets a reader thread that follows the
// writer through a descriptor of its own, so the digest costs no time after the last write.
#include "recorder/hashing_file_ops.h"

#include <algorithm>
#include <condition_variable>
#include <iterator>
#include <system_error>
#include <thread>
#include <vector>

#include "recorder/checksum.h"

namespace ovist_recorder::checksum {

using files::FileStatus;
using files::IoResult;

// One file being written, shared by the calls that write it and its reader thread. The mutex here
// guards the progress fields; path is changed and read under the owner's m_ instead. The digest
// needs no lock because it is read only after the thread has been joined.
struct HashingFileOps::Writing {
  std::filesystem::path path;
  // A read-only descriptor of the same file; -1 when none could be opened.
  int reader = -1;
  std::mutex m;
  std::condition_variable more;
  std::uint64_t written = 0;  // m
  bool closing = false;       // m
  // Written other than from the front: whatever the reader makes of it is no digest of the file.
  bool spoiled = false;  // m
  // Set by the thread before it ends.
  std::optional<std::string> digest;
  std::thread thread;

  // Reads what the writer has written, never past it, until the writer closes the file.
  void run(files::FileOps& ops) {
    auto sha = Sha256::start();
    bool ok = sha.has_value();
    std::vector<char> buf(kReadChunk);
    std::uint64_t done = 0;
    for (;;) {
      std::uint64_t target = 0;
      bool last = false;
      {
        std::unique_lock lk(m);
        // Closing has to wake the wait as well, or a file that never got a byte would keep the
        // thread waiting. Such a file ends with the digest of empty input.
        more.wait(lk, [&] { return written > done || closing; });
        // Both values are taken under one lock, so when closing is seen, target is the final
        // length and one more pass finishes the file.
        target = written;
        last = closing;
      }
      while (ok && done < target) {
        // With 100 bytes written and 60 hashed, at most 40 are asked for, even if the buffer is
        // larger.
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), target - done));
        auto n = ops.read(reader, buf.data(), want);
        // Reading nothing before the target means the file holds less than was counted. That ends
        // the hashing like a read error does, and the digest stays unset.
        ok = n && *n > 0 && sha->update(buf.data(), *n).has_value();
        if (ok) done += *n;
      }
      if (!ok || last) break;
    }
    if (!ok) return;
    auto hex = sha->finish_hex();
    if (hex) digest = std::move(*hex);
  }
};

// Without an inner implementation the calls go to the POSIX one.
HashingFileOps::HashingFileOps(std::shared_ptr<files::FileOps> inner)
    : inner_(inner ? std::move(inner) : std::make_shared<files::PosixFileOps>()) {}

// Files still open are finished here, since destroying a joinable std::thread ends the program.
// Only the reader descriptors are closed; the writers' own descriptors are left to their owners.
HashingFileOps::~HashingFileOps() {
  std::map<int, std::unique_ptr<Writing>> left;
  {
    std::lock_guard lk(m_);
    // Swapped out under the lock and finished outside it, because finish takes m_ itself.
    left.swap(open_);
  }
  for (auto& [fd, writing] : left) finish(std::move(writing));
}

// Hands the digest over and forgets it, so a second call for the same path gives none. An unknown
// path and a file whose digest could not be made look the same to the caller.
std::optional<std::string> HashingFileOps::take_digest_of(const std::filesystem::path& path) {
  std::lock_guard lk(m_);
  auto node = closed_.extract(path);
  if (!node) return std::nullopt;
  return std::move(node.mapped());
}

// Leaves the entry in place, unlike take_digest_of.
std::optional<std::string> HashingFileOps::digest_of(const std::filesystem::path& path) const {
  std::lock_guard lk(m_);
  const auto it = closed_.find(path);
  if (it == closed_.end()) return std::nullopt;
  return it->second;
}

// Must be called without m_ held and with the file already out of open_. It waits until the thread
// has hashed everything counted so far, then files the result under the path.
void HashingFileOps::finish(std::unique_ptr<Writing> writing) {
  {
    std::lock_guard lk(writing->m);
    // Set under the mutex so the thread cannot test the condition, miss the change and then sleep
    // through the notification.
    writing->closing = true;
  }
  writing->more.notify_one();
  // There is no thread to join when the reader could not be opened or the thread could not be
  // started.
  if (writing->thread.joinable()) writing->thread.join();
  if (writing->reader >= 0) (void)inner_->close(writing->reader);
  {
    std::lock_guard w(writing->m);
    // Looked at after the join, so a spoiling write at any earlier moment discards the digest,
    // even one already computed.
    if (writing->spoiled) writing->digest.reset();
  }
  std::lock_guard lk(m_);
  // Stored even when it holds no value, which replaces an older digest kept for the same path.
  closed_.insert_or_assign(writing->path, std::move(writing->digest));
}

void HashingFileOps::moved(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::lock_guard lk(m_);
  // A file renamed while it is still being written gets its digest filed under the new name when
  // it closes.
  for (auto& [fd, writing] : open_)
    if (writing->path == from) writing->path = to;
  auto node = closed_.extract(from);
  // Needed even when the source has no digest, or the target would keep the one of the file just
  // replaced.
  closed_.erase(to);  // whatever was there has been replaced
  if (node) {
    node.key() = to;
    closed_.insert(std::move(node));
  }
}

// The result is that of the inner create. If the second descriptor or the thread cannot be had,
// writing goes on as usual and only the digest is missing.
IoResult<int> HashingFileOps::create_new(const std::filesystem::path& path, mode_t mode) {
  auto fd = inner_->create_new(path, mode);
  if (!fd) return fd;
  auto writing = std::make_unique<Writing>();
  writing->path = path;
  if (auto reader = inner_->open_read(path)) {
    writing->reader = *reader;
    try {
      // The raw pointer stays valid because the entry lives on the heap, moving its unique_ptr
      // does not move it, and finish joins the thread before the entry is destroyed. The thread
      // shares ownership of the inner operations.
      writing->thread = std::thread([w = writing.get(), ops = inner_] { w->run(*ops); });
    } catch (const std::system_error&) {
      // No thread: the file is written unhashed and its digest stays unknown.
    }
  }
  std::lock_guard lk(m_);
  // A digest kept from an earlier file at this path says nothing about the new one.
  closed_.erase(path);
  open_.insert_or_assign(*fd, std::move(writing));
  return fd;
}

// The inner write completes before its bytes are counted, so the reader is never sent after data
// that is not in the file yet.
IoResult<std::size_t> HashingFileOps::write(int fd, std::string_view data) { return wrote(fd, inner_->write(fd, data)); }

IoResult<std::size_t> HashingFileOps::copy_range(int from, int to, std::size_t size) {
  return wrote(to, inner_->copy_range(from, to, size));
}

// Counts what was actually written, so a short write of 10 out of 50 bytes moves the reader's
// target by 10. Errors and zero-byte results pass through uncounted.
IoResult<std::size_t> HashingFileOps::wrote(int fd, IoResult<std::size_t> n) {
  if (!n || *n == 0) return n;
  std::lock_guard lk(m_);
  const auto it = open_.find(fd);
  // Descriptors that did not come from create_new are not tracked, and writes to them go unhashed.
  if (it == open_.end()) return n;
  auto& writing = *it->second;
  {
    std::lock_guard w(writing.m);
    writing.written += *n;
  }
  // Still under m_, so a concurrent close cannot take the entry out and destroy it before the
  // notification.
  writing.more.notify_one();
  return n;
}

void HashingFileOps::spoil(int fd) {
  std::lock_guard lk(m_);
  const auto it = open_.find(fd);
  if (it == open_.end()) return;
  std::lock_guard w(it->second->m);
  it->second->spoiled = true;
}

IoResult<std::size_t> HashingFileOps::write_at(int fd, std::string_view data, std::uint64_t offset) {
  // Marked before the call, so a write that fails or stops halfway spoils the digest too.
  spoil(fd);
  return inner_->write_at(fd, data, offset);
}

IoResult<void> HashingFileOps::truncate(int fd, std::uint64_t size) {
  spoil(fd);
  return inner_->truncate(fd, size);
}

IoResult<void> HashingFileOps::close(int fd) {
  std::unique_ptr<Writing> writing;
  {
    std::lock_guard lk(m_);
    // Taken out before the inner close gives the descriptor number back. A create_new on another
    // thread may get that number at once, and its entry must not be mistaken for this one.
    if (auto node = open_.extract(fd)) writing = std::move(node.mapped());
  }
  if (writing) finish(std::move(writing));
  return inner_->close(fd);
}

IoResult<void> HashingFileOps::rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  auto done = inner_->rename(from, to);
  // Digests follow the file only once the rename has succeeded; after a failure they stay with the
  // old name.
  if (done) moved(from, to);
  return done;
}

IoResult<void> HashingFileOps::rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  auto done = inner_->rename_no_replace(from, to);
  if (done) moved(from, to);
  return done;
}

IoResult<void> HashingFileOps::remove(const std::filesystem::path& path) {
  auto done = inner_->remove(path);
  if (done) {
    std::lock_guard lk(m_);
    closed_.erase(path);
  }
  return done;
}

IoResult<void> HashingFileOps::remove_folder(const std::filesystem::path& path) {
  auto done = inner_->remove_folder(path);
  if (done) {
    std::lock_guard lk(m_);
    for (auto it = closed_.begin(); it != closed_.end();) {
      // For the folder /a/b, the entry /a/b/c/d gives "c/d" and is dropped, while /a/x gives
      // "../x" and stays. An empty result means the two paths cannot be related, and the entry
      // stays.
      const auto rel = it->first.lexically_relative(path);
      it = !rel.empty() && *rel.begin() != ".." ? closed_.erase(it) : std::next(it);
    }
  }
  return done;
}

IoResult<int> HashingFileOps::open_read(const std::filesystem::path& path) { return inner_->open_read(path); }
// Descriptors from here never enter open_, so what is written through them gets no digest.
IoResult<int> HashingFileOps::open_existing(const std::filesystem::path& path) { return inner_->open_existing(path); }
IoResult<FileStatus> HashingFileOps::status(int fd) { return inner_->status(fd); }
IoResult<std::size_t> HashingFileOps::read(int fd, char* buffer, std::size_t size) {
  return inner_->read(fd, buffer, size);
}
IoResult<void> HashingFileOps::set_mode(int fd, mode_t mode) { return inner_->set_mode(fd, mode); }
IoResult<FileStatus> HashingFileOps::folder_status(const std::filesystem::path& path) {
  return inner_->folder_status(path);
}
IoResult<void> HashingFileOps::create_directory(const std::filesystem::path& path, mode_t mode) {
  return inner_->create_directory(path, mode);
}
IoResult<void> HashingFileOps::sync(int fd) { return inner_->sync(fd); }
IoResult<void> HashingFileOps::sync_directory(const std::filesystem::path& path) { return inner_->sync_directory(path); }
IoResult<int> HashingFileOps::lock_directory(const std::filesystem::path& path) { return inner_->lock_directory(path); }

}  // namespace ovist_recorder::checksum
