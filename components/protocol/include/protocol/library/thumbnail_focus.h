// The thumbnail pick of a finished clip: a focus on its most telling event and the spans in
// which the game's scene was not in play.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "protocol/games/game_event.h"
#include "protocol/id.h"
#include "protocol/jobs/thumbnail_pick.h"
#include "protocol/quantities.h"

namespace ovist_protocol::library {

// `preferred` is an index of GameEventKind's variants; one outside them means none. Times in the
// result count from the clip's start.
jobs::ThumbnailPick thumbnail_pick_for_clip(const SessionId& session, MediaTime start, MediaTime end,
                                            std::optional<std::size_t> preferred,
                                            const std::vector<games::GameEvent>& events);

}  // namespace ovist_protocol::library
