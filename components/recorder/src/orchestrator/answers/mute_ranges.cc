// Mute ranges by hand: listed with the mute still open on a running capture, added against the
// recording's audio tracks (for a clip its own copy of them), moved and removed; every change
// publishes the owner's whole list.
#include "orchestrator/answers/mute_ranges.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>

#include "protocol/library/mute_range.h"
#include "recorder/commands/command_errors.h"
#include "recorder/library/clips.h"
#include "recorder/library/mutes.h"
#include "orchestrator/capture/slot.h"
#include "orchestrator/mute/mute.h"
#include "orchestrator/state.h"
#include "orchestrator/status.h"

namespace ovist_recorder::orchestrator::answers {
namespace {

namespace api = ovist_protocol::api;
namespace pl = ovist_protocol::library;

// Publishes `muteRangesChanged` {target, ranges} after a command changed them.
void publish_mute_ranges(OrchestratorServices& services, pl::MuteTarget target, std::vector<pl::MuteRange> ranges) {
  publish_event(services,
                ovist_protocol::status::DaemonEvent(
                    ovist_protocol::status::DaemonEventKinds::MuteRangesChanged{std::move(target), std::move(ranges)}));
}

using ovist_protocol::api::CommandError;

// "session {} does not exist" or "clip {} does not exist", by the target's kind.
CommandError no_target(const pl::MuteTarget& target) {
  if (const auto* s = target.get<pl::SessionMutes>()) return commands::errors::no_session(s->session_id);
  return commands::errors::no_clip(target.get<pl::ClipMutes>()->clip_id);
}

CommandError no_range(const ovist_protocol::MuteRangeId& id) {
  return CommandError::not_found(fmt::format("mute range {} does not exist", id.to_string()));
}

// The checks on a range given by hand, made before any lookup.
std::optional<CommandError> bad_range(const pl::MediaRange& range) {
  if (range.start.value < 0) return CommandError::bad_request("a mute range cannot start before the session");
  if (range.end.value <= range.start.value) return CommandError::bad_request("a mute range must end after it starts");
  return std::nullopt;
}

// The audio tracks a range of `target` may silence: a session's recorded tracks, or a clip's
// own copy of them, which holds once the clip's session has gone.
ovist_runtime::Task<mute::CommandResult<std::vector<ovist_protocol::AudioTrackId>>> tracks_of(
    OrchestratorServices& services, const pl::MuteTarget& target) {
  if (const auto* s = target.get<pl::SessionMutes>()) {
    auto tracks = co_await mute::session_audio_tracks(services, s->session_id);
    co_return tracks;
  }
  const auto clip = target.get<pl::ClipMutes>()->clip_id;
  auto tracks = co_await mute::clip_audio_tracks(services, clip);
  co_return tracks;
}

DispatchReply mute_reply(pl::MuteRange mute) {
  api::bodies::MuteRange body{std::move(mute)};
  return api::ResponseBody(std::move(body));
}

}  // namespace

ovist_runtime::Task<DispatchReply> answer(Orchestrator& o, cmd::ListMuteRanges c) {
  auto listed = co_await library::mutes::list_mute_ranges(o.library, c.target);
  if (!listed) co_return std::unexpected(commands::errors::from_library(listed.error()));
  if (!*listed) co_return std::unexpected(no_target(c.target));
  auto ranges = std::move(**listed);
  // The mute open on a capture of the session right now, up to the capture position; not stored.
  if (const auto* s = c.target.get<pl::SessionMutes>()) {
    if (const auto* record = capture::find_capture(o, s->session_id)) {
      auto open = mute::open_range_snapshot(*record);
      ranges.insert(ranges.end(), std::make_move_iterator(open.begin()), std::make_move_iterator(open.end()));
    }
  }
  api::bodies::MuteRanges body{std::move(ranges)};
  co_return api::ResponseBody(std::move(body));
}

ovist_runtime::Task<DispatchReply> answer(OrchestratorServices& services, cmd::AddMuteRange c) {
  if (auto bad = bad_range(c.range)) co_return std::unexpected(std::move(*bad));
  auto tracks = co_await tracks_of(services, c.target);
  if (!tracks) co_return std::unexpected(std::move(tracks.error()));
  if (std::find(tracks->begin(), tracks->end(), c.track_id) == tracks->end())
    co_return std::unexpected(
        CommandError::bad_request(fmt::format("the recording has no audio track {}", c.track_id.value)));

  const pl::MuteRange made{ovist_protocol::MuteRangeId::generate(), c.track_id, c.range, pl::MuteSource::user};
  std::vector<pl::MuteRange> added{made};
  auto stored = co_await library::mutes::add_mute_range(services.library, c.target, std::move(added));
  if (!stored) co_return std::unexpected(commands::errors::from_library(stored.error()));
  if (!*stored) co_return std::unexpected(no_target(c.target));
  publish_mute_ranges(services, std::move((*stored)->target), std::move((*stored)->ranges));
  co_return mute_reply(made);
}

ovist_runtime::Task<DispatchReply> answer(OrchestratorServices& services, cmd::UpdateMuteRange c) {
  if (auto bad = bad_range(c.range)) co_return std::unexpected(std::move(*bad));
  auto updated = co_await library::mutes::update_mute_range(services.library, c.mute_range_id, c.range);
  if (!updated) co_return std::unexpected(commands::errors::from_library(updated.error()));
  if (!*updated) co_return std::unexpected(no_range(c.mute_range_id));
  auto& [target, ranges] = **updated;
  const auto it = std::find_if(ranges.begin(), ranges.end(), [&](const pl::MuteRange& r) { return r.id == c.mute_range_id; });
  if (it == ranges.end())
    co_return std::unexpected(CommandError::internal(fmt::format("mute range {} vanished", c.mute_range_id.to_string())));
  auto mute = *it;
  publish_mute_ranges(services, std::move(target), std::move(ranges));
  co_return mute_reply(std::move(mute));
}

ovist_runtime::Task<DispatchReply> answer(OrchestratorServices& services, cmd::RemoveMuteRange c) {
  auto removed = co_await library::mutes::remove_mute_range(services.library, c.mute_range_id);
  if (!removed) co_return std::unexpected(commands::errors::from_library(removed.error()));
  if (!*removed) co_return std::unexpected(no_range(c.mute_range_id));
  publish_mute_ranges(services, std::move((*removed)->target), std::move((*removed)->ranges));
  co_return api::ResponseBody(api::bodies::Empty{});
}

}  // namespace ovist_recorder::orchestrator::answers
