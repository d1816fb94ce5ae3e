// The denylist reader and the path check.
#include "recorder/games/denylist.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "protocol/text/utf8.h"
#include "protocol/toml/parse.h"
#include "protocol/toml/record.h"
#include "recorder/games/file_name.h"
#include "recorder/games/lower_case.h"

namespace ovist_recorder::fullscreen {

// Turns TOML denylist text into two sets of normalised strings and tests program paths against
// them. parse_denylist reads the text into a DenylistFile through the Record specialisations, then
// flattens the groups, so a group's name does not reach the result. Executable entries and checked
// file names both pass through exe_stem, which keeps the two sides comparable. load_denylist does
// the parsing for the built-in text, and is_denied does the lookups.
struct DenylistGroup {
  std::string name;
  std::vector<std::string> exes;
  std::vector<std::string> extensions;
};

struct DenylistFile {
  std::vector<DenylistGroup> group;
};

}  // namespace ovist_recorder::fullscreen

namespace ovist_protocol::toml {
namespace f = ovist_recorder::fullscreen;

// Only `name` is required here, so a group may leave out `exes` or `extensions`, and a group
// without a name makes the whole read fail.
template <>
struct Record<f::DenylistGroup> {
  static constexpr std::string_view type_name = "DenylistGroup", variant_name = "";
  static constexpr bool strict = false;
  static constexpr auto fields =
      std::make_tuple(field<&f::DenylistGroup::name>("name", read_string, Presence::required),
                      field<&f::DenylistGroup::exes>("exes", read_string_list, Presence::defaulted),
                      field<&f::DenylistGroup::extensions>("extensions", read_string_list, Presence::defaulted));
};

template <>
struct Record<f::DenylistFile> {
  static constexpr std::string_view type_name = "DenylistFile", variant_name = "";
  static constexpr bool strict = false;
  static constexpr auto fields = std::make_tuple(field<&f::DenylistFile::group>(
      "group", read_list<f::DenylistGroup, read_record<f::DenylistGroup>>, Presence::required));
};

}  // namespace ovist_protocol::toml

namespace ovist_recorder::fullscreen {
namespace {

// The text after the last dot of a file name, unless the name has none, starts with its only
// dot, or is "..".
std::optional<std::string_view> extension_of(std::string_view name) {
  // The last dot of ".." is at position 1, so the test for a leading dot would let it through with
  // an empty extension.
  if (name == "..") return std::nullopt;
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

}  // namespace

std::string DenylistError::debug() const { return fmt::format("DenylistError({})", error.display()); }

// Trimming and lower-casing come before the suffix test, so " Game.EXE " gives "game". One suffix
// is dropped at most: "a.exe.exe" gives "a.exe".
std::string exe_stem(std::string_view name) {
  std::string out = games::lower_case(ovist_protocol::text::trim_white_space(ovist_protocol::text::lossy_utf8(name)));
  if (out.size() >= 4 && out.ends_with(".exe")) out.resize(out.size() - 4);
  return out;
}

std::expected<Denylist, DenylistError> parse_denylist(std::string_view text) {
  auto tree = ovist_protocol::toml::parse(text);
  if (!tree) return std::unexpected(DenylistError{std::move(tree.error())});
  auto file = ovist_protocol::toml::read_record<DenylistFile>(*tree);
  if (!file) {
    // The record reader is handed only the tree, so the source text is added to its error here.
    file.error().document = std::string(text);
    return std::unexpected(DenylistError{std::move(file.error())});
  }
  Denylist out;
  for (const auto& g : file->group) {
    for (const auto& e : g.exes) out.exes.insert(exe_stem(e));
    for (const auto& e : g.extensions) {
      // Leading dots are removed because extension_of returns the text after the dot: ".SCR" and
      // "scr" both become "scr".
      std::string_view rest = e;
      while (rest.starts_with('.')) rest.remove_prefix(1);
      out.extensions.insert(games::lower_case(rest));
    }
  }
  return out;
}

// The text is compiled in, so a parse failure cannot be mended at run time and ends the process.
Denylist load_denylist() {
  auto list = parse_denylist(builtin_denylist_text());
  if (!list) {
    std::fprintf(stderr, "the built-in fullscreen denylist parses: %s\n", list.error().debug().c_str());
    std::abort();
  }
  return std::move(*list);
}

// A path without a file name is not denied. A listed extension denies the file whatever its stem
// is.
bool is_denied(const Denylist& list, const std::filesystem::path& path) {
  const auto name = games::file_name_of(path.native());
  if (!name) return false;
  if (!list.extensions.empty()) {
    if (const auto ext = extension_of(*name); ext && list.extensions.contains(games::lower_case(*ext))) return true;
  }
  if (list.exes.empty()) return false;
  return list.exes.contains(exe_stem(*name));
}

}  // namespace ovist_recorder::fullscreen
