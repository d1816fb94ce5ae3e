// The trash: clips and ended sessions move in and out of it; every change is announced.
#include "orchestrator/answers/trash.h"

#include <fmt/format.h>

#include "protocol/status/daemon_event.h"
#include "recorder/commands/command_errors.h"
#include "recorder/library/clips.h"
#include "recorder/library/sessions.h"
#include "orchestrator/state.h"
#include "orchestrator/status.h"

namespace ovist_recorder::orchestrator::answers {
namespace {

namespace api = ovist_protocol::api;
namespace pl = ovist_protocol::library;
using ovist_protocol::api::CommandError;
using ovist_protocol::status::DaemonEvent;
using ovist_protocol::status::DaemonEventKinds;

// Shared by the two delete answers; the restore answers return the restored items instead.
DispatchReply empty_reply() { return api::ResponseBody(api::bodies::Empty{}); }

}  // namespace

ovist_runtime::Task<DispatchReply> answer(OrchestratorServices& services, cmd::DeleteClips c) {
  // The ids are moved into the library call, so c.clip_ids must not be read afterwards. What comes
  // back is the library's own account of what moved, and that is what gets announced.
  auto moved = co_await library::clips::delete_clip(services.library, std::move(c.clip_ids), ovist_protocol::now_ms());
  // Returning here keeps a failed move unannounced: listeners hear of a deletion only once the
  // library has accepted it.
  if (!moved) co_return std::unexpected(commands::errors::from_library(moved.error()));
  publish_clips_deleted(services, std::move(*moved));
  co_return empty_reply();
}

ovist_runtime::Task<DispatchReply> answer(OrchestratorServices& services, cmd::RestoreClips c) {
  auto restored = co_await library::clips::restore_clip(services.library, std::move(c.clip_ids), ovist_protocol::now_ms());
  if (!restored) co_return std::unexpected(commands::errors::from_library(restored.error()));
  // The events are built while the vector is still intact; the next statement moves it into the
  // reply, so swapping the two would announce nothing.
  for (const auto& clip : *restored) publish_event(services, DaemonEvent(DaemonEventKinds::ClipUpdated{clip}));
  api::bodies::Clips body{std::move(*restored), std::nullopt};
  co_return api::ResponseBody(std::move(body));
}

ovist_runtime::Task<DispatchReply> answer(OrchestratorServices& services, cmd::DeleteSessions c) {
  // Every id is checked before anything moves, in one library call: one refusal leaves all of
  // them where they are. A live session, or one whose clips still wait for their cut, is
  // refused; an unknown id passes.
  auto refused = co_await library::sessions::trash_refusal(services.library, c.session_ids);
  // Two layers are unpacked here: the outer one says whether the check itself ran, the inner
  // optional whether some session was refused.
  if (!refused) co_return std::unexpected(commands::errors::from_library(refused.error()));
  if (*refused) {
    const auto id = (*refused)->id.to_string();
    // Live is tested before pending, so a recording session that also has waiting clips is
    // reported as recording. One that is no longer live with pending 2 answers "session <id> is
    // finishing 2 clip(s)".
    if ((*refused)->live) co_return std::unexpected(CommandError::conflict(fmt::format("session {} is still recording", id)));
    co_return std::unexpected(
        CommandError::conflict(fmt::format("session {} is finishing {} clip(s)", id, (*refused)->pending)));
  }
  auto moved =
      co_await library::sessions::trash_session(services.library, std::move(c.session_ids), ovist_protocol::now_ms());
  if (!moved) co_return std::unexpected(commands::errors::from_library(moved.error()));
  publish_sessions_deleted(services, std::move(*moved));
  co_return empty_reply();
}

ovist_runtime::Task<DispatchReply> answer(OrchestratorServices& services, cmd::RestoreSessions c) {
  auto restored = co_await library::sessions::restore_session(services.library, std::move(c.session_ids));
  if (!restored) co_return std::unexpected(commands::errors::from_library(restored.error()));
  // One event goes out per restored session before the list is moved into the reply body.
  for (const auto& session : *restored) publish_event(services, DaemonEvent(DaemonEventKinds::SessionUpdated{session}));
  api::bodies::Sessions body{std::move(*restored), std::nullopt};
  co_return api::ResponseBody(std::move(body));
}

}  // namespace ovist_recorder::orchestrator::answers
