/*
 * Reads the descriptor in chunks and cuts the first line out of what has gathered; bytes after it
 * stay in `buffered_` for the next `read_line`, or are dropped by `drain`.
 */
#include "line_input.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace ovist_steam_ticket {
namespace {

constexpr std::size_t kChunk = 4096;

}  // namespace

std::expected<std::string, std::string> LineInput::read_line() {
  std::size_t searched = 0;
  for (;;) {
    if (const auto lf = buffered_.find('\n', searched); lf != std::string::npos) {
      std::string line = buffered_.substr(0, lf + 1);
      buffered_.erase(0, lf + 1);
      return line;
    }
    // What is buffered so far holds no line feed, so the next search starts at the new bytes.
    searched = buffered_.size();
    char chunk[kChunk];
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string(std::strerror(errno)));
    }
    // An unfinished last line is returned as it stands.
    if (n == 0) return std::exchange(buffered_, {});
    buffered_.append(chunk, static_cast<std::size_t>(n));
  }
}

void LineInput::drain() {
  buffered_.clear();
  char chunk[kChunk];
  for (;;) {
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
  }
}

}  // namespace ovist_steam_ticket
