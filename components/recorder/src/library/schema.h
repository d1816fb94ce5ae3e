// The migration scripts of the library file, in order: script n takes the schema from version
// n-1 to n. Fixed text; each runs as one batch in its own transaction.
#pragma once

#include <array>
#include <string_view>

namespace ovist_recorder::library::schema {

inline constexpr int kVersion = 16;

const std::array<std::string_view, kVersion>& migrations();

}  // namespace ovist_recorder::library::schema
