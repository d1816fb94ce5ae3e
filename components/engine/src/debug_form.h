// Pieces of the engine errors' diagnostic forms: quoted texts, typed values, OS errors.
#pragma once

#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "engine/store.h"

namespace ovist_engine::debug {

// Escapes just the double quote and the backslash, so a"b becomes "a\"b"; line breaks and other
// control characters pass through as they are.
inline std::string quote_text(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}
inline std::string path(const std::filesystem::path& p) { return quote_text(p.string()); }
inline std::string time(MediaTime t) { return fmt::format("MediaTime({})", t.value); }
inline std::string seq(SegmentSeq s) { return fmt::format("SegmentSeq({})", s.value); }
inline std::string session(const SessionId& id) { return fmt::format("SessionId({})", id.to_string()); }
// Of the OS error only the message goes in, quoted, so that brackets inside the message stay apart
// from the form's own.
inline std::string os(const OsError& e) { return fmt::format("Os({})", quote_text(e.message)); }

}  // namespace ovist_engine::debug
