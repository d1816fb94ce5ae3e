#include "recorder/installed/sources/read_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "protocol/text/utf8.h"

namespace ovist_recorder::installed::sources {

std::string ReadFault::text() const {
  switch (kind) {
    case Kind::missing: return "no such file";
    case Kind::not_a_file: return "not a regular file";
    case Kind::too_large: return fmt::format("larger than {} bytes", limit);
    case Kind::unreadable: return std::system_category().message(error);
    case Kind::not_utf8: return "not UTF-8";
  }
  return {};
}

std::expected<std::string, ReadFault> read_file_or_fault(const std::filesystem::path& path, std::uintmax_t limit) {
  using Kind = ReadFault::Kind;
  auto fault = [limit](Kind kind, int error = 0) { return std::unexpected(ReadFault{kind, limit, error}); };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? fault(Kind::missing) : fault(Kind::unreadable, errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fault(Kind::unreadable, errno);
  if (!S_ISREG(st.st_mode)) return fault(Kind::not_a_file);
  if (static_cast<std::uintmax_t>(st.st_size) > limit) return fault(Kind::too_large);
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fault(Kind::unreadable, errno);
    if (got == 0) break;
    out.append(buf, static_cast<std::size_t>(got));
    if (out.size() > limit) return fault(Kind::too_large);
  }
  return out;
}

std::expected<std::string, ReadFault> read_utf8_or_fault(const std::filesystem::path& path, std::uintmax_t limit) {
  auto bytes = read_file_or_fault(path, limit);
  if (bytes && !ovist_protocol::text::valid_utf8(*bytes)) return std::unexpected(ReadFault{ReadFault::Kind::not_utf8});
  return bytes;
}

std::optional<std::string> read_file(const std::filesystem::path& path, std::uintmax_t limit) {
  auto bytes = read_file_or_fault(path, limit);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::optional<std::string> read_utf8(const std::filesystem::path& path, std::uintmax_t limit) {
  auto bytes = read_utf8_or_fault(path, limit);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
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
