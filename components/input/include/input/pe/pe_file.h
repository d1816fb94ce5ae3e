// The resources of a Windows executable (PE file), read from its headers and its resource
// section only: every offset, size and RVA is checked against the file, the directory tree is
// descended at most three levels, a directory seen before is refused and entry counts are
// capped. Nothing of the file is run. Plain functions; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace ovist_input::pe {

inline constexpr std::uint16_t kRtIcon = 3;
inline constexpr std::uint16_t kRtGroupIcon = 14;
inline constexpr std::uint16_t kRtVersion = 16;

// A resource's name: an integer id or a name text (UTF-16 units).
using ResourceName = std::variant<std::uint16_t, std::u16string>;

// One leaf of the resource tree: its type, name, language and data bytes.
struct Resource {
  ResourceName type;
  ResourceName name;
  std::uint16_t language = 0;
  std::vector<std::uint8_t> data;
};

// Every resource of the file, in directory order (types, then names, then languages).
struct Resources {
  std::vector<Resource> all;

  // The first name listed under `type`.
  std::optional<ResourceName> first_name(std::uint16_t type) const;
  // The data of the first language of `name` under `type`.
  const std::vector<std::uint8_t>* find(std::uint16_t type, const ResourceName& name) const;
};

// Why a file's resources cannot be read: "not a PE file", "cannot open the file: …", or the
// damaged table's text.
using ReadError = std::string;

// Files over this size are not read.
inline constexpr std::uint64_t kMaxFileSize = std::uint64_t{512} << 20;
inline constexpr std::uint32_t kMaxEntriesPerDirectory = 4096;
inline constexpr std::uint32_t kMaxResources = 65536;

// The file's resources; a file without a resource section has none.
std::expected<Resources, ReadError> read_resources(const std::filesystem::path& path);
// The same over bytes held in memory.
std::expected<Resources, ReadError> parse_resources(const std::vector<std::uint8_t>& file);

// The first four bytes are the ELF magic.
bool is_elf(const std::filesystem::path& path);

}  // namespace ovist_input::pe
