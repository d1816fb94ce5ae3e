// The lexical split of a POSIX path into its components, for the rules that compare or rebuild
// paths as text (volume paths, removable roots, rebased library paths). No file system is asked.
#pragma once

#include <string_view>
#include <vector>

namespace ovist_protocol::text {

// The parts of `path` between its "/" separators, in order, without the empty and "." ones that
// do not change where it leads: "//a/./b/" and "a/b" both give {"a", "b"}. ".." is kept as it
// stands. The views point into `path`.
std::vector<std::string_view> path_components(std::string_view path);

}  // namespace ovist_protocol::text
