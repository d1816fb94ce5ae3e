// Whether a clip's copy at one location may be removed: the last present copy may only be
// moved. Pure; the orchestrator's and the cloud side's removals ask it before anything changes
// where a clip's footage lies.
#pragma once

#include <expected>

#include "protocol/api/command_error.h"
#include "protocol/library/clip.h"
#include "protocol/library/placement.h"

namespace ovist_recorder::commands {

// not_found "clip {} has no copy at {}" when the clip has no placement at `location`; conflict
// "this is the last copy of the clip; it can only be moved" when no other location holds a
// present copy (copying, removing and failed copies never count).
std::expected<void, ovist_protocol::api::CommandError> check_copy_removal(
    const ovist_protocol::library::Clip& clip, const ovist_protocol::library::PlacementLocation& location);

}  // namespace ovist_recorder::commands
