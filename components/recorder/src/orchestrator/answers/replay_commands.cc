// saveReplay, quickCut and cutRange answer with the new clip.
#include "orchestrator/answers/replay_commands.h"

#include "orchestrator/clips/replay.h"
#include "orchestrator/state.h"

namespace ovist_recorder::orchestrator::answers {
namespace {

namespace api = ovist_protocol::api;
namespace pl = ovist_protocol::library;

// Takes the result by value so that the clip or the error can be moved into the reply. All three
// answers below end here, so they report success and failure in the same form.
DispatchReply clip_reply(clips::CommandResult<pl::Clip> made) {
  if (!made) return std::unexpected(std::move(made.error()));
  api::bodies::Clip body{std::move(*made)};
  return api::ResponseBody(std::move(body));
}

}  // namespace

ovist_runtime::Task<DispatchReply> answer(Orchestrator& o, cmd::SaveReplay c) {
  // The seconds are used twice: with 30, the clip's origin records 30 and save_replay is also
  // asked for 30.
  pl::ClipOrigin origin(pl::HotkeyOrigin{c.seconds});
  auto made = co_await clips::save_replay(o, std::move(origin), c.seconds);
  co_return clip_reply(std::move(made));
}

ovist_runtime::Task<DispatchReply> answer(Orchestrator& o, cmd::QuickCut c) {
  auto made = co_await clips::quick_cut(o, std::move(c.kind));
  co_return clip_reply(std::move(made));
}

ovist_runtime::Task<DispatchReply> answer(Orchestrator& o, cmd::CutRange c) {
  // Session, range and precision are passed on unchecked by this answer, so a refusal of any of
  // them comes from cut_range as its error.
  auto made = co_await clips::cut_range(o, c.session_id, c.range, c.precision, std::move(c.title));
  co_return clip_reply(std::move(made));
}

}  // namespace ovist_recorder::orchestrator::answers
