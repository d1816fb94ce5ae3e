// Name tables of enumerations and tagged values, and the shapes passed to the sources when a
// record or a tagged value is read.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/json/error.h"

namespace ovist_protocol::json {

// A view of an ordered name table: a name's index is its position.
struct NameTable {
  const std::string_view* names;
  std::size_t size;

  // Exact, byte-for-byte match.
  std::optional<std::size_t> find(std::string_view name) const {
    for (std::size_t i = 0; i < size; ++i)
      if (names[i].size() == name.size() && names[i] == name) return i;
    return std::nullopt;
  }
  Result<std::size_t> match(std::string_view name) const {
    if (auto i = find(name)) return *i;
    return std::unexpected(fault::unknown_variant(name, names, size));
  }
};

// What a record reader is called in fault texts: "struct MediaRange" or
// "struct variant Command::CutRange".
struct StructInfo {
  std::string_view type_name;
  std::string_view variant_name;  // empty for a plain record
  std::size_t member_count;

  std::string expected() const;         // "struct X" / "struct variant T::V"
  std::string expected_length() const;  // "... with N elements" / "... with 1 element"
};

// A tagged value: its tag member, its type name and its variant names.
struct TagInfo {
  std::string_view tag_member;
  std::string_view type_name;
  NameTable variants;

  std::string expected() const { return "internally tagged enum " + std::string(type_name); }
};

}  // namespace ovist_protocol::json
