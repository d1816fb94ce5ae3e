// cutClip makes a new clip from a span of an existing one; updateClip edits a clip and re-cuts it
// when its span changes. Both cut from the session's segments while they hold the span, else
// from the clip's own file.
#include "orchestrator/answers/clip_edits.h"

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "protocol/status/daemon_event.h"
#include "protocol/text/utf8.h"
#include "recorder/commands/command_errors.h"
#include "recorder/library/clips.h"
#include "orchestrator/clips/clip_creation.h"
#include "orchestrator/clips/cut_queue.h"
#include "orchestrator/clips/job_creation.h"
#include "orchestrator/mute/mute.h"
#include "orchestrator/state.h"
#include "orchestrator/status.h"
#include "orchestrator/uploads/queue.h"

namespace ovist_recorder::orchestrator::answers {
namespace {

namespace api = ovist_protocol::api;
namespace pl = ovist_protocol::library;
namespace jobs = ovist_protocol::jobs;
using ovist_protocol::api::CommandError;
using ovist_protocol::status::DaemonEvent;
using ovist_protocol::status::DaemonEventKinds;

bool blank(const std::string& text) { return ovist_protocol::text::trim_white_space(text).empty(); }

DispatchReply clip_reply(pl::Clip clip) {
  api::bodies::Clip body{std::move(clip)};
  return api::ResponseBody(std::move(body));
}

pl::MediaRange range_of(const clips::RangeSource& source) {
  if (const auto* s = std::get_if<clips::RangeSources::Session>(&source)) return s->range;
  return std::get<clips::RangeSources::ClipFile>(source).range;
}

// Queues the cut of `clip` (carrying the source's range) from the source, with keyframe
// precision; a re-cut names the clip as it was.
ovist_runtime::Task<clips::CommandResult<jobs::Job>> queue_from(Orchestrator& o, pl::Clip clip,
                                                                const clips::RangeSource& source,
                                                                std::optional<clips::Recut> recut) {
  if (std::holds_alternative<clips::RangeSources::Session>(source)) {
    auto queued = co_await clips::queue_cut(o, std::move(clip), jobs::CutPrecision::keyframe, std::move(recut));
    co_return queued;
  }
  const auto& file = std::get<clips::RangeSources::ClipFile>(source);
  auto path = file.file;
  auto queued = co_await clips::queue_cut_from_clip(o, std::move(clip), std::move(path), file.clip_start,
                                                    jobs::CutPrecision::keyframe, std::move(recut));
  co_return queued;
}

// Offers `clip`, as the edit left it, to the upload queue when the patch stars it and it is
// ready. Only a patch that stars it: a rename or a review of a clip starred while starred clips
// stayed on this PC leaves it here.
ovist_runtime::Task<void> offer_if_starred(Orchestrator& o, const pl::ClipPatch& patch, const pl::Clip& clip) {
  if (patch.starred != true || !clip.state.is<pl::ClipReady>()) co_return;
  co_await uploads::queue_clip(o, o, clip);
}

}  // namespace

ovist_runtime::Task<DispatchReply> answer(Orchestrator& o, cmd::CutClip c) {
  auto row = co_await library::clips::get_clip(o.library, c.clip_id);
  if (!row) co_return std::unexpected(commands::errors::from_library(row.error()));
  if (!*row) co_return std::unexpected(commands::errors::no_clip(c.clip_id));
  const pl::Clip from = (*row)->clip;
  auto source = co_await clips::validate_range(o, from, (*row)->file, c.range);
  if (!source) co_return std::unexpected(std::move(source.error()));

  std::optional<std::string> title = c.title && !blank(*c.title) ? *c.title : from.title;
  pl::ClipOrigin origin(pl::TimelineCutOrigin{});
  auto made = co_await clips::insert_pending_clip(o, o, std::move(title), std::move(origin), from,
                                                 range_of(*source));
  if (!made) co_return std::unexpected(std::move(made.error()));
  std::optional<clips::Recut> no_recut;
  auto queued = co_await queue_from(o, *made, *source, std::move(no_recut));
  if (!queued) {
    co_await clips::fail_unqueued(o, made->id, queued.error());
    co_return std::unexpected(std::move(queued.error()));
  }
  co_return clip_reply(std::move(*made));
}

ovist_runtime::Task<DispatchReply> answer(Orchestrator& o, cmd::UpdateClip c) {
  auto row = co_await library::clips::get_clip(o.library, c.clip_id);
  if (!row) co_return std::unexpected(commands::errors::from_library(row.error()));
  if (!*row) co_return std::unexpected(commands::errors::no_clip(c.clip_id));
  pl::Clip clip = (*row)->clip;
  const auto& patch = c.patch;

  std::optional<clips::RangeSource> recut;
  if (patch.range && *patch.range != clip.range) {
    if (clip.state.is<pl::ClipPending>()) co_return std::unexpected(CommandError::conflict("the clip is still being written"));
    auto source = co_await clips::validate_range(o, clip, (*row)->file, *patch.range);
    if (!source) co_return std::unexpected(std::move(source.error()));
    recut = std::move(*source);
  }
  if (patch.title && blank(*patch.title)) co_return std::unexpected(CommandError::bad_request("title must not be empty"));

  if (patch.title || patch.starred || patch.reviewed) {
    pl::ClipEdit edit;
    edit.title = patch.title;
    edit.starred = patch.starred;
    edit.reviewed = patch.reviewed;
    auto edited = co_await library::clips::update_clip(o.library, clip.id, std::move(edit), ovist_protocol::now_ms());
    if (!edited) co_return std::unexpected(commands::errors::from_library(edited.error()));
    if (!*edited) co_return std::unexpected(commands::errors::no_clip(c.clip_id));
    clip = std::move(**edited);
  }

  if (recut) {
    // The queue stores the new range and pending state, and announces them, once the cut is
    // queued; a refusal leaves the span as it was (an edit above stays stored).
    pl::Clip changed = clip;
    changed.range = range_of(*recut);
    changed.state = pl::ClipState(pl::ClipPending{});
    std::optional<clips::Recut> before(clips::Recut{clip});
    auto queued = co_await queue_from(o, changed, *recut, std::move(before));
    if (!queued) {
      publish_event(o, DaemonEvent(DaemonEventKinds::ClipUpdated{clip}));
      co_await offer_if_starred(o, patch, clip);
      co_return std::unexpected(std::move(queued.error()));
    }
    // The re-cut clip is offered, as every clip is, when its cut has finished.
    co_return clip_reply(std::move(changed));
  }
  publish_event(o, DaemonEvent(DaemonEventKinds::ClipUpdated{clip}));
  co_await offer_if_starred(o, patch, clip);
  co_return clip_reply(std::move(clip));
}

}  // namespace ovist_recorder::orchestrator::answers
