// The command routes: the answerer a row names, the texts of commands that reach the wrong one,
// and the tasks that answer what the orchestrator does not.
#include "recorder/commands/routes.h"

#include <fmt/format.h>

#include "recorder/cloud/handle.h"
#include "recorder/cloud/link/commands.h"
#include "recorder/cloud/sync/diagnostics.h"
#include "recorder/commands/command_errors.h"
#include "recorder/commands/corvane_link.h"
#include "recorder/commands/side_answers.h"
#include "runtime/oneshot.h"

namespace ovist_recorder::commands {
namespace {

namespace api = ovist_protocol::api;
namespace cmd = ovist_protocol::api::commands;
namespace pl = ovist_protocol::library;
using orchestrator::DispatchReply;
using orchestrator::ReplySlot;

bool is_cloud(const pl::PlacementLocation& at) { return at.get<pl::CloudLocation>() != nullptr; }

// A copy or move between two devices.
bool between_pcs(const cmd::PlacementChange& change) {
  if (change.transfer_id || is_cloud(change.from) || is_cloud(change.to)) return false;
  const auto* from = change.from.get<pl::DeviceLocation>();
  const auto* to = change.to.get<pl::DeviceLocation>();
  return from && to && from->device_id != to->device_id;
}

bool cloud_carries(const api::Command& c) {
  if (const auto* r = c.get<cmd::RemovePlacement>()) return is_cloud(r->location);
  if (const auto* p = c.get<cmd::CopyPlacement>()) return between_pcs(*p);
  if (const auto* p = c.get<cmd::MovePlacement>()) return between_pcs(*p);
  return false;
}

// From the cloud, `uploadDiagnostics` is carried out before it is answered; a local client's
// only wakes the diagnostics upload.
ovist_runtime::Task<void> answer_cloud_side(Answerers handles, Caller caller, api::Command command, ReplySlot reply) {
  if (!handles.cloud) {
    (void)reply.send(std::unexpected(errors::not_in_this_build(command.tag())));
    co_return;
  }
  if (caller == Caller::cloud && command.is<cmd::UploadDiagnostics>()) {
    auto done = co_await cloud::connector::upload_diagnostics(std::move(handles.cloud), std::move(handles.orchestrator));
    if (!done) (void)reply.send(std::unexpected(std::move(done.error())));
    else (void)reply.send(api::ResponseBody(api::bodies::Empty{}));
    co_return;
  }
  auto answer = co_await cloud::handle_command(std::move(handles.cloud), std::move(command), std::move(handles.backend));
  (void)reply.send(std::move(answer));
}

ovist_runtime::Task<void> answer_aside(Answerers handles, Caller caller, Answerer answerer, api::Command command,
                                       ReplySlot reply) {
  switch (answerer) {
    case Answerer::orchestrator:
    case Answerer::local_only:
      (void)reply.send(std::unexpected(misrouted(command)));
      co_return;
    case Answerer::cloud_side:
      co_await answer_cloud_side(std::move(handles), caller, std::move(command), std::move(reply));
      co_return;
    case Answerer::capture_listings:
      co_await answer_capture_listing(std::move(handles.backend), std::move(command), std::move(reply));
      co_return;
    case Answerer::audio_desk:
      co_await answer_audio_test(std::move(handles.audio_desk), std::move(command), std::move(reply));
      co_return;
    case Answerer::audio_programs:
      if (!handles.blocking || !handles.program_icons) break;
      co_await answer_audio_programs(handles.blocking, std::move(handles.program_icons), std::move(reply));
      co_return;
    case Answerer::installed_games:
      if (!handles.installed || !handles.blocking) break;
      co_await answer_installed_games(std::move(handles.installed), handles.blocking, std::move(command),
                                      std::move(reply));
      co_return;
    case Answerer::corvane:
      if (!handles.corvane) break;
      co_await run_corvane_link(std::move(reply), std::move(command), std::move(handles.corvane));
      co_return;
  }
  (void)reply.send(std::unexpected(errors::not_in_this_build(command.tag())));
}

// Waits for the orchestrator's turn first when the row asks for it; a stopped orchestrator
// answers shutting down.
ovist_runtime::Task<void> answer_in_turn(Answerers handles, Caller caller, Answerer answerer, api::Command command,
                                         ReplySlot reply, std::optional<orchestrator::DoneReceiver> turn) {
  // Not inside a condition with `&&`: GCC 12 may run the awaited call whatever its left side.
  if (turn) {
    auto reached = co_await turn->recv();
    if (!reached) {
      (void)reply.send(std::unexpected(orchestrator::shutting_down()));
      co_return;
    }
  }
  co_await answer_aside(std::move(handles), caller, answerer, std::move(command), std::move(reply));
}

}  // namespace

Answerer answerer_of(const api::Command& command) {
  const auto& row = route_of(command);
  if (row.cloud_may_carry && cloud_carries(command)) return Answerer::cloud_side;
  return row.answerer;
}

api::CommandError misrouted(const api::Command& command) {
  switch (route_of(command).answerer) {
    case Answerer::cloud_side:
      return api::CommandError::internal("cloud commands are answered by the cloud link");
    case Answerer::corvane:
      return api::CommandError::internal("Corvane commands are answered by the Corvane link");
    case Answerer::installed_games:
      return api::CommandError::internal("installed games are answered off the recorder state");
    case Answerer::local_only:
      return api::CommandError::unavailable("audio levels are only sent over the local WebSocket");
    case Answerer::audio_desk:
      return api::CommandError::internal("audio tests are answered by the audio desk");
    case Answerer::audio_programs:
      return api::CommandError::internal("audio programs are answered off the recorder state");
    case Answerer::capture_listings:
      return api::CommandError::internal("capture devices are listed by the media backend");
    case Answerer::orchestrator:
      break;
  }
  return api::CommandError::internal(fmt::format("`{}` is the orchestrator's own", command.tag()));
}

ovist_runtime::Task<std::optional<orchestrator::PendingReply>> send(const Answerers& answerers, Caller caller,
                                                                    api::Command command) {
  const auto answerer = answerer_of(command);
  if (answerer == Answerer::orchestrator) co_return co_await orchestrator::send(answerers.orchestrator, std::move(command));
  std::optional<orchestrator::DoneReceiver> turn;
  if (route_of(command).order == Order::after_earlier) {
    turn = co_await orchestrator::queue_turn(answerers.orchestrator);
    if (!turn) co_return std::nullopt;
  }
  auto slot = ovist_runtime::oneshot::channel<DispatchReply>();
  auto ex = co_await ovist_runtime::asio::this_coro::executor;
  ovist_runtime::spawn(ex, answer_in_turn(answerers, caller, answerer, std::move(command), std::move(slot.first),
                                          std::move(turn)));
  co_return std::optional<orchestrator::PendingReply>(std::move(slot.second));
}

ovist_runtime::Task<DispatchReply> request(const Answerers& answerers, Caller caller, api::Command command) {
  auto pending = co_await send(answerers, caller, std::move(command));
  co_return co_await orchestrator::await_reply(std::move(pending));
}

}  // namespace ovist_recorder::commands
