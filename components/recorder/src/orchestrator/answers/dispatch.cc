// Command dispatch: the storage box's guard over the rows that record, then the family's answer
// of every command whose row names the orchestrator; a command of another answerer that reaches
// it is refused with its row's text. An orchestrator row without its answer here fails the build.
#include "orchestrator/answers/dispatch.h"

#include <variant>

#include "protocol/library/placement.h"
#include "recorder/commands/command_errors.h"
#include "recorder/commands/routes.h"
#include "orchestrator/answers/clip_edits.h"
#include "orchestrator/answers/mute_ranges.h"
#include "orchestrator/answers/placements.h"
#include "orchestrator/answers/queries.h"
#include "orchestrator/answers/replay_commands.h"
#include "orchestrator/answers/settings.h"
#include "orchestrator/answers/trash.h"
#include "orchestrator/capture/commands.h"
#include "orchestrator/capture/recording.h"
#include "orchestrator/clips/job_creation.h"
#include "orchestrator/clips/job_ended.h"

namespace ovist_recorder::orchestrator::answers {
namespace {

namespace api = ovist_protocol::api;
namespace pl = ovist_protocol::library;
using ovist_protocol::api::CommandError;

// A coroutine though it awaits nothing, so that a refusal has the same Task type as a real answer
// and both branches of the visitor in dispatch can return it. The error is taken by value and so
// lives in the coroutine's own frame.
Answer refuse(CommandError e) { co_return std::unexpected(std::move(e)); }

// These five are plain functions that hand back the capture module's task, which dispatch then
// awaits. The command objects stay unnamed because nothing in them is read.
Answer answer(Orchestrator& o, cmd::StartSession) { return capture::session_commands::start_session(o); }
Answer answer(Orchestrator& o, cmd::StopSession) { return capture::session_commands::stop_session(o); }
Answer answer(Orchestrator& o, cmd::PauseBuffer) { return capture::session_commands::pause_buffer(o); }
Answer answer(Orchestrator& o, cmd::ResumeBuffer) { return capture::session_commands::resume_buffer(o); }
Answer answer(Orchestrator& o, cmd::Bookmark) { return capture::session_commands::bookmark(o, o); }

// Job commands.
Answer answer(Orchestrator& o, cmd::CreateJob c) {
  auto job = co_await clips::create_job(o, std::move(c.spec), std::move(c.placement));
  if (!job) co_return std::unexpected(std::move(job.error()));
  co_return api::ResponseBody{api::bodies::Job{std::move(*job)}};
}
Answer answer(Orchestrator& o, cmd::CancelJob c) {
  auto job = co_await clips::cancel_job(o, o, o, c.job_id);
  if (!job) co_return std::unexpected(std::move(job.error()));
  co_return api::ResponseBody{api::bodies::Job{std::move(*job)}};
}

}  // namespace

ovist_runtime::Task<DispatchReply> dispatch(Orchestrator& o, api::Command command) {
  // Checked before the visit, so on a receiving box a command whose row records is refused before
  // its answer is called.
  if (o.receiving && commands::route_of(command).records)
    co_return std::unexpected(commands::errors::storage_box_does_not_record());
  // The visitor takes each alternative by reference and moves it out of `command`. `command` is a
  // parameter of this coroutine, so it stays alive until the awaited answer has finished.
  auto routed = std::visit(
      [&o, &command](auto& c) -> Answer {
        using C = std::decay_t<decltype(c)>;
        // Chosen at compile time for each command type: answer() is looked up only for rows that
        // name the orchestrator, so commands of other answerers need no overload. The refusing
        // branch moves nothing out, so misrouted still sees the whole command.
        if constexpr (commands::route_of<C>().answerer == commands::Answerer::orchestrator) return answer(o, std::move(c));
        else return refuse(commands::misrouted(command));
      },
      command.value);
  co_return co_await std::move(routed);
}

ovist_runtime::Task<void> answer_request(Orchestrator& o, api::Command command, ReplySlot reply) {
  // Read before the next line moves the command away; afterwards its content can no longer be
  // relied on.
  const bool starts = command.is<cmd::StartSession>() || command.is<cmd::ResumeBuffer>();
  auto answered = co_await dispatch(o, std::move(command));
  // Only a successful start or resume can wait. A failed one, or one that leaves no capture
  // starting, falls through and is answered at once.
  if (starts && answered)
    if (auto* pending = capture::starting(o)) {
      // The reply slot now belongs to the starting capture, and the answer held here is dropped
      // unsent. Returning right after keeps the moved-from slot from being used by the send below.
      pending->waiters.push_back(std::move(reply));
      co_return;
    }
  (void)reply.send(std::move(answered));
}

}  // namespace ovist_recorder::orchestrator::answers
