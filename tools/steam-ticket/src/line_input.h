// The helper's standard input: the request line, then, while a ticket is held, the rest read
// and discarded until the input ends. Read straight from the descriptor, so a reader blocked on
// it holds no lock that the process's exit would need.
#pragma once

#include <expected>
#include <string>

namespace ovist_steam_ticket {

class LineInput {
 public:
  explicit LineInput(int fd) : fd_(fd) {}

  // The bytes up to and including the first line feed, or up to the end of input; the
  // system's text when a read fails.
  std::expected<std::string, std::string> read_line();
  // Reads and discards until the input ends or a read fails.
  void drain();

 private:
  int fd_;
  std::string buffered_;
};

}  // namespace ovist_steam_ticket
