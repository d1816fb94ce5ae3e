// The resources of a Windows executable (PE file), read from its headers and its resource
// section only: every offset, size and RVA is checked against the file, the directory tree is
// descended at most three levels, a directory seen before is refused and entry counts are
// capped. Nothing of the file is run. Plain functions; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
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

// Files over this size are not read.
inline constexpr std::uint64_t kMaxFileSize = std::uint64_t{512} << 20;
inline constexpr std::uint32_t kMaxEntriesPerDirectory = 4096;
inline constexpr std::uint32_t kMaxResources = 65536;
// Directories of one tree, past which it is "too many resource directories": the root, its types
// and a name directory for every resource.
inline constexpr std::uint32_t kMaxDirectories = 1 + kMaxEntriesPerDirectory + kMaxResources;
// The texts of a tree's distinct names together, past which it is "resource names too long".
inline constexpr std::uint32_t kMaxNameBytes = 1u << 20;
// The most `Resources::find` reads of one resource.
inline constexpr std::uint32_t kMaxResourceBytes = 32u << 20;

class FileBytes;

// Every resource of the file, in directory order (types, then names, then languages). Leaves refer
// into the file: nothing of a resource's data is read until it is asked for, so a tree whose leaves
// all name one blob costs a few bytes a leaf, and each distinct name is held once. Holds the file
// open while it lives.
class Resources {
 public:
  // The number of leaves.
  std::size_t size() const { return leaves_.size(); }
  // The first name listed under `type`.
  std::optional<ResourceName> first_name(std::uint16_t type) const;
  // The data of the first language of `name` under `type`, read now: none when there is none,
  // when the file no longer holds it, or when it is over kMaxResourceBytes.
  std::optional<std::vector<std::uint8_t>> find(std::uint16_t type, const ResourceName& name) const;

 private:
  friend class TreeReader;
  struct Leaf {
    std::uint32_t type = 0;  // into names_
    std::uint32_t name = 0;  // into names_
    std::uint32_t data_at = 0;  // offset in the file
    std::uint32_t data_size = 0;
  };
  std::optional<std::uint32_t> index_of(const ResourceName& name) const;

  std::shared_ptr<const FileBytes> file_;
  std::vector<ResourceName> names_;
  std::vector<Leaf> leaves_;
};

// Why a file's resources cannot be read: "not a PE file", "cannot open the file: …", or the
// damaged table's text.
using ReadError = std::string;

// The file's resources; a file without a resource section has none.
std::expected<Resources, ReadError> read_resources(const std::filesystem::path& path);

// The first four bytes are the ELF magic.
bool is_elf(const std::filesystem::path& path);

}  // namespace ovist_input::pe
