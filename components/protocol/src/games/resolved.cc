/*
 * Stores and reloads the resolved list as JSON and removes entries by executable name. Reading
 * first tries the list as a whole and falls back to one entry at a time, so that one bad entry
 * doesn't cost the others.
 */
#include "protocol/games/resolved.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "protocol/text/ascii.h"
#include "protocol/text/utf8.h"

namespace ovist_protocol::games {
namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

// The last component of a Windows or POSIX path; empty when it has none (a root, a drive, or a
// path ending in "..").
std::string_view file_name(std::string_view path) {
  for (;;) {
    while (!path.empty() && is_separator(path.back())) path.remove_suffix(1);
    std::size_t cut = path.find_last_of("\\/");
    std::string_view last = cut == std::string_view::npos ? path : path.substr(cut + 1);
    // A trailing "." component is dropped and the rest is searched again: "games/x.exe/." gives
    // "x.exe".
    if (last == "." && cut != std::string_view::npos) {
      path = path.substr(0, cut);
      continue;
    }
    if (last == ".." || last == ".") return {};
    // A bare drive ("C:") is a prefix, not a file name.
    if (cut == std::string_view::npos && last.size() == 2 && last[1] == ':') return {};
    return last;
  }
}

using ovist_protocol::text::ascii_lower;
using ovist_protocol::text::equal_ignoring_ascii_case;

}  // namespace

std::expected<std::string, std::string> write_stored_list(const std::vector<Resolved>& list) {
  // Checked before anything is written: a single icon path with invalid UTF-8 fails the whole
  // list.
  for (const Resolved& r : list)
    if (r.icon_file && !ovist_protocol::text::valid_utf8(*r.icon_file)) return std::unexpected("path contains invalid UTF-8 characters");
  return json::to_json(list);
}

json::Result<std::vector<Resolved>> read_stored_list(std::string_view text) {
  return json::from_json<std::vector<Resolved>>(text);
}

json::Result<StoredEntries> read_stored_entries(std::string_view text) {
  StoredEntries out;
  if (auto whole = read_stored_list(text)) {
    out.entries = std::move(*whole);
    return out;
  }
  // The typed read failed, so the text is parsed again into untyped values. If even that fails, as
  // for text that isn't an array, there is nothing to salvage and the fault is returned.
  auto values = json::from_json<std::vector<json::Value>>(text);
  if (!values) return std::unexpected(std::move(values.error()));
  for (auto& value : *values) {
    auto entry = json::from_value<Resolved>(std::move(value));
    if (entry) {
      out.entries.push_back(std::move(*entry));
    } else {
      // The count goes up for every refused entry, but only the first fault's text is kept.
      if (out.passed_over++ == 0) out.first_fault = entry.error().display();
    }
  }
  return out;
}

void remove_by_exe_names(std::vector<Resolved>& list, const std::vector<std::string>& names) {
  std::erase_if(list, [&](const Resolved& r) {
    // Entries without an executable, or whose path has no file name, are kept.
    if (!r.game.exe) return false;
    std::string name = ovist_protocol::text::lossy_utf8(file_name(*r.game.exe));
    if (name.empty()) return false;
    // The given names are trimmed and compared without regard to ASCII case, so " Game.EXE "
    // removes an entry at "C:\x\game.exe".
    return std::any_of(names.begin(), names.end(),
                       [&](const std::string& n) { return equal_ignoring_ascii_case(ovist_protocol::text::trim_white_space(n), name); });
  });
}

}  // namespace ovist_protocol::games
