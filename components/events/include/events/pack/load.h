// Reading the two files of the packs folder into their records. A syntax or reader fault ends
// the read; nothing partial is returned, and the fault carries the document text so that its
// display is the positioned block ("TOML parse error at line …").
#pragma once

#include <string_view>

#include "events/pack/games_file.h"
#include "events/pack/pack_file.h"
#include "protocol/toml/error.h"

namespace ovist_events::pack::load {

ovist_protocol::toml::Result<RawGamesFile> read_games_file(std::string_view text);
// The reading step of a pack's pack.toml; validation follows on the finished record.
ovist_protocol::toml::Result<RawPack> read_pack_file(std::string_view text);

}  // namespace ovist_events::pack::load
