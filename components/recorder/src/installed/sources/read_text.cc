#include "recorder/installed/sources/read_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "protocol/text/utf8.h"

namespace ovist_recorder::installed::sources {

std::optional<std::string> read_file(const std::filesystem::path& path, std::uintmax_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uintmax_t>(st.st_size) > limit)
    return std::nullopt;
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    out.append(buf, static_cast<std::size_t>(got));
    if (out.size() > limit) return std::nullopt;
  }
  return out;
}

std::optional<std::string> read_utf8(const std::filesystem::path& path, std::uintmax_t limit) {
  auto bytes = read_file(path, limit);
  if (!bytes || !ovist_protocol::text::valid_utf8(*bytes)) return std::nullopt;
  return bytes;
}

std::optional<std::vector<std::filesystem::path>> sorted_entries(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec), end;
  if (ec) return std::nullopt;
  std::vector<std::filesystem::path> out;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    out.push_back(it->path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace ovist_recorder::installed::sources
