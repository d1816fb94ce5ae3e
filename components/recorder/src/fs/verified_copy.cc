// The verified folder copy, moving a finished copy into place, and removing partial copies.
#include "recorder/fs/verified_copy.h"

#include <fmt/format.h>

#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

#include "recorder/checksum.h"
#include "recorder/fs/remove_path.h"
#include "recorder/hashing_file_ops.h"
#include "runtime/files/safe_write.h"
#include "runtime/log.h"

namespace ovist_recorder::fs {
namespace {

namespace sfs = std::filesystem;
namespace files = ovist_runtime::files;
using Text = std::expected<void, std::string>;

constexpr std::size_t kBuffer = 1024 * 1024;
constexpr mode_t kFolderMode = 0755;
constexpr mode_t kFileMode = 0644;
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
    const auto type = it->symlink_status(ec).type();
    if (ec) return std::unexpected(folder_failure(from, os_text(ec)));
    Entry e{it->path().filename().string()};
    if (type == sfs::file_type::directory) e.kind = Entry::Kind::folder;
    if (type == sfs::file_type::symlink) e.kind = Entry::Kind::link;
    out.push_back(std::move(e));
  }
  if (ec) return std::unexpected(folder_failure(from, os_text(ec)));
  return out;
}

// Streams `from` into a new `to` and forces its data to the disk; the bytes written, told to
// `progress` (when set) after each chunk. On failure `to` is deleted. Blocking.
std::expected<std::uint64_t, std::string> copy_bytes(files::FileOps& ops, const sfs::path& from, const sfs::path& to,
                                                     const std::function<void(std::uint64_t)>& progress) {
  auto in = ops.open_read(from);
  if (!in) return std::unexpected(copy_failure(from, in.error().message));
  std::uint64_t count = 0;
  auto done = [&]() -> files::IoResult<void> {
    if (auto gone = ops.remove(to); !gone && gone.error().kind != files::IoError::Kind::not_found) return gone;
    auto out = ops.create_new(to, kFileMode);
    if (!out) return std::unexpected(std::move(out.error()));
    std::vector<char> buffer(kBuffer);
    auto written = [&]() -> files::IoResult<void> {
      for (;;) {
        auto got = ops.read(*in, buffer.data(), buffer.size());
        if (!got) return std::unexpected(std::move(got.error()));
        if (*got == 0) return ops.sync(*out);
        std::string_view left(buffer.data(), *got);
        while (!left.empty()) {
          auto put = ops.write(*out, left);
          if (!put) return std::unexpected(std::move(put.error()));
          left.remove_prefix(*put);
        }
        count += *got;
        if (progress) progress(count);
      }
    }();
    auto closed = ops.close(*out);
    if (!written) return written;
    return closed;
  }();
  (void)ops.close(*in);
  if (!done) {
    (void)ops.remove(to);
    return std::unexpected(copy_failure(from, done.error().message));
  }
  return count;
}

ovist_runtime::Task<std::expected<std::uint64_t, std::string>> copy_file(ovist_runtime::BlockingPool& pool,
                                                                         std::shared_ptr<files::FileOps> ops,
                                                                         sfs::path from, sfs::path to) {
  auto copied = co_await copy_file_verified(pool, std::move(ops), std::move(from), std::move(to), std::nullopt);
  if (!copied) co_return std::unexpected(std::move(copied.error()));
  co_return copied->bytes;
}

// Makes the entries of each folder durable, the innermost last written first.
Text sync_folders(files::FileOps& ops, const std::vector<sfs::path>& folders) {
  for (auto it = folders.rbegin(); it != folders.rend(); ++it)
    if (auto synced = ops.sync_directory(*it); !synced) return std::unexpected(folder_failure(*it, synced.error().message));
  return {};
}

}  // namespace

ovist_runtime::Task<std::expected<FileCopied, std::string>> copy_file_verified(
    ovist_runtime::BlockingPool& pool, std::shared_ptr<files::FileOps> ops, sfs::path from, sfs::path to,
    std::optional<std::string> known, std::function<void(std::uint64_t)> progress, bool hash_while_writing) {
  std::shared_ptr<checksum::HashingFileOps> hashing;
  if (hash_while_writing) hashing = std::make_shared<checksum::HashingFileOps>(ops);
  auto copy = [ops, hashing, from, to, progress = std::move(progress)] {
    return copy_bytes(hashing ? static_cast<files::FileOps&>(*hashing) : *ops, from, to, progress);
  };
  auto copied = co_await blocking(pool, std::move(copy), copy_failure(from, std::string(kJoinFailure)));
  if (!copied) co_return std::unexpected(std::move(copied.error()));
  std::optional<std::string> failure;
  files::IoResult<std::string> of_copy = std::unexpected(files::IoError::from_errno(EIO));
  if (auto followed = hashing ? hashing->take_digest_of(to) : std::nullopt) of_copy = std::move(*followed);
  else of_copy = co_await checksum::hash_file(pool, to, std::string(kJoinFailure));
  if (!of_copy) {
    failure = of_copy.error().message;
  } else {
    if (!known) {
      auto of_source = co_await checksum::hash_file(pool, from, std::string(kJoinFailure));
      if (!of_source) failure = of_source.error().message;
      else known = std::move(*of_source);
    }
    if (!failure && *known != *of_copy)
      failure = fmt::format("the copy of {} does not match the source's checksum", from.string());
  }
  if (!failure) co_return FileCopied{*copied, std::move(*of_copy)};
  auto remove = [ops, to]() -> Text {
    (void)ops->remove(to);
    return {};
  };
  (void)co_await blocking(pool, std::move(remove), std::string(kJoinFailure));
  co_return std::unexpected(std::move(*failure));
}

ovist_runtime::Task<std::expected<std::uint64_t, std::string>> copy_folder_verified(
    ovist_runtime::BlockingPool& pool, std::shared_ptr<files::FileOps> files, sfs::path source, sfs::path target) {
  // Filled by calls, not a braced list: GCC 12 destroys a braced list's elements twice in a
  // coroutine.
  std::vector<std::pair<sfs::path, sfs::path>> work;
  work.emplace_back(source, target);
  // The target's parent holds the new top folder's name.
  std::vector<sfs::path> written;
  if (target.has_parent_path()) written.push_back(target.parent_path());
  std::uint64_t total = 0;
  while (!work.empty()) {
    const sfs::path from = std::move(work.back().first);
    const sfs::path to = std::move(work.back().second);
    work.pop_back();
    auto open = [files, from, to] { return open_folder(*files, from, to); };
    auto entries = co_await blocking(pool, std::move(open), folder_failure(from, std::string(kJoinFailure)));
    if (!entries) co_return std::unexpected(std::move(entries.error()));
    written.push_back(to);
    for (const auto& e : *entries) {
      if (e.kind == Entry::Kind::link) continue;
      if (e.kind == Entry::Kind::folder) {
        work.emplace_back(from / e.name, to / e.name);
        continue;
      }
      auto copied = co_await copy_file(pool, files, from / e.name, to / e.name);
      if (!copied) co_return copied;
      total += *copied;
    }
  }
  auto sync = [files, written] { return sync_folders(*files, written); };
  auto synced = co_await blocking(pool, std::move(sync), folder_failure(target, std::string(kJoinFailure)));
  if (!synced) co_return std::unexpected(std::move(synced.error()));
  co_return total;
}

ovist_runtime::Task<Text> move_into_place(ovist_runtime::BlockingPool& pool, std::shared_ptr<files::FileOps> files,
                                          sfs::path finished, sfs::path target) {
  auto cleared = co_await remove_path(pool, files, target);
  if (!cleared) co_return cleared;
  auto rename = [files, finished, target]() -> Text {
    auto renamed = files->rename(finished, target);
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
    std::error_code ec;
    Text gone;
    if (sfs::is_directory(*copy, ec)) {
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
