// Finishing a cut: the pending clip becomes ready with the cut's real range, size, file, kill
// tags and a placement on this PC, in one library write; then its job is stored done, and the
// upload queue, the pick-thumbnail job and the derivatives follow. Called by job completion.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/games/game_event.h"
#include "protocol/id.h"
#include "protocol/jobs/job.h"
#include "protocol/quantities.h"
#include "recorder/media/backend.h"
#include "runtime/task.h"

namespace ovist_recorder::orchestrator {
struct Orchestrator;
}  // namespace ovist_recorder::orchestrator

namespace ovist_recorder::orchestrator::clips {

// The job is stored done only once the clip is ready (so `clipUpdated` precedes the final
// `jobUpdated`); when the clip cannot be loaded or stored, the job and the clip fail with
// "cannot load clip: {}" / "cannot persist finished clip: {}". A clip gone meanwhile: the new
// file is deleted and the job still stored done.
ovist_runtime::Task<void> finish_cut(Orchestrator& o, ovist_protocol::jobs::Job job, ovist_protocol::ClipId clip,
                                     media::JobOutputs::Cut cut, std::optional<std::string> checksum);

// The kill tags of [start, end], both ends included: "Ace", "{} kills" / "1 kill", "Headshot",
// the weapon with most kills (the first seen on a tie).
std::vector<std::string> clip_kill_tags(const std::vector<ovist_protocol::games::GameEvent>& events,
                                        ovist_protocol::MediaTime start, ovist_protocol::MediaTime end);

}  // namespace ovist_recorder::orchestrator::clips
