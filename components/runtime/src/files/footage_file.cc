// The one open of footage for reading: non-blocking while it is judged, then a plain descriptor.
#include "runtime/files/footage_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace ovist_runtime::files {

void FootageFile::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

IoResult<void> judge_footage(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(IoError::from_errno(errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(IoError::from_errno(EISDIR));
  if (!S_ISREG(st.st_mode)) return std::unexpected(IoError::not_regular_kind(st.st_mode));
  return {};
}

IoResult<FootageFile> open_footage(const std::filesystem::path& path, FootageOpen how) {
  const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (how.follow_link ? 0 : O_NOFOLLOW);
  int fd;
  do fd = ::open(path.c_str(), flags);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(IoError::from_errno(errno));
  FootageFile file(fd);
  if (auto judged = judge_footage(fd); !judged) return std::unexpected(std::move(judged.error()));
  // Non-blocking only so that nothing in the file's place could hold the open.
  const int now = ::fcntl(fd, F_GETFL);
  if (now < 0 || ::fcntl(fd, F_SETFL, now & ~O_NONBLOCK) != 0) return std::unexpected(IoError::from_errno(errno));
  return file;
}

}  // namespace ovist_runtime::files
