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

DispatchReply empty_reply() { return api::ResponseBody(api::bodies::Empty{}); }

// Refuses a live session or one whose clips still wait for their cut; an unknown id passes.
ovist_runtime::Task<std::expected<void, CommandError>> may_trash(OrchestratorServices& services,
                                                                 const ovist_protocol::SessionId& id) {
  auto session = co_await library::sessions::get_session(services.library, id);
  if (!session) co_return std::unexpected(commands::errors::from_library(session.error()));
  if (!*session) co_return std::expected<void, CommandError>{};
  if ((*session)->state.is<pl::LiveSession>())
    co_return std::unexpected(CommandError::conflict(fmt::format("session {} is still recording", id.to_string())));
  auto pending = co_await library::clips::pending_ranges(services.library, id);
  if (!pending) co_return std::unexpected(commands::errors::from_library(pending.error()));
  if (!pending->empty())
    co_return std::unexpected(CommandError::conflict(
        fmt::format("session {} is finishing {} clip(s)", id.to_string(), pending->size())));
  co_return std::expected<void, CommandError>{};
}

}  // namespace

ovist_runtime::Task<DispatchReply> answer(OrchestratorServices& services, cmd::DeleteClips c) {
  auto moved = co_await library::clips::delete_clip(services.library, std::move(c.clip_ids), ovist_protocol::now_ms());
  if (!moved) co_return std::unexpected(commands::errors::from_library(moved.error()));
  if (!moved->empty()) publish_event(services, DaemonEvent(DaemonEventKinds::ClipsDeleted{std::move(*moved)}));
  co_return empty_reply();
}

ovist_runtime::Task<DispatchReply> answer(OrchestratorServices& services, cmd::RestoreClips c) {
  auto restored = co_await library::clips::restore_clip(services.library, std::move(c.clip_ids), ovist_protocol::now_ms());
  if (!restored) co_return std::unexpected(commands::errors::from_library(restored.error()));
  for (const auto& clip : *restored) publish_event(services, DaemonEvent(DaemonEventKinds::ClipUpdated{clip}));
  api::bodies::Clips body{std::move(*restored), std::nullopt};
  co_return api::ResponseBody(std::move(body));
}

ovist_runtime::Task<DispatchReply> answer(OrchestratorServices& services, cmd::DeleteSessions c) {
  // Every id is checked before anything moves: one refusal leaves all of them where they are.
  for (const auto& id : c.session_ids) {
    auto allowed = co_await may_trash(services, id);
    if (!allowed) co_return std::unexpected(std::move(allowed.error()));
  }
  auto moved =
      co_await library::sessions::trash_session(services.library, std::move(c.session_ids), ovist_protocol::now_ms());
  if (!moved) co_return std::unexpected(commands::errors::from_library(moved.error()));
  if (!moved->empty()) publish_event(services, DaemonEvent(DaemonEventKinds::SessionsDeleted{std::move(*moved)}));
  co_return empty_reply();
}

ovist_runtime::Task<DispatchReply> answer(OrchestratorServices& services, cmd::RestoreSessions c) {
  auto restored = co_await library::sessions::restore_session(services.library, std::move(c.session_ids));
  if (!restored) co_return std::unexpected(commands::errors::from_library(restored.error()));
  for (const auto& session : *restored) publish_event(services, DaemonEvent(DaemonEventKinds::SessionUpdated{session}));
  api::bodies::Sessions body{std::move(*restored), std::nullopt};
  co_return api::ResponseBody(std::move(body));
}

}  // namespace ovist_recorder::orchestrator::answers
