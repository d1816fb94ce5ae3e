/*
 * Writes the pieces of a reply's body to a file descriptor that it owns, up to an optional limit.
 * Calls may come from different threads, so the state is guarded by m_. Call finish to learn
 * whether closing worked, since the destructor drops that result.
 */
#include "recorder/cloud/client/file_sink.h"

namespace ovist_recorder::cloud::client {

namespace files = ovist_runtime::files;

FileSink::FileSink(std::shared_ptr<files::FileOps> ops, int fd, std::optional<Limit> limit,
                   std::function<void(std::uint64_t)> progress)
    : ops_(std::move(ops)), fd_(fd), limit_(std::move(limit)), progress_(std::move(progress)) {}

FileSink::~FileSink() {
  if (fd_ >= 0) (void)ops_->close(fd_);
}

bool FileSink::write(std::string_view piece) {
  std::lock_guard lock(m_);
  if (fd_ < 0) {
    io_error_ = "the file is closed";
    return false;
  }
  // written_ never passes the limit, so the subtraction cannot wrap. With a limit of 100 and 90
  // written, 10 bytes fit, and 11 are refused whole.
  if (limit_ && piece.size() > limit_->bytes - written_) {
    over_limit_ = true;
    return false;
  }
  const std::uint64_t size = piece.size();
  while (!piece.empty()) {
    auto wrote = ops_->write(fd_, piece);
    if (!wrote) {
      io_error_ = std::move(wrote.error().message);
      return false;
    }
    // Without this, a write that takes nothing would repeat forever.
    if (*wrote == 0) {
      io_error_ = "the file took no bytes";
      return false;
    }
    piece.remove_prefix(*wrote);
  }
  written_ += size;
  if (progress_) progress_(written_);
  return true;
}

std::string FileSink::failure() const {
  std::lock_guard lock(m_);
  if (over_limit_) return limit_->refusal;
  return io_error_.value_or(BodySink::failure());
}

std::optional<std::string> FileSink::io_error() const {
  std::lock_guard lock(m_);
  return io_error_;
}

std::uint64_t FileSink::written() const {
  std::lock_guard lock(m_);
  return written_;
}

files::IoResult<void> FileSink::finish(bool flush) {
  std::lock_guard lock(m_);
  if (fd_ < 0) return {};
  files::IoResult<void> synced;
  if (flush) synced = ops_->sync(fd_);
  // Closes even after a failed sync, whose error is reported first. Setting fd_ to -1 keeps the
  // destructor from closing again.
  auto closed = ops_->close(std::exchange(fd_, -1));
  if (!synced) return synced;
  return closed;
}

}  // namespace ovist_recorder::cloud::client
