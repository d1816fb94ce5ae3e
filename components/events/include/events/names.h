// Names compared and shown: the squashed key that round map and mode names are matched in, the
// meaningful pieces of a map or mode identifier, and the display name made from the pack's rules.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "events/pack/pack_file.h"

namespace ovist_events::names {

// Spaces, hyphens and underscores dropped, ASCII letters A to Z lowered; every other byte kept.
std::string name_key(std::string_view text);

// Not empty, not ASCII digits alone, and not one of "MapVariant", "Map", "DA", "MV", "GM"
// (case-sensitive).
bool is_name_piece(std::string_view piece);

// The pieces between underscores, hyphens and spaces that `is_name_piece` accepts, in text order,
// as views into `identifier`.
std::vector<std::string_view> name_pieces(std::string_view identifier);

// The `name` of the first rule whose squashed `contains` lies within the squashed identifier (an
// empty one lies within every identifier); otherwise the identifier's pieces joined by single
// spaces, or the identifier unchanged when it has none.
std::string display_name(std::string_view identifier, std::span<const pack::RawNameRule> rules);

}  // namespace ovist_events::names
