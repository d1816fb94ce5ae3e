// The message handler: one overload per message kind. Client commands reach it only when their
// row names the orchestrator (the command routes start every other answer elsewhere); they go
// to command dispatch, awaited here, so commands are answered one at a time (a command that
// starts a capture is answered when the capture runs, and the others meanwhile).
#include <variant>

#include "orchestrator/answers/dispatch.h"
#include "orchestrator/capture/events.h"
#include "orchestrator/capture/hotkeys.h"
#include "orchestrator/capture/recording.h"
#include "orchestrator/clips/job_ended.h"
#include "orchestrator/clips/job_task.h"
#include "orchestrator/corvane_rounds/attach.h"
#include "orchestrator/derivative_runs/runs.h"
#include "orchestrator/game_events/outputs.h"
#include "orchestrator/game_events/start.h"
#include "orchestrator/maintenance/account_feed.h"
#include "orchestrator/run.h"
#include "orchestrator/session_moves/session_moves.h"
#include "orchestrator/transfers/outcomes.h"
#include "orchestrator/uploads/notices.h"

namespace ovist_recorder::orchestrator {
namespace {

using ovist_runtime::Task;

Task<void> on(Orchestrator& state, messages::Request request) {
  // The command and its reply leave the message together, so the answering code owns both. A
  // Request must carry a command: it is dereferenced here with no check.
  co_await answers::answer_request(state, std::move(*request.command), std::move(request.reply));
}

// Asks for CaptureState only. handle_message passes the whole Orchestrator, which converts to the
// part an overload names, so the message type alone picks the overload.
Task<void> on(CaptureState& capture_state, messages::EngineEnded ended) {
  capture_state.engines.erase(ended.session_id);
  // The body awaits nothing, so this co_return is what makes the function a coroutine and gives
  // the caller a Task to await.
  co_return;
}

Task<void> on(Orchestrator& state, messages::JobProgress progress) {
  co_await clips::on_job_progress(state, state, std::move(progress));
}
Task<void> on(Orchestrator& state, messages::JobDone done) { co_await clips::on_job_done(state, std::move(done)); }

Task<void> on(Orchestrator& state, messages::DerivativeDone done) {
  co_await derivative_runs::on_finished(state, std::move(done));
}

// Answered from the state in memory. The result of the send is dropped, so an asker that has
// stopped waiting changes nothing here.
Task<void> on(DerivativeState& derivative_state, messages::DerivativesPending ask) {
  (void)ask.reply.send(derivative_runs::has_work(derivative_state.derivatives, ask.owner));
  co_return;
}

Task<void> on(Orchestrator& state, messages::RunHotkeyAction run) {
  // Awaited before `done` is sent, so whoever waits on `done` goes on only once the action has run
  // its course.
  co_await capture::hotkey_action(state, std::move(run.command));
  (void)run.done.send(std::monostate{});
}

// Stops nothing itself: it changes no state and only reports that this message had its turn.
Task<void> on(Orchestrator&, messages::Shutdown stop) {
  (void)stop.done.send(std::monostate{});
  co_return;
}

// Touches no state; the answer only tells the sender that the handler has got as far as this
// message.
Task<void> on(Orchestrator&, messages::Turn turn) {
  (void)turn.done.send(std::monostate{});
  co_return;
}

Task<void> on(Orchestrator& state, messages::CaptureEvent event) {
  co_await capture::on_capture_event(state, std::move(event));
}
Task<void> on(Orchestrator& state, messages::CaptureStarted started) {
  co_await capture::on_capture_started(state, std::move(started));
}
Task<void> on(Orchestrator& state, messages::CaptureEnded ended) {
  co_await capture::on_capture_ended(state, std::move(ended));
}
Task<void> on(Orchestrator& state, messages::EngineOutput output) {
  co_await game_events::on_engine_output(state, std::move(output));
}
Task<void> on(Orchestrator& state, messages::SourcesStarted started) {
  co_await game_events::on_sources_started(state, std::move(started));
}
Task<void> on(Orchestrator& state, messages::MatchRank rank) {
  co_await game_events::on_match_rank(state, state, std::move(rank));
}
Task<void> on(Orchestrator& state, messages::SessionMoved moved) {
  co_await session_moves::on_session_moved(state, std::move(moved));
}
Task<void> on(Orchestrator& state, messages::RoundsFound found) {
  co_await corvane_rounds::attach_rounds(state, state, state, std::move(found));
}
Task<void> on(Orchestrator& state, messages::ApplyFeed feed) {
  co_await maintenance::apply_feed(state, std::move(feed));
}
Task<void> on(Orchestrator& state, messages::UploadNotice notice) {
  co_await uploads::on_upload_notice(state, std::move(notice));
}
Task<void> on(Orchestrator& state, messages::TransferProgress progress) {
  co_await transfers::on_progress(state, state, std::move(progress));
}
Task<void> on(Orchestrator& state, messages::TransferDone done) {
  // The id is read and the outcome moved in one call; they are separate members, so the order in
  // which the arguments are evaluated does not matter.
  co_await transfers::run(state, done.transfer_id, std::move(done.outcome));
}

}  // namespace

ovist_runtime::Task<void> handle_message(Orchestrator& state, OrchestratorMessage message) {
  // The visitor must accept each alternative of the variant and return the same type, so a new
  // message kind without an `on` overload does not compile. The lambda is no coroutine itself: it
  // passes on the Task of `on`, whose message parameter is taken by value and so lives in that
  // coroutine's own frame.
  co_await std::visit([&state](auto& m) { return on(state, std::move(m)); }, message.value);
}

}  // namespace ovist_recorder::orchestrator
