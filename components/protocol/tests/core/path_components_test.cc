// The lexical split of a POSIX path.
#include "protocol/text/path_components.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace ovist_protocol {
namespace {

// Checks that splitting a path drops empty and "." parts but resolves nothing: "a/../b" keeps all
// three parts. Only an exact "." is dropped, so ".hidden" and "..." stay, and "/" yields an empty
// list.
TEST(PathComponents, EmptyAndDotPartsGoAndTheRestStayAsWritten) {
  using Parts = std::vector<std::string_view>;
  const std::pair<std::string_view, Parts> cases[] = {
      {"", {}},
      {"/", {}},
      {"//./.", {}},
      {"a", {"a"}},
      {"/media/u/E", {"media", "u", "E"}},
      {"//media///u/./E/./", {"media", "u", "E"}},
      {"a/../b", {"a", "..", "b"}},
      {"/.hidden/..x/.../", {".hidden", "..x", "..."}},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(text::path_components(path), want) << path;
}

}  // namespace
}  // namespace ovist_protocol
