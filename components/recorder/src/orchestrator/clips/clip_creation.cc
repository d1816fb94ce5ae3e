// Creating a clip: its record with mute ranges and its queued cut, stored together and announced.
#include "orchestrator/clips/clip_creation.h"


#include "protocol/status/daemon_event.h"
#include "protocol/text/utf8.h"
#include "recorder/commands/command_errors.h"
#include "recorder/library/clips.h"
#include "recorder/library/sessions.h"
#include "orchestrator/clips/cut_queue.h"
#include "orchestrator/clips/labels.h"
#include "orchestrator/clips/replay.h"
#include "orchestrator/mute/mute.h"
#include "orchestrator/state.h"
#include "orchestrator/status.h"

namespace ovist_recorder::orchestrator::clips {

namespace pl = ovist_protocol::library;
using ovist_protocol::status::DaemonEvent;
using ovist_protocol::status::DaemonEventKinds;

namespace {

// The pending record of a new clip over `range` of `session`, not yet stored. A clip cut from
// clip `from` stands without the session: once the session has gone it takes the game of `from`
// and no round tags.
ovist_runtime::Task<CommandResult<pl::Clip>> pending_clip(OrchestratorServices& services, std::optional<std::string> title,
                                                          pl::ClipOrigin origin, ovist_protocol::SessionId session,
                                                          pl::MediaRange range, const pl::Clip* from = nullptr) {
  auto loaded = co_await library::sessions::get_session(services.library, session);
  if (!loaded) co_return std::unexpected(commands::errors::from_library(loaded.error()));
  if (!*loaded && !from) co_return std::unexpected(commands::errors::no_session(session));

  const bool blank = !title || ovist_protocol::text::trim_white_space(*title).empty();
  pl::Clip clip;
  clip.id = ovist_protocol::ClipId::generate();
  clip.session_id = session;
  clip.range = range;
  clip.title = blank ? game_event_label(origin, range.start, range.end) : *title;
  clip.game = *loaded ? (*loaded)->game : from->game;
  clip.created_at = ovist_protocol::now_ms();
  clip.origin = std::move(origin);
  clip.state = pl::ClipState(pl::ClipPending{});
  if (*loaded) clip.tags = round_labels((*loaded)->matches, range.start, range.end);
  // The tracks the library stores with it: those of the clip cut from when known, else the session's.
  if (from && !from->tracks.empty())
    clip.tracks = from->tracks;
  else if (*loaded)
    clip.tracks = (*loaded)->tracks;
  clip.recorded_on = services.device_id;
  co_return clip;
}

// Stores and announces `clip`, then has the session's mute ranges copied over it; a clip cut
// from clip `from` takes its tracks, and its mute ranges when the session and its ranges have
// gone.
ovist_runtime::Task<CommandResult<void>> store_pending_clip(OrchestratorServices& services, CaptureState& capture_state,
                                                           const pl::Clip& clip, const pl::Clip* from = nullptr) {
  std::optional<ovist_protocol::ClipId> cut_from;
  if (from) cut_from = from->id;
  auto inserted = co_await library::clips::insert_clip(services.library, clip, cut_from);
  if (!inserted) co_return std::unexpected(commands::errors::from_library(inserted.error()));
  publish_event(services, DaemonEvent(DaemonEventKinds::ClipCreated{clip}));
  if (!from) {
    co_await mute::copy_ranges_to_clip(services, capture_state, clip);
    co_return CommandResult<void>{};
  }
  auto session = co_await library::sessions::get_session(services.library, clip.session_id);
  if (session && *session) {
    co_await mute::copy_ranges_to_clip(services, capture_state, clip);
    co_return CommandResult<void>{};
  }
  co_await mute::copy_clip_ranges_to_clip(services, *from, clip);
  co_return CommandResult<void>{};
}

}  // namespace

ovist_runtime::Task<CommandResult<pl::Clip>> insert_pending_clip(OrchestratorServices& services,
                                                                 CaptureState& capture_state,
                                                                 std::optional<std::string> title,
                                                                 pl::ClipOrigin origin, const pl::Clip& from,
                                                                 pl::MediaRange range) {
  const pl::Clip* source = &from;
  auto clip = co_await pending_clip(services, std::move(title), std::move(origin), from.session_id, range, source);
  if (!clip) co_return std::unexpected(std::move(clip.error()));
  auto stored = co_await store_pending_clip(services, capture_state, *clip, source);
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  co_return std::move(*clip);
}

ovist_runtime::Task<CommandResult<ovist_protocol::library::Clip>> create_clip(Orchestrator& o, ClipRequest request) {
  auto clip = co_await pending_clip(o, std::move(request.title), std::move(request.origin), request.session_id,
                                    request.range);
  if (!clip) co_return std::unexpected(std::move(clip.error()));
  // The clip, its mute ranges and its cut in one synced commit: a save pays one sync before its
  // answer.
  auto queued = co_await queue_new_clip(o, *clip, request.precision);
  if (queued) co_return std::move(*clip);
  // Nothing was stored: the clip is stored failed with the refusal, so that the failure shows.
  auto stored = co_await store_pending_clip(o, o, *clip);
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  co_await fail_unqueued(o, clip->id, queued.error());
  co_return std::unexpected(std::move(queued.error()));
}

ovist_runtime::Task<void> fail_unqueued(OrchestratorServices& services, ovist_protocol::ClipId clip,
                                        const ovist_protocol::api::CommandError& refusal) {
  pl::ClipState failed(pl::ClipFailed{refusal.to_api_error().message});
  co_await set_clip_state(services, clip, std::move(failed));
}

}  // namespace ovist_recorder::orchestrator::clips
