// Work folders by mkdtemp, and their removal through directory descriptors: each level is
// opened with O_NOFOLLOW and its entries unlinked relative to it, so a link swapped in anywhere
// is removed itself and nothing outside the folder is touched.
#include "recorder/cloud/playback/work_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "protocol/text/utf8.h"
#include "runtime/log.h"

namespace ovist_recorder::cloud::playback {
namespace {

using ovist_runtime::files::IoError;
using ovist_runtime::files::IoResult;

IoError last_error() { return IoError::from_errno(errno); }

// `root` as a 0700 folder of this user's own, made when missing.
IoResult<void> own_root(const std::filesystem::path& root) {
  if (::mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(last_error());
  struct stat st{};
  if (::lstat(root.c_str(), &st) != 0) return std::unexpected(last_error());
  if (!S_ISDIR(st.st_mode)) return std::unexpected(IoError::not_regular_file(root));
  if (st.st_uid != ::geteuid()) return std::unexpected(IoError::folder_owned_by_other(root));
  if ((st.st_mode & 0077) != 0 && ::chmod(root.c_str(), 0700) != 0) return std::unexpected(last_error());
  return {};
}

// Removes every entry of the open folder `dir` (which it closes).
IoResult<void> empty_dir(int dir) {
  DIR* stream = ::fdopendir(dir);
  if (!stream) {
    const auto error = last_error();
    ::close(dir);
    return std::unexpected(error);
  }
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(stream)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  IoResult<void> result;
  if (errno != 0) result = std::unexpected(last_error());
  for (const auto& name : names) {
    if (!result) break;
    struct stat st{};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) result = std::unexpected(last_error());
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      const int child = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0) {
        result = std::unexpected(last_error());
        continue;
      }
      result = empty_dir(child);
      if (result && ::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
        result = std::unexpected(last_error());
    } else if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) {
      result = std::unexpected(last_error());
    }
  }
  ::closedir(stream);
  return result;
}

int open_folder(const std::filesystem::path& folder) {
  return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

}  // namespace

IoResult<std::filesystem::path> make_work_folder(const std::filesystem::path& root,
                                                 const ovist_protocol::PlaybackId& playback_id) {
  if (root.empty()) return std::unexpected(IoError::invalid_data("no folder is set for playback pieces"));
  if (auto owned = own_root(root); !owned) return std::unexpected(std::move(owned.error()));
  std::string pattern = (root / (playback_id.to_string() + "-XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) return std::unexpected(last_error());
  return std::filesystem::path(pattern);
}

IoResult<void> remove_work_folder(const std::filesystem::path& folder) {
  const int dir = open_folder(folder);
  if (dir < 0) {
    const int err = errno;
    if (err == ENOENT) return {};
    // A link in the folder's place goes itself.
    if ((err == ELOOP || err == ENOTDIR) && (::unlink(folder.c_str()) == 0 || errno == ENOENT)) return {};
    return std::unexpected(IoError::from_errno(err));
  }
  if (auto emptied = empty_dir(dir); !emptied) return emptied;
  if (::rmdir(folder.c_str()) != 0 && errno != ENOENT) return std::unexpected(last_error());
  return {};
}

IoResult<void> clear_work_folders(const std::filesystem::path& root) {
  const int dir = open_folder(root);
  if (dir < 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(last_error());
  }
  return empty_dir(dir);
}

ovist_runtime::Task<void> clear_playback_folders(ovist_runtime::BlockingPool& pool, std::filesystem::path root) {
  auto clearing = pool.spawn([root] { return clear_work_folders(root); });
  auto cleared = co_await clearing.join();
  std::string error;
  if (!cleared) error = cleared.error().message();
  else if (!*cleared) error = cleared->error().message;
  if (!error.empty())
    OVIST_LOG_WARN("ovist_recorder::cloud::playback", "the pieces of earlier playbacks could not be removed",
                   {"path", ovist_protocol::text::lossy_utf8(root.string())}, {"err", error});
}

}  // namespace ovist_recorder::cloud::playback
