// One cloud segment into its file.
#include "recorder/orchestrator/clips/segment_download.h"

#include <fmt/format.h>

#include <mutex>
#include <optional>

#include "protocol/text/utf8.h"

namespace ovist_recorder::orchestrator::clips {
namespace {

namespace files = ovist_runtime::files;
namespace client = cloud::client;
using client::CloudError;
using client::CloudResult;

constexpr mode_t kFileMode = 0644;
constexpr std::string_view kJoinFailure = "background task failed";

std::string shown(const std::filesystem::path& path) { return ovist_protocol::text::lossy_utf8(path.native()); }

// Writes each piece whole to the open file, refusing the piece that would take the file past the
// limit. The piece comes on the HTTP client's thread; the descriptor is closed by finish() or by
// the last owner (an abandoned exchange may hold the sink a little longer than the task).
class SegmentSink final : public client::BodySink {
 public:
  SegmentSink(std::shared_ptr<files::FileOps> ops, std::filesystem::path path, int fd, std::uint64_t limit)
      : ops_(std::move(ops)), path_(std::move(path)), fd_(fd), limit_(limit) {}
  SegmentSink(const SegmentSink&) = delete;
  SegmentSink& operator=(const SegmentSink&) = delete;
  ~SegmentSink() override {
    if (fd_ >= 0) (void)ops_->close(fd_);
  }

  bool write(std::string_view piece) override {
    std::lock_guard lock(m_);
    if (fd_ < 0) return refuse("the file is closed");
    if (piece.size() > limit_ - written_) {
      failure_ = past_listed_size(limit_);
      return false;
    }
    while (!piece.empty()) {
      auto n = ops_->write(fd_, piece);
      if (!n) {
        io_error_ = n.error().message;
        return refuse(fmt::format("i/o on {}: {}", shown(path_), n.error().message));
      }
      piece.remove_prefix(*n);
      written_ += *n;
    }
    return true;
  }
  std::string failure() const override {
    std::lock_guard lock(m_);
    return failure_;
  }

  // Why a write failed on the file, when one did.
  std::optional<std::string> io_error() const {
    std::lock_guard lock(m_);
    return io_error_;
  }

  // Flushes the file to disk (when `flush`) and closes it; the flush's or the close's error. Blocking.
  std::optional<std::string> finish(bool flush) {
    std::lock_guard lock(m_);
    if (fd_ < 0) return std::nullopt;
    std::optional<std::string> error;
    if (flush) {
      if (auto synced = ops_->sync(fd_); !synced) error = synced.error().message;
    }
    auto closed = ops_->close(fd_);
    fd_ = -1;
    if (!closed && !error) error = closed.error().message;
    return error;
  }

 private:
  bool refuse(std::string why) {
    failure_ = std::move(why);
    return false;
  }

  std::shared_ptr<files::FileOps> ops_;
  std::filesystem::path path_;
  mutable std::mutex m_;
  int fd_ = -1;                          // m_
  std::uint64_t limit_ = 0;
  std::uint64_t written_ = 0;            // m_
  std::string failure_;                  // m_
  std::optional<std::string> io_error_;  // m_
};

// Runs `f` on the pool; a task that cannot be joined gives `kJoinFailure` as an error text.
// Callers pass a named lambda: GCC 12 destroys a lambda made inside a co_await expression twice.
template <class F>
ovist_runtime::Task<std::expected<std::invoke_result_t<F&>, std::string>> on_pool(ovist_runtime::BlockingPool& pool,
                                                                                 F f) {
  auto handle = pool.spawn(std::move(f));
  auto joined = co_await handle.join();
  if (!joined) co_return std::unexpected(std::string(kJoinFailure));
  co_return std::move(*joined);
}

// A new, empty file at `path` (one there is removed first), open for writing. Blocking.
files::IoResult<int> create_afresh(files::FileOps& ops, const std::filesystem::path& path) {
  if (auto removed = ops.remove(path); !removed && removed.error().kind != files::IoError::Kind::not_found)
    return std::unexpected(removed.error());
  return ops.create_new(path, kFileMode);
}

}  // namespace

std::string past_listed_size(std::uint64_t limit) {
  return fmt::format("the download runs past the segment's listed size of {} bytes", limit);
}

ovist_runtime::Task<CloudResult<client::Download>> download_segment(const client::CloudClient& cloud, std::string url,
                                                                    std::filesystem::path path, std::uint64_t limit,
                                                                    std::shared_ptr<files::FileOps> ops,
                                                                    ovist_runtime::BlockingPool& pool) {
  auto create = [ops, path] { return create_afresh(*ops, path); };
  auto created = co_await on_pool(pool, std::move(create));
  if (!created) co_return std::unexpected(CloudError::io(shown(path), std::move(created.error())));
  if (!*created) co_return std::unexpected(CloudError::io(shown(path), created->error().message));
  auto sink = std::make_shared<SegmentSink>(ops, path, **created, limit);

  auto got = co_await client::download_checked(cloud, std::move(url), sink);

  // A body that ended early, was refused or does not match is not flushed: the caller removes it.
  const bool flush = got.has_value();
  auto finish = [sink, flush] { return sink->finish(flush); };
  auto finished = co_await on_pool(pool, std::move(finish));
  if (!got) {
    if (auto io = sink->io_error()) co_return std::unexpected(CloudError::io(shown(path), std::move(*io)));
    co_return std::unexpected(std::move(got.error()));
  }
  if (!finished) co_return std::unexpected(CloudError::io(shown(path), std::move(finished.error())));
  if (*finished) co_return std::unexpected(CloudError::io(shown(path), std::move(**finished)));
  co_return std::move(*got);
}

}  // namespace ovist_recorder::orchestrator::clips
