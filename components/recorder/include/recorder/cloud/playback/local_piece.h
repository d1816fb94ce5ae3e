// One planned piece of a playback as this PC keeps it: the piece its plan names, and the file the
// senders read it from. Serving builds the list in plan order; the playback's session task owns
// it. Plain value.
#pragma once

#include <filesystem>

#include "protocol/settings/playback_plan.h"

namespace ovist_recorder::cloud::playback {

struct LocalPiece {
  ovist_protocol::settings::PlaybackPiece piece;
  std::filesystem::path file;
  bool operator==(const LocalPiece&) const = default;
};

}  // namespace ovist_recorder::cloud::playback
