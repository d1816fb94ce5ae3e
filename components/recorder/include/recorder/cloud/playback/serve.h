// Serving a playback to another device of the account: `servePlayback` registers the id in the
// playback table, plans and hashes the pieces, offers the viewer's WebRTC offer to the direct
// opener, starts the playback's session task and answers with the plan. The cloud command
// handler runs it in a task of its own; the module is also the log target.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "protocol/api/command_error.h"
#include "protocol/id.h"
#include "protocol/settings/playback_plan.h"
#include "protocol/settings/playback_source.h"
#include "recorder/cloud/handle.h"
#include "recorder/media/backend.h"
#include "runtime/task.h"

namespace ovist_recorder::cloud::playback {

// The viewer's offer with the STUN servers to ask, present only when the command has an offer.
struct DirectRequest {
  std::string offer;
  std::vector<std::string> stun_urls;
};

// The plan, or the refusal: unavailable "this PC is not linked to Halvane Cloud" (nothing
// registered), conflict "playback {} is already sending" (the running one untouched), the
// planning's refusals (the id free again at once). A refused offer is no refusal: the playback
// then goes through the relay.
ovist_runtime::Task<std::expected<ovist_protocol::settings::PlaybackPlan, ovist_protocol::api::CommandError>> serve(
    std::optional<DirectRequest> direct, ovist_protocol::settings::PlaybackSource source,
    std::shared_ptr<CloudHandle> cloud, std::shared_ptr<media::MediaBackend> media,
    ovist_protocol::PlaybackId playback_id);

}  // namespace ovist_recorder::cloud::playback
