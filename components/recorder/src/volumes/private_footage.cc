// The walk over POSIX calls: each entry is opened relative to its folder's descriptor without
// following a link, judged by fstat and changed by fchmod, so a name swapped for a link on the
// way changes nothing outside the root.
#include "recorder/volumes/private_footage.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ovist_recorder::volumes {
namespace {

constexpr int kOpenFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
constexpr const char* kExports = "exports";

void make_private(int fd, const struct stat& st, PrivateWalk& out) {
  if (st.st_uid != ::geteuid()) return;
  const mode_t want = st.st_mode & 0700;
  if ((st.st_mode & 07777) == want) return;
  if (::fchmod(fd, want) == 0) ++out.changed;
  else ++out.failed;
}

// Walks the folder open at `dir` (taken over and closed).
void walk(int dir, int depth, std::uint64_t cap, PrivateWalk& out) {
  DIR* listing = ::fdopendir(dir);
  if (!listing) {
    ::close(dir);
    ++out.failed;
    return;
  }
  while (dirent* entry = ::readdir(listing)) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    if (depth == 0 && std::strcmp(name, kExports) == 0) continue;
    if (out.seen >= cap) {
      out.capped = true;
      break;
    }
    ++out.seen;
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(::dirfd(listing), name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    if (type != DT_DIR && type != DT_REG) continue;
    const int fd = ::openat(::dirfd(listing), name, kOpenFlags | (type == DT_DIR ? O_DIRECTORY : 0));
    if (fd < 0) {
      // Gone meanwhile, or a link put in its place.
      if (errno != ENOENT && errno != ELOOP && errno != ENOTDIR) ++out.failed;
      continue;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      ::close(fd);
      ++out.failed;
      continue;
    }
    make_private(fd, st, out);
    if (S_ISDIR(st.st_mode) && depth + 1 < kPrivateWalkDepth) {
      walk(fd, depth + 1, cap, out);
      if (out.capped) break;
    } else {
      ::close(fd);
    }
  }
  ::closedir(listing);
}

}  // namespace

PrivateWalk make_footage_private(const std::filesystem::path& root, std::uint64_t cap) {
  PrivateWalk out;
  // The root is the user's choice and may be a link to where the footage really is.
  const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    out.reached = errno == ENOENT;
    if (!out.reached) ++out.failed;
    return out;
  }
  out.reached = true;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    ++out.failed;
    return out;
  }
  make_private(fd, st, out);
  // Kept open past the walk for the sync of its file system.
  const int keep = ::dup(fd);
  walk(fd, 0, cap, out);
  if (keep >= 0) {
    (void)::syncfs(keep);
    ::close(keep);
  }
  return out;
}

}  // namespace ovist_recorder::volumes
