// The lexical split of a POSIX path.
#include "protocol/text/path_components.h"

namespace ovist_protocol::text {

// Keeps the non-empty parts between slashes except ".", so "/a//./b/" gives "a" and "b"; ".."
// stays as a part, and the views point into the caller's bytes.
std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    const std::size_t start = i;
    while (i < path.size() && path[i] != '/') ++i;
    const auto part = path.substr(start, i - start);
    if (!part.empty() && part != ".") out.push_back(part);
  }
  return out;
}

}  // namespace ovist_protocol::text
