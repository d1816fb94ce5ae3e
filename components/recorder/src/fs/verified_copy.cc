// The verified folder copy, moving a finished copy into place, and removing partial copies.
#include "recorder/fs/verified_copy.h"

#include <fmt/format.h>

#include <fcntl.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "recorder/checksum.h"
#include "recorder/fs/entry_status.h"
#include "recorder/fs/remove_path.h"
#include "recorder/hashing_file_ops.h"
#include "runtime/files/footage_file.h"
#include "runtime/files/safe_write.h"
#include "runtime/log.h"
#include "runtime/files/footage_modes.h"

namespace ovist_recorder::fs {
namespace {

namespace sfs = std::filesystem;
namespace files = ovist_runtime::files;
using Text = std::expected<void, std::string>;

constexpr mode_t kFolderMode = files::kFootageFolderMode;
constexpr mode_t kFileMode = files::kFootageFileMode;
constexpr std::string_view kJoinFailure = "background task failed";
constexpr std::string_view kTransfersTarget = "ovist_recorder::orchestrator::transfers";

std::string os_text(const std::error_code& ec) { return files::IoError::from_errno(ec.value()).message; }

std::string folder_failure(const sfs::path& folder, const std::string& why) {
  return fmt::format("{}: {}", folder.string(), why);
}
std::string copy_failure(const sfs::path& file, const std::string& why) {
  return fmt::format("copying {}: {}", file.string(), why);
}

// Runs `f` (an std::expected<T, std::string>) on the pool; a task that cannot be joined gives
// `on_join`. Callers pass a named lambda: GCC 12 destroys a lambda made inside a co_await
// expression twice.
template <class F>
auto blocking(ovist_runtime::BlockingPool& pool, F f, std::string on_join)
    -> ovist_runtime::Task<std::invoke_result_t<F&>> {
  auto handle = pool.spawn(std::move(f));
  auto joined = co_await handle.join();
  if (!joined) co_return std::unexpected(std::move(on_join));
  co_return std::move(*joined);
}

struct Entry {
  std::string name;
  enum class Kind { folder, link, file } kind = Kind::file;
};

// Creates `to` and lists `from`, in the order the listing yields the entries. Blocking.
std::expected<std::vector<Entry>, std::string> open_folder(files::FileOps& ops, const sfs::path& from,
                                                           const sfs::path& to) {
  if (auto made = files::create_directories(ops, to, kFolderMode); !made)
    return std::unexpected(folder_failure(to, made.error().message));
  std::error_code ec;
  sfs::directory_iterator it(from, ec);
  if (ec) return std::unexpected(folder_failure(from, os_text(ec)));
  std::vector<Entry> out;
  for (; it != sfs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(folder_failure(from, os_text(ec)));
    Entry e{it->path().filename().string()};
    // What is neither a folder nor a link is copied as a file, whose copy judges what it is; one
    // gone since the listing too, which the copy fails or passes over as `Entries` says.
    if (auto there = entry_status(ops, it->path()); there) {
      if (there->type == files::FileStatus::Type::directory) e.kind = Entry::Kind::folder;
    } else if (is_link_refusal(there.error(), it->path())) {
      e.kind = Entry::Kind::link;
    } else if (there.error().kind != files::IoError::Kind::not_found) {
      return std::unexpected(copy_failure(it->path(), there.error().message));
    }
    out.push_back(std::move(e));
  }
  if (ec) return std::unexpected(folder_failure(from, os_text(ec)));
  return out;
}

// How much of a copy is written before the disk is asked to start writing it out.
constexpr std::uint64_t kWriteBackEvery = 8ull << 20;

// Asks the disk to start writing `length` bytes of the copy at `offset` now, without waiting: the
// copy's sync then finds most of the file written, where otherwise the disk would start only
// then and the copy would take the time of both. A hint only: what makes the copy durable is its
// sync, and a failure here is left to that sync to report.
void start_write_back(int fd, std::uint64_t offset, std::uint64_t length) {
  (void)::sync_file_range(fd, static_cast<off64_t>(offset), static_cast<off64_t>(length), SYNC_FILE_RANGE_WRITE);
}

// How much one call of the copy moves: the kernel copies it without the bytes passing through
// the process.
constexpr std::size_t kCopyStep = 8 << 20;

// The source's digest, taken by a reader of the source's own that follows the copy through the
// file on a thread of its own, so its bytes are read again while the page cache still holds them
// and hashing adds no time to the copy. Without a thread, the digest is taken at the end. The
// copy's thread calls it.
class SourceDigest {
 public:
  static files::IoResult<std::unique_ptr<SourceDigest>> start(files::FileOps& ops, const sfs::path& from) {
    auto sha = checksum::Sha256::start();
    if (!sha) return std::unexpected(std::move(sha.error()));
    auto reader = ops.open_read(from);
    if (!reader) return std::unexpected(std::move(reader.error()));
    if (auto judged = files::judge_footage(*reader); !judged) {
      (void)ops.close(*reader);
      return std::unexpected(std::move(judged.error()));
    }
    auto digest = std::unique_ptr<SourceDigest>(new SourceDigest(ops, *reader, std::move(*sha)));
    try {
      digest->thread_ = std::thread([d = digest.get()] { d->run(); });
    } catch (const std::system_error&) {
      // Read once the copy is whole instead.
    }
    return digest;
  }
  SourceDigest(const SourceDigest&) = delete;
  SourceDigest& operator=(const SourceDigest&) = delete;
  ~SourceDigest() {
    end();
    (void)ops_.close(reader_);
  }

  // The copy has reached `total` bytes.
  void copied(std::uint64_t total) {
    {
      std::lock_guard lock(m_);
      copied_ = total;
    }
    cv_.notify_one();
  }
  // The digest of the first bytes the copy reached, once they are read; none when the source
  // ended before them (it shrank while it was copied).
  files::IoResult<std::optional<std::string>> finish() {
    end();
    if (!thread_started_) follow();
    if (failure_) return std::unexpected(std::move(*failure_));
    if (short_) return std::optional<std::string>();
    auto hex = sha_.finish_hex();
    if (!hex) return std::unexpected(std::move(hex.error()));
    return std::optional<std::string>(std::move(*hex));
  }

 private:
  SourceDigest(files::FileOps& ops, int reader, checksum::Sha256 sha)
      : ops_(ops), reader_(reader), sha_(std::move(sha)), buffer_(checksum::kReadChunk) {}

  void end() {
    {
      std::lock_guard lock(m_);
      ending_ = true;
    }
    cv_.notify_one();
    if (thread_.joinable()) {
      thread_.join();
      thread_started_ = true;
    }
  }
  void run() { follow(); }
  // Reads and hashes up to where the copy is, until the copy ends.
  void follow() {
    std::uint64_t done = 0;
    for (;;) {
      std::uint64_t target = 0;
      bool last = false;
      {
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return copied_ > done || ending_; });
        target = copied_;
        last = ending_;
      }
      while (done < target) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), target - done));
        auto got = ops_.read(reader_, buffer_.data(), want);
        if (!got) {
          failure_ = std::move(got.error());
          return;
        }
        if (*got == 0) {
          short_ = true;
          return;
        }
        if (auto hashed = sha_.update(buffer_.data(), *got); !hashed) {
          failure_ = std::move(hashed.error());
          return;
        }
        done += *got;
      }
      if (last) return;
    }
  }

  files::FileOps& ops_;
  const int reader_;
  checksum::Sha256 sha_;
  std::vector<char> buffer_;
  std::mutex m_;
  std::condition_variable cv_;
  std::uint64_t copied_ = 0;  // m_
  bool ending_ = false;       // m_
  // Set by whoever reads (the thread, or `finish` without one), read once it is done.
  std::optional<files::IoError> failure_;
  bool short_ = false;
  bool thread_started_ = false;
  std::thread thread_;
};

// What streaming one file gave: the bytes written, and with the source read through a digest,
// that digest and whether the source was changed while it was read (its size or modification
// time no longer what they were).
struct Streamed {
  std::uint64_t bytes = 0;
  std::optional<std::string> source_sha256;
  bool source_changed = false;
};

// Copies `from` into a new `to` and, with `sync`, forces its data to the disk; the bytes
// written, told to `progress` (when set) after each step. With `digest_source`, a reader of the
// source follows the copy and feeds the source's digest. On failure `to` is deleted. Blocking.
std::expected<Streamed, std::string> copy_bytes(files::FileOps& ops, const sfs::path& from, const sfs::path& to,
                                                const std::function<void(std::uint64_t)>& progress, bool digest_source,
                                                bool sync) {
  auto in = ops.open_read(from);
  if (!in) return std::unexpected(copy_failure(from, in.error().message));
  // A FIFO, a device or a link to one in a file's place is no file to copy: it would be read
  // as empty or without end.
  if (auto judged = files::judge_footage(*in); !judged) {
    (void)ops.close(*in);
    return std::unexpected(copy_failure(from, judged.error().message));
  }
  Streamed out_of;
  std::unique_ptr<SourceDigest> sha;
  files::FileStatus before;
  auto done = [&]() -> files::IoResult<void> {
    if (digest_source) {
      auto seen = ops.status(*in);
      if (!seen) return std::unexpected(std::move(seen.error()));
      before = *seen;
      auto started = SourceDigest::start(ops, from);
      if (!started) return std::unexpected(std::move(started.error()));
      sha = std::move(*started);
    }
    if (auto gone = ops.remove(to); !gone && gone.error().kind != files::IoError::Kind::not_found) return gone;
    auto out = ops.create_new(to, kFileMode);
    if (!out) return std::unexpected(std::move(out.error()));
    std::uint64_t written_back = 0;
    auto written = [&]() -> files::IoResult<void> {
      for (;;) {
        auto got = ops.copy_range(*in, *out, kCopyStep);
        if (!got) return std::unexpected(std::move(got.error()));
        if (*got == 0) return sync ? ops.sync(*out) : files::IoResult<void>{};
        out_of.bytes += *got;
        if (sha) sha->copied(out_of.bytes);
        if (out_of.bytes - written_back >= kWriteBackEvery) {
          start_write_back(*out, written_back, out_of.bytes - written_back);
          written_back = out_of.bytes;
        }
        if (progress) progress(out_of.bytes);
      }
    }();
    auto closed = ops.close(*out);
    if (!written) return written;
    if (!closed) return closed;
    if (!sha) return {};
    // Looked at once the copy is whole: a source that grew or was written meanwhile is no longer
    // the one the digest was taken of.
    auto after = ops.status(*in);
    if (!after) return std::unexpected(std::move(after.error()));
    out_of.source_changed = after->size != out_of.bytes || after->modified_ns != before.modified_ns;
    auto hex = sha->finish();
    if (!hex) return std::unexpected(std::move(hex.error()));
    if (*hex) out_of.source_sha256 = std::move(**hex);
    else out_of.source_changed = true;
    return {};
  }();
  sha.reset();
  (void)ops.close(*in);
  if (!done) {
    (void)ops.remove(to);
    return std::unexpected(copy_failure(from, done.error().message));
  }
  return out_of;
}

// Copies one file and checks the copy: with `hash_while_writing`, a reader of the copy's own
// follows the copy, and without `known` one of the source's; otherwise the copy, and without
// `known` the source, are read again once written. The copy's checksum, compared with `known` or
// the source's; on failure `to` is deleted. Blocking.
std::expected<FileCopied, std::string> checked_copy(const std::shared_ptr<files::FileOps>& ops, const sfs::path& from,
                                                    const sfs::path& to, std::optional<std::string> known,
                                                    const std::function<void(std::uint64_t)>& progress,
                                                    bool hash_while_writing, bool sync) {
  std::shared_ptr<checksum::HashingFileOps> hashing;
  if (hash_while_writing) hashing = std::make_shared<checksum::HashingFileOps>(ops);
  const bool digest_source = hash_while_writing && !known;
  auto copied = copy_bytes(hashing ? static_cast<files::FileOps&>(*hashing) : *ops, from, to, progress, digest_source, sync);
  if (!copied) return std::unexpected(std::move(copied.error()));
  std::optional<std::string> failure;
  files::IoResult<std::string> of_copy = std::unexpected(files::IoError::from_errno(EIO));
  if (auto followed = hashing ? hashing->take_digest_of(to) : std::nullopt) of_copy = std::move(*followed);
  else of_copy = checksum::hash_file_blocking(to);
  const auto mismatch = fmt::format("the copy of {} does not match the source's checksum", from.string());
  if (!of_copy) {
    failure = of_copy.error().message;
  } else if (copied->source_changed) {
    failure = mismatch;
  } else {
    if (copied->source_sha256) {
      known = std::move(copied->source_sha256);
    } else if (!known) {
      auto of_source = checksum::hash_file_blocking(from);
      if (!of_source) failure = of_source.error().message;
      else known = std::move(*of_source);
    }
    if (!failure && *known != *of_copy) failure = mismatch;
  }
  if (!failure) return FileCopied{copied->bytes, std::move(*of_copy)};
  (void)ops->remove(to);
  return std::unexpected(std::move(*failure));
}

// Forces the copies of a folder copy to the disk on threads of their own, each as soon as it has
// been written, so the disk writes while the next is copied; `finish` waits for the last. Several
// syncs are under way at once: the file system commits those that meet in one journal commit, where
// one after the other each pays a commit of its own (a session of many small segments). The first
// copy that fails to sync is deleted and named by its source, as its copy would have failed; no
// sync starts after it. Dropped unfinished (its copy was stopped), it stops after the syncs under
// way, without anyone waiting for them. Any thread.
class BackgroundSync {
 public:
  static constexpr int kSyncsAtOnce = 4;

  explicit BackgroundSync(std::shared_ptr<files::FileOps> ops) : state_(std::make_shared<State>()) {
    state_->ops = std::move(ops);
    for (int i = 0; i < kSyncsAtOnce; ++i) {
      try {
        threads_.emplace_back([state = state_] { state->run(); });
      } catch (const std::system_error&) {
        // Those that could not start are left to the others, or to `finish`.
        break;
      }
    }
  }
  BackgroundSync(const BackgroundSync&) = delete;
  BackgroundSync& operator=(const BackgroundSync&) = delete;
  ~BackgroundSync() {
    state_->end();
    for (auto& t : threads_)
      if (t.joinable()) t.detach();
  }

  // The copy `to` of `from`, written and closed.
  void push(sfs::path to, sfs::path from) {
    {
      std::lock_guard lock(state_->m);
      state_->queued.emplace_back(std::move(to), std::move(from));
    }
    state_->cv.notify_all();
  }
  // Waits until every copy pushed is synced; the first failure. Blocking.
  Text finish() {
    state_->end();
    for (auto& t : threads_)
      if (t.joinable()) t.join();
    State& s = *state_;
    while (!s.queued.empty() && !s.failure) {
      s.sync_one(s.queued.front());
      s.queued.pop_front();
    }
    if (s.failure) return std::unexpected(*s.failure);
    return {};
  }

 private:
  struct State {
    std::shared_ptr<files::FileOps> ops;
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::pair<sfs::path, sfs::path>> queued;  // m
    bool ending = false;                                  // m
    std::optional<std::string> failure;                   // m while the threads run, then finish

    void end() {
      {
        std::lock_guard lock(m);
        ending = true;
      }
      cv.notify_all();
    }
    // The failure's text, or none when the copy is synced. Any thread, `m` not held.
    std::optional<std::string> synced(const std::pair<sfs::path, sfs::path>& copy) {
      const auto& [to, from] = copy;
      auto fd = ops->open_read(to);
      files::IoResult<void> done = fd ? ops->sync(*fd) : files::IoResult<void>(std::unexpected(fd.error()));
      if (fd) (void)ops->close(*fd);
      if (done) return std::nullopt;
      (void)ops->remove(to);
      return copy_failure(from, done.error().message);
    }
    // `finish`, once the threads have ended.
    void sync_one(const std::pair<sfs::path, sfs::path>& copy) { failure = synced(copy); }
    void run() {
      std::unique_lock lock(m);
      for (;;) {
        cv.wait(lock, [&] { return ending || !queued.empty(); });
        if (queued.empty() || failure) return;
        auto copy = std::move(queued.front());
        queued.pop_front();
        lock.unlock();
        auto failed = synced(copy);
        lock.lock();
        if (failed && !failure) failure = std::move(failed);
      }
    }
  };

  std::shared_ptr<State> state_;
  std::vector<std::thread> threads_;
};

// Makes the entries of each folder durable, the innermost last written first.
Text sync_folders(files::FileOps& ops, const std::vector<sfs::path>& folders) {
  for (auto it = folders.rbegin(); it != folders.rend(); ++it)
    if (auto synced = ops.sync_directory(*it); !synced) return std::unexpected(folder_failure(*it, synced.error().message));
  return {};
}

ovist_runtime::Task<std::expected<FileCopied, std::string>> copy_and_check(
    ovist_runtime::BlockingPool& pool, std::shared_ptr<files::FileOps> ops, sfs::path from, sfs::path to,
    std::optional<std::string> known, std::function<void(std::uint64_t)> progress, bool hash_while_writing, bool sync) {
  auto copy = [ops, from, to, known = std::move(known), progress = std::move(progress), hash_while_writing, sync] {
    return checked_copy(ops, from, to, known, progress, hash_while_writing, sync);
  };
  co_return co_await blocking(pool, std::move(copy), copy_failure(from, std::string(kJoinFailure)));
}

// How many files of a folder are copied at once: each copy waits on the disk at times (a full
// queue of writes, a journal commit), and those of the others fill the time.
constexpr int kFilesAtOnce = 3;

// Copies `files` (source, copy) of one folder kFilesAtOnce at a time, each checked, and hands
// each finished copy to `syncing`; the bytes copied. Once one fails no other starts, those under
// way finish, and the failure of the first in the list that failed is returned. With
// `Entries::may_go`, a file gone from the source is skipped. Blocking; the calling thread is one
// of the copiers.
std::expected<std::uint64_t, std::string> copy_files(const std::shared_ptr<files::FileOps>& ops,
                                                     const std::vector<std::pair<sfs::path, sfs::path>>& files,
                                                     Entries changing, BackgroundSync& syncing) {
  std::mutex m;
  std::size_t next = 0;                                          // m
  std::uint64_t total = 0;                                       // m
  std::optional<std::pair<std::size_t, std::string>> failure;  // m: the first in the list
  auto copier = [&] {
    for (;;) {
      std::size_t at = 0;
      {
        std::lock_guard lock(m);
        if (failure || next == files.size()) return;
        at = next++;
      }
      const auto& [from, to] = files[at];
      auto copied = checked_copy(ops, from, to, std::nullopt, nullptr, true, false);
      if (!copied && changing == Entries::may_go) {
        auto status = ops->folder_status(from);
        if (!status && status.error().kind == files::IoError::Kind::not_found) continue;
      }
      if (copied) syncing.push(to, from);
      std::lock_guard lock(m);
      if (copied) total += copied->bytes;
      else if (!failure || failure->first > at) failure.emplace(at, std::move(copied.error()));
    }
  };
  std::vector<std::thread> others;
  for (int i = 1; i < kFilesAtOnce && static_cast<std::size_t>(i) < files.size(); ++i) {
    try {
      others.emplace_back(copier);
    } catch (const std::system_error&) {
      // The copiers that started share the files.
      break;
    }
  }
  copier();
  for (auto& t : others) t.join();
  if (failure) return std::unexpected(std::move(failure->second));
  return total;
}

}  // namespace

ovist_runtime::Task<std::expected<FileCopied, std::string>> copy_file_verified(
    ovist_runtime::BlockingPool& pool, std::shared_ptr<files::FileOps> ops, sfs::path from, sfs::path to,
    std::optional<std::string> known, std::function<void(std::uint64_t)> progress, bool hash_while_writing) {
  return copy_and_check(pool, std::move(ops), std::move(from), std::move(to), std::move(known), std::move(progress),
                        hash_while_writing, true);
}

ovist_runtime::Task<std::expected<std::uint64_t, std::string>> copy_folder_verified(
    ovist_runtime::BlockingPool& pool, std::shared_ptr<files::FileOps> files, sfs::path source, sfs::path target,
    Entries changing) {
  // Filled by calls, not a braced list: GCC 12 destroys a braced list's elements twice in a
  // coroutine.
  std::vector<std::pair<sfs::path, sfs::path>> work;
  work.emplace_back(source, target);
  // The target's parent holds the new top folder's name, and the folders above it that the copy
  // makes hold theirs: each is synced once its entries are, outermost last.
  std::vector<sfs::path> written;
  auto above = [files, target] {
    std::vector<sfs::path> out;
    for (sfs::path p = target.parent_path(); p.has_parent_path() && p != p.parent_path(); p = p.parent_path()) {
      auto there = files->folder_status(p);
      // Missing (a file in place of a folder above it counts so too): a folder the copy makes.
      if (there || (there.error().kind != files::IoError::Kind::not_found && there.error().os_error != ENOTDIR)) break;
      out.push_back(p.parent_path());
    }
    return std::expected<std::vector<sfs::path>, std::string>(std::move(out));
  };
  if (auto made = co_await blocking(pool, std::move(above), folder_failure(target, std::string(kJoinFailure)))) {
    for (auto it = made->rbegin(); it != made->rend(); ++it) written.push_back(*it);
  }
  if (target.has_parent_path()) written.push_back(target.parent_path());
  // Each copy goes to the disk while the next is made.
  auto syncing = std::make_shared<BackgroundSync>(files);
  std::uint64_t total = 0;
  std::optional<std::string> failure;
  while (!work.empty() && !failure) {
    const sfs::path from = std::move(work.back().first);
    const sfs::path to = std::move(work.back().second);
    work.pop_back();
    auto open = [files, from, to] { return open_folder(*files, from, to); };
    auto entries = co_await blocking(pool, std::move(open), folder_failure(from, std::string(kJoinFailure)));
    if (!entries) {
      failure = std::move(entries.error());
      break;
    }
    written.push_back(to);
    std::vector<std::pair<sfs::path, sfs::path>> here;
    for (const auto& e : *entries) {
      if (e.kind == Entry::Kind::link) continue;
      if (e.kind == Entry::Kind::folder) work.emplace_back(from / e.name, to / e.name);
      else here.emplace_back(from / e.name, to / e.name);
    }
    if (here.empty()) continue;
    auto copy = [files, here = std::move(here), changing, syncing] { return copy_files(files, here, changing, *syncing); };
    auto copied = co_await blocking(pool, std::move(copy), copy_failure(from, std::string(kJoinFailure)));
    if (!copied) {
      failure = std::move(copied.error());
      break;
    }
    total += *copied;
  }
  // The last copies reach the disk, then the folders' entries; the syncing thread is waited for
  // on the pool, also after a failure.
  auto sync = [files, syncing, written, failed = failure.has_value()]() -> Text {
    if (auto synced = syncing->finish(); !synced) return synced;
    if (failed) return {};
    return sync_folders(*files, written);
  };
  auto synced = co_await blocking(pool, std::move(sync), folder_failure(target, std::string(kJoinFailure)));
  if (failure) co_return std::unexpected(std::move(*failure));
  if (!synced) co_return std::unexpected(std::move(synced.error()));
  co_return total;
}

ovist_runtime::Task<Text> move_into_place(ovist_runtime::BlockingPool& pool, std::shared_ptr<files::FileOps> files,
                                          sfs::path finished, sfs::path target, bool* placed) {
  auto rename = [files, finished, target, placed]() -> Text {
    auto renamed = files->rename_no_replace(finished, target);
    if (!renamed && renamed.error().kind == files::IoError::Kind::already_exists)
      return std::unexpected(
          fmt::format("cannot move {} into place: {} already exists", finished.string(), target.string()));
    if (renamed && placed) *placed = true;
    if (renamed && target.has_parent_path()) renamed = files->sync_directory(target.parent_path());
    if (!renamed)
      return std::unexpected(fmt::format("cannot move {} into place: {}", finished.string(), renamed.error().message));
    return {};
  };
  co_return co_await blocking(pool, std::move(rename),
                              fmt::format("cannot move {} into place: {}", finished.string(), kJoinFailure));
}

ovist_runtime::Task<void> remove_partial_copies(ovist_runtime::BlockingPool& pool, std::shared_ptr<files::FileOps> files,
                                                PartialCopies copies) {
  // Not a braced list: GCC 12 destroys a braced list's elements twice in a coroutine.
  std::vector<std::optional<sfs::path>> both;
  both.push_back(std::move(copies.first));
  both.push_back(std::move(copies.second));
  for (const auto& copy : both) {
    if (!copy) continue;
    Text gone;
    if (is_folder(*files, *copy)) {
      gone = co_await remove_path(pool, files, *copy);
    } else {
      auto remove = [files, path = *copy]() -> Text {
        if (auto removed = files->remove(path); !removed) return std::unexpected(removed.error().message);
        return {};
      };
      gone = co_await blocking(pool, std::move(remove), std::string(kJoinFailure));
    }
    if (!gone) OVIST_LOG_WARN(kTransfersTarget, "cannot remove a partial copy", {"copy", copy->string()}, {"err", gone.error()});
  }
}

}  // namespace ovist_recorder::fs
