// The fullscreen-program denylist: programs that run fullscreen without being games (the
// desktop, browsers, players, office, remote desktops, editors, chat, launchers and Halvane
// itself). Built once from the text compiled in; immutable and shared without a lock.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_set>

#include "protocol/toml/error.h"

namespace ovist_recorder::fullscreen {

struct Denylist {
  std::unordered_set<std::string> exes;        // trimmed, lower-cased, one ".exe" dropped
  std::unordered_set<std::string> extensions;  // lower-cased, leading dots dropped
};

struct DenylistError {
  ovist_protocol::toml::Error error;
  // "DenylistError(…)" with the reader's message.
  std::string debug() const;
};

// The compiled-in list.
std::string_view builtin_denylist_text();

std::expected<Denylist, DenylistError> parse_denylist(std::string_view text);
// The built-in list; a text that does not parse is a defective build and ends the process with
// "the built-in fullscreen denylist parses: …".
Denylist load_denylist();

// Whether the program at `path` (a full path or a bare file name) is on the list: its extension
// first, then its whole file name without one ".exe". Never fails.
bool is_denied(const Denylist& list, const std::filesystem::path& path);

// Trimmed of Unicode white space, lower-cased by the full Unicode mapping, one trailing ".exe"
// dropped.
std::string exe_stem(std::string_view name);

}  // namespace ovist_recorder::fullscreen
