// The last component of a program's path, as Linux writes it or as Wine and Proton report a
// Windows path: the text after the last '/' or '\'. None for an empty path, a root, or a path
// that ends in a separator or "..".
#pragma once

#include <optional>
#include <string_view>

namespace ovist_recorder::games {

inline std::optional<std::string_view> file_name_of(std::string_view path) {
  const auto at = path.find_last_of("/\\");
  const std::string_view name = at == std::string_view::npos ? path : path.substr(at + 1);
  if (name.empty() || name == ".." || name == ".") return std::nullopt;
  return name;
}

}  // namespace ovist_recorder::games
