// The message handler: one branch per message kind. Client commands go to an answer task when
// their answer is slow or comes from outside, the rest to command dispatch, awaited here.
#include <variant>

#include "protocol/api/command.h"
#include "recorder/audio_desk/audio_desk.h"
#include "recorder/audio_programs/audio_programs.h"
#include "recorder/installed/added.h"
#include "recorder/installed/scan.h"
#include "recorder/orchestrator/account_feed.h"
#include "recorder/orchestrator/answer.h"
#include "recorder/orchestrator/capture/hotkeys.h"
#include "recorder/orchestrator/capture_events.h"
#include "recorder/orchestrator/commands.h"
#include "recorder/orchestrator/corvane/attach.h"
#include "recorder/orchestrator/corvane/link_task.h"
#include "recorder/orchestrator/derivatives.h"
#include "recorder/orchestrator/events/outputs.h"
#include "recorder/orchestrator/clips/job_results.h"
#include "recorder/orchestrator/run.h"
#include "recorder/orchestrator/session_moves.h"
#include "recorder/orchestrator/transfers/outcomes.h"
#include "recorder/orchestrator/uploads/notices.h"

namespace ovist_recorder::orchestrator {
namespace {

namespace api = ovist_protocol::api;
namespace cmd = ovist_protocol::api::commands;
namespace pl = ovist_protocol::library;

bool is_cloud(const pl::PlacementLocation& at) { return at.get<pl::CloudLocation>() != nullptr; }

// A copy or move between two devices that the cloud carries.
bool carried_by_cloud(const cmd::PlacementChange& change) {
  if (change.transfer_id || is_cloud(change.from) || is_cloud(change.to)) return false;
  const auto* from = change.from.get<pl::DeviceLocation>();
  const auto* to = change.to.get<pl::DeviceLocation>();
  return from && to && from->device_id != to->device_id;
}

bool for_cloud_link(const api::Command& c) {
  if (c.get<cmd::ServePlayback>() || c.get<cmd::PlaybackSignal>() || c.get<cmd::RelayPlayback>() ||
      c.get<cmd::StopPlayback>() || c.get<cmd::UploadDiagnostics>() || c.get<cmd::LinkCloud>() ||
      c.get<cmd::UnlinkCloud>() || c.get<cmd::GetCloudLink>() || c.get<cmd::SyncCatalog>())
    return true;
  if (const auto* r = c.get<cmd::RemovePlacement>()) return is_cloud(r->location);
  if (const auto* p = c.get<cmd::CopyPlacement>()) return carried_by_cloud(*p);
  if (const auto* p = c.get<cmd::MovePlacement>()) return carried_by_cloud(*p);
  return false;
}

bool for_installed_games(const api::Command& c) {
  return c.get<cmd::ListInstalledGames>() || c.get<cmd::AddGame>() || c.get<cmd::RemoveAddedGame>();
}

// Commands answered by tasks that this run lacks.
bool for_missing_task(const api::Command& c) { return corvane::is_link_command(c) || for_installed_games(c); }

// The installed-games commands, answered off the installed-games state.
ovist_runtime::Task<void> answer_installed_games(std::shared_ptr<installed::State> state,
                                                 ovist_runtime::BlockingPool* pool, api::Command command,
                                                 ReplySlot reply) {
  if (const auto* listing = command.get<cmd::ListInstalledGames>()) {
    auto got = co_await installed::list(state, listing->refresh);
    api::bodies::InstalledGames body{std::move(got.games), got.scanning};
    (void)reply.send(api::ResponseBody(std::move(body)));
    co_return;
  }
  if (auto* add = command.get<cmd::AddGame>()) {
    auto got = co_await installed::added::add(state, *pool, std::move(add->exe_path), std::move(add->name));
    if (!got) {
      (void)reply.send(std::unexpected(std::move(got.error())));
      co_return;
    }
    api::bodies::InstalledGame body{std::move(*got)};
    (void)reply.send(api::ResponseBody(std::move(body)));
    co_return;
  }
  auto id = command.get<cmd::RemoveAddedGame>()->game_id.value;
  auto removed = co_await installed::added::remove(state, std::move(id));
  if (!removed) {
    (void)reply.send(std::unexpected(std::move(removed.error())));
    co_return;
  }
  (void)reply.send(api::ResponseBody(api::bodies::Empty{}));
}

DispatchReply audio_test_reply(audio_desk::TestReply got) {
  if (!got) return std::unexpected(std::move(got.error()));
  api::bodies::AudioTest body{std::move(*got)};
  return api::ResponseBody(std::move(body));
}

// The audio test requests go to the desk; its answer, or its refusal, is the reply.
ovist_runtime::Task<void> answer_audio_test(std::shared_ptr<audio_desk::AudioDesk> desk, api::Command command,
                                            ReplySlot reply) {
  if (!desk) {
    (void)reply.send(std::unexpected(api::CommandError::unavailable("the recorder is shutting down")));
    co_return;
  }
  const audio_desk::AudioDesk handle = *desk;
  desk.reset();
  if (auto* start = command.get<cmd::StartAudioTest>()) {
    auto target = start->target;
    auto got = co_await handle.start_test(std::move(target));
    (void)reply.send(audio_test_reply(std::move(got)));
    co_return;
  }
  auto id = command.get<cmd::StopAudioTest>()->test_id;
  auto got = co_await handle.stop_test(id);
  (void)reply.send(audio_test_reply(std::move(got)));
}

ovist_runtime::Task<void> answer_audio_programs(ovist_runtime::BlockingPool* pool,
                                                std::shared_ptr<audio_programs::IconRegistry> registry,
                                                ReplySlot reply) {
  auto got = co_await audio_programs::answer_list(*pool, std::move(registry));
  (void)reply.send(std::move(got));
}

ovist_runtime::Task<void> on_request(Orchestrator& state, messages::Request request) {
  auto& command = *request.command;
  auto ex = co_await ovist_runtime::asio::this_coro::executor;
  if (command.get<cmd::GetCaptureDevices>() || command.get<cmd::ListMonitors>()) {
    const auto listing = command.get<cmd::GetCaptureDevices>() ? Listing::capture_devices : Listing::monitors;
    ovist_runtime::spawn(ex, answer_when_done(state.backend, listing, std::move(request.reply)));
    co_return;
  }
  if (command.get<cmd::StartAudioTest>() || command.get<cmd::StopAudioTest>()) {
    ovist_runtime::spawn(ex, answer_audio_test(state.audio_desk, std::move(command), std::move(request.reply)));
    co_return;
  }
  if (command.get<cmd::ListAudioPrograms>() && state.blocking) {
    ovist_runtime::spawn(ex, answer_audio_programs(state.blocking, state.program_icons, std::move(request.reply)));
    co_return;
  }
  if (for_cloud_link(command)) {
    ovist_runtime::spawn(ex, answer_cloud_command(state.cloud_link, std::move(command), std::move(request.reply),
                                                  state.backend));
    co_return;
  }
  if (for_installed_games(command) && state.installed && state.blocking) {
    ovist_runtime::spawn(ex, answer_installed_games(state.installed, state.blocking, std::move(command),
                                                    std::move(request.reply)));
    co_return;
  }
  if (corvane::is_link_command(command) && state.corvane) {
    ovist_runtime::spawn(ex, corvane::run_link(std::move(request.reply), std::move(command), state.corvane));
    co_return;
  }
  if (for_missing_task(command)) {
    (void)request.reply.send(std::unexpected(commands::not_built_yet(command)));
    co_return;
  }
  auto answer = co_await commands::dispatch(state, std::move(command));
  (void)request.reply.send(std::move(answer));
}

}  // namespace

ovist_runtime::Task<void> handle_message(Orchestrator& state, OrchestratorMessage message) {
  if (auto* progress = std::get_if<messages::TransferProgress>(&message.value)) {
    co_await transfers::on_progress(state, std::move(*progress));
    co_return;
  }
  if (auto* done = std::get_if<messages::TransferDone>(&message.value)) {
    co_await transfers::run(state, done->transfer_id, std::move(done->outcome));
    co_return;
  }
  switch (message.value.index()) {
    case 0:
      co_await on_request(state, std::move(std::get<messages::Request>(message.value)));
      break;
    case 1:
      state.engines.erase(std::get<messages::EngineEnded>(message.value).session_id);
      break;
    case 2:
      co_await on_job_progress(state, std::move(std::get<messages::JobProgress>(message.value)));
      break;
    case 3:
      co_await on_job_done(state, std::move(std::get<messages::JobDone>(message.value)));
      break;
    case 4:
      co_await derivatives::on_finished(state, std::move(std::get<messages::DerivativeDone>(message.value)));
      break;
    case 5: {
      auto& ask = std::get<messages::DerivativesPending>(message.value);
      (void)ask.reply.send(derivatives::has_work(state.derivatives, ask.owner));
      break;
    }
    case 6: {
      auto& run = std::get<messages::RunHotkeyAction>(message.value);
      co_await capture::hotkey_action(state, std::move(run.command));
      (void)run.done.send(std::monostate{});
      break;
    }
    case 7:
      (void)std::get<messages::Shutdown>(message.value).done.send(std::monostate{});
      break;
    case 8:
      co_await capture::on_capture_event(state, std::move(std::get<messages::CaptureEvent>(message.value)));
      break;
    case 9:
      co_await capture::on_capture_ended(state, std::move(std::get<messages::CaptureEnded>(message.value)));
      break;
    case 10:
      co_await events::on_engine_output(state, std::move(std::get<messages::EngineOutput>(message.value)));
      break;
    case 11:
      co_await events::on_match_rank(state, std::move(std::get<messages::MatchRank>(message.value)));
      break;
    case 12:
      co_await session_moves::on_session_moved(state, std::move(std::get<messages::SessionMoved>(message.value)));
      break;
    case 13:
      co_await corvane::attach_rounds(state, std::move(std::get<messages::RoundsFound>(message.value)));
      break;
    case 14:
      co_await apply_feed(state, std::move(std::get<messages::ApplyFeed>(message.value)));
      break;
    case 15:
      co_await uploads::on_upload_notice(state, std::move(std::get<messages::UploadNotice>(message.value)));
      break;
  }
}

}  // namespace ovist_recorder::orchestrator
