// The two texts of an executable's version resource that name a program: the product name and
// the file description, looked up under the listed translations and then the three fallback
// language and code-page pairs. What cannot be read is absent. Plain functions; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ovist_input::pe {

struct VersionStrings {
  std::optional<std::string> product_name;      // UTF-8, trimmed, never empty
  std::optional<std::string> file_description;  // UTF-8, trimmed, never empty
  bool operator==(const VersionStrings&) const = default;
};

// The first version resource of the file.
VersionStrings read_version_strings(const std::filesystem::path& path);
// Over a version resource's bytes (a VS_VERSIONINFO block).
VersionStrings version_strings_of(const std::vector<std::uint8_t>& resource);

// The value bytes at a path such as "\VarFileInfo\Translation" or
// "\StringFileInfo\040904b0\ProductName" (keys compared ignoring ASCII case); a string value's
// bytes are its UTF-16 units. None when the path is not there or runs outside the resource.
std::optional<std::vector<std::uint8_t>> query_value(const std::vector<std::uint8_t>& resource,
                                                     std::string_view path);

}  // namespace ovist_input::pe
