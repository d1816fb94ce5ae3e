// One log tail: finding the file each tick, telling a new file from the old one, reading only
// what was appended, and the polling task.
#include "events/sources/logtail/tail.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "events/sources/event_source.h"
#include "events/sources/logtail/rules.h"
#include "events/sources/logtail/target.h"
#include "runtime/log.h"
#include "runtime/select.h"
#include "runtime/time.h"

namespace ovist_events::sources::logtail {
namespace fs = std::filesystem;
namespace {

std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

// Owns one descriptor. Copying is deleted because two owners would close the same number twice,
// and close() stores -1 so that an early close followed by the destructor closes once. A failed
// open also arrives as -1 and is left alone.
class File {
 public:
  explicit File(int fd) : fd_(fd) {}
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { close(); }
  int fd() const { return fd_; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

struct Stat {
  FileIdentity identity;
  std::uint64_t size = 0;
};

// Takes type, size and identity from the open descriptor instead of the path, so they describe the
// very file that will be read even if the path is renamed meanwhile.
std::expected<Stat, std::string> stat_open(int fd) {
  struct statx sx {};
  Stat out;
  unsigned mode = 0;
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_TYPE | STATX_SIZE | STATX_INO | STATX_BTIME, &sx) == 0) {
    mode = sx.stx_mode;
    out.size = sx.stx_size;
    out.identity.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    out.identity.inode = sx.stx_ino;
    // Birth time is filled in only when the filesystem reports it. It tells a recreated file from
    // a deleted one whose inode number was reused.
    if (sx.stx_mask & STATX_BTIME) out.identity.birth = std::pair{sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec};
  } else {
    // Only ENOSYS leads to the fstat fallback, which leaves the birth time unset; other errors are
    // returned.
    if (errno != ENOSYS) return std::unexpected(errno_text(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(errno_text(errno));
    mode = st.st_mode;
    out.size = static_cast<std::uint64_t>(st.st_size);
    out.identity.device = st.st_dev;
    out.identity.inode = st.st_ino;
  }
  if (!S_ISREG(mode)) return std::unexpected(std::string("not a regular file"));
  return out;
}

// Where the open file really is, links and all resolved.
std::expected<fs::path, std::string> real_path(int fd) {
  std::error_code ec;
  auto p = fs::read_symlink(fs::path("/proc/self/fd") / std::to_string(fd), ec);
  if (ec) return std::unexpected(ec.message());
  return p;
}

// Reads up to `n` bytes at `offset`; short only at the end of the file.
std::expected<std::string, std::string> read_at(int fd, std::uint64_t offset, std::size_t n) {
  std::string buf(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    const auto r = ::pread(fd, buf.data() + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text(errno));
    }
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  buf.resize(got);
  return buf;
}

void not_readable(const fs::path& path, std::string_view error) {
  OVIST_LOG_DEBUG(kTarget, "log not readable yet", {"path", path.string()}, {"error", error});
}

bool later_or_equal(const timespec& a, const timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec >= b.tv_nsec;
}

}  // namespace

LogTail::LogTail(const pack::LogSource& source, AllowedFolders allowed, EnvLookup env)
    : source_(source), allowed_(std::move(allowed)), env_(std::move(env)) {}

// Without a file pattern the path itself is the log and need only exist. With one, the path is a
// directory, and the matching regular file with the newest modification time wins.
std::optional<fs::path> LogTail::find_file(const fs::path& expanded) const {
  if (!source_.file_regex) {
    struct stat st {};
    if (::stat(expanded.c_str(), &st) != 0) return std::nullopt;
    return expanded;
  }
  DIR* dir = ::opendir(expanded.c_str());
  if (!dir) return std::nullopt;
  std::optional<std::string> best;
  timespec best_time{};
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (!matches_file_regex(*source_.file_regex, name)) continue;
    struct stat st {};
    // Links are judged as themselves: a link is never a candidate.
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode)) continue;
    // On equal times the entry read later replaces the earlier one, so ties follow directory
    // order.
    if (!best || later_or_equal(st.st_mtim, best_time)) {
      best = std::string(name);
      best_time = st.st_mtim;
    }
  }
  ::closedir(dir);
  if (!best) return std::nullopt;
  return expanded / *best;
}

// Does one poll. A missing or unreadable file is not an error, since a later tick may find it; a
// path outside the allowed folders or a failed send is.
std::expected<void, events::Error> LogTail::tick(const engine::ObservationSender& out) {
  const std::string expanded = expand_env(source_.path, env_);
  auto outside = [&] { return std::unexpected(events::Error{events::Error::LogPathOutside{expanded}}); };
  const fs::path path = resolved(expanded);
  if (!allowed_.contains(path)) return outside();
  const auto chosen = find_file(path);
  if (!chosen) {
    // Once a tick has found nothing, a file that turns up later counts as new and is read from
    // byte 0, even when the source is set to start at the end.
    first_ = false;
    return {};
  }
  // direct read: a game's log followed in bounded ranges from where it was left
  File file(::open(chosen->c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (file.fd() < 0) {
    not_readable(*chosen, errno_text(errno));
    return {};
  }
  const auto stat = stat_open(file.fd());
  if (!stat) {
    not_readable(*chosen, stat.error());
    return {};
  }
  const auto real = real_path(file.fd());
  if (!real) {
    not_readable(*chosen, real.error());
    return {};
  }
  // The folder check is repeated on the file actually opened, because the path may have come to
  // lead elsewhere since the first check.
  if (!allowed_.contains(*real)) return outside();

  if (current_ && current_->path == *chosen && current_->identity == stat->identity) {
    // The same file, now shorter than what was read, has been truncated, so reading restarts at 0
    // with an empty line buffer. At offset 500, a size of 120 restarts while a size of 800 reads
    // on from 500.
    if (stat->size < offset_) {
      offset_ = 0;
      lines_.clear();
    }
  } else {
    // Only the first file followed may start at its end. A replacement after rotation starts at 0,
    // so its opening lines are not missed.
    offset_ = source_.from == pack::LogStart::end && first_ ? stat->size : 0;
    lines_.clear();
    current_ = Current{*chosen, stat->identity};
    first_ = false;
  }
  if (stat->size == offset_) return {};

  // A large backlog is taken over several ticks of at most kMaxReadBytes each, which bounds the
  // buffer.
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(stat->size - offset_, kMaxReadBytes));
  auto bytes = read_at(file.fd(), offset_, want);
  if (!bytes) {
    not_readable(*chosen, bytes.error());
    return {};
  }
  file.close();
  // Advances by the bytes really read, as the file may have shrunk after its size was taken.
  offset_ += bytes->size();

  const auto cut = lines_.push(*bytes);
  for (std::size_t i = 0; i < cut.dropped; ++i)
    OVIST_LOG_DEBUG(kTarget, "log line too long; dropped", {"path", chosen->string()});
  if (cut.lines.empty()) return {};
  // Observations from one read share this time, however many lines it brought.
  const auto at = engine::Instant::clock::now();
  for (const auto& line : cut.lines) {
    for (auto& kind : observations_for_line(source_.rules, line)) {
      auto sent = out.send(at, std::move(kind), 1.0f);
      if (!sent) return std::unexpected(std::move(sent.error()));
    }
  }
  return {};
}

// The coroutine holds the source by reference, so the caller's LogSource must outlive the task.
// Cancellation is noticed between ticks, not inside one, and the first tick error ends the task.
ovist_runtime::Task<std::expected<void, events::Error>> tail_log_source(const pack::LogSource& source,
                                                                        engine::ObservationSender out,
                                                                        ovist_runtime::CancellationToken cancel) {
  LogTail tail(source, AllowedFolders::from_environment());
  ovist_runtime::time::Interval interval(source.poll_interval);
  for (;;) {
    auto next = co_await ovist_runtime::select(cancel.cancelled(), interval.tick());
    if (next.index() == 0) co_return std::expected<void, events::Error>{};
    auto ticked = tail.tick(out);
    if (!ticked) co_return std::unexpected(std::move(ticked.error()));
  }
}

}  // namespace ovist_events::sources::logtail

namespace ovist_events::sources {

ovist_runtime::Task<SourceResult> LogTailSource::run(engine::ObservationSender out,
                                                     ovist_runtime::CancellationToken cancel) {
  return logtail::tail_log_source(*log_, std::move(out), std::move(cancel));
}

}  // namespace ovist_events::sources
