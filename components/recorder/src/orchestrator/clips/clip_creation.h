// Where a clip is born: the pending record with its mute ranges, announced at once, then its cut
// queued. Called by the replay and cut entry points and the automatic clips. Orchestrator task.
#pragma once

#include <optional>
#include <string>

#include "protocol/id.h"
#include "protocol/jobs/cut_precision.h"
#include "protocol/library/clip.h"
#include "protocol/library/clip_origin.h"
#include "protocol/library/media_range.h"
#include "runtime/task.h"
#include "orchestrator/clips/command_result.h"

namespace ovist_recorder::orchestrator {
struct Orchestrator;
struct OrchestratorServices;
struct CaptureState;
}  // namespace ovist_recorder::orchestrator

namespace ovist_recorder::orchestrator::clips {

struct ClipRequest {
  // None (or blank): the origin's label.
  std::optional<std::string> title;
  ovist_protocol::library::ClipOrigin origin;
  ovist_protocol::SessionId session_id;
  ovist_protocol::library::MediaRange range;
  ovist_protocol::jobs::CutPrecision precision = ovist_protocol::jobs::CutPrecision::keyframe;
};

// Creates the pending record of a clip cut from a span of clip `from` (the origin's label as its
// title when none or a blank one is given, the session's round tags), publishes `clipCreated`,
// then has the session's mute ranges copied over it. It has the tracks of `from`, and stands
// without the session: once that has gone it takes the game and the mute ranges of `from`.
// The library's error.
ovist_runtime::Task<CommandResult<ovist_protocol::library::Clip>> insert_pending_clip(
    OrchestratorServices& services, CaptureState& capture_state, std::optional<std::string> title,
    ovist_protocol::library::ClipOrigin origin, const ovist_protocol::library::Clip& from,
    ovist_protocol::library::MediaRange range);

// The stored clip; `clipCreated` precedes its cut's first `jobUpdated`, and the clip, its mute
// ranges and its cut job are on the disk, in one commit, before either. When queuing the cut
// fails the clip is stored failed with the refusal's text (`clipUpdated`), and the refusal is
// the answer.
ovist_runtime::Task<CommandResult<ovist_protocol::library::Clip>> create_clip(Orchestrator& o, ClipRequest request);

// Stores a clip whose cut could not be queued as failed with the refusal's text and announces
// it: left pending it would wait for ever and hold its session's trash.
ovist_runtime::Task<void> fail_unqueued(OrchestratorServices& services, ovist_protocol::ClipId clip,
                                        const ovist_protocol::api::CommandError& refusal);

}  // namespace ovist_recorder::orchestrator::clips
