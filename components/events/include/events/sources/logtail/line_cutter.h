// The complete lines of the bytes a log tail reads, in order: each cut at a line feed, decoded
// as UTF-8 with U+FFFD for bytes that start no well-formed sequence, and stripped of the
// carriage returns and line feeds at its end. The bytes after the last line feed wait for the
// next read; a line longer than the limit is dropped whole, and so are its bytes still to come.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ovist_events::sources::logtail {

// The longest line kept, not counting its line feed.
inline constexpr std::size_t kMaxLineBytes = 64 * 1024;

class LineCutter {
 public:
  struct Cut {
    std::vector<std::string> lines;
    std::size_t dropped = 0;  // lines over the limit, counted when their dropping starts
  };

  explicit LineCutter(std::size_t max_line = kMaxLineBytes) : max_line_(max_line) {}

  // Appends `bytes` and cuts every line they complete.
  Cut push(std::string_view bytes);
  // Forgets the unfinished line (the file was truncated or replaced).
  void clear();
  std::size_t pending() const { return pending_.size(); }

 private:
  std::size_t max_line_;
  std::string pending_;
  bool skipping_ = false;  // inside a line that is being dropped
};

}  // namespace ovist_events::sources::logtail
