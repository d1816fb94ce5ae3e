// Command dispatch: the storage box's guard, the refusals of commands that other components
// answer, and the route of every other command to its family's answer.
#include "recorder/orchestrator/commands.h"

#include <variant>

#include "clips/replay_commands.h"
#include "orchestrator/commands/clip_edits.h"
#include "orchestrator/commands/mute_ranges.h"
#include "orchestrator/commands/placements.h"
#include "orchestrator/commands/trash.h"
#include "protocol/library/placement.h"
#include "orchestrator/capture/commands.h"
#include "query_commands.h"
#include "recorder/orchestrator/clips/completion.h"
#include "recorder/orchestrator/clips/job_creation.h"
#include "recorder/orchestrator/command_errors.h"
#include "settings_commands.h"

namespace ovist_recorder::orchestrator::commands {
namespace {

namespace api = ovist_protocol::api;
namespace pl = ovist_protocol::library;
using ovist_protocol::api::CommandError;

// The commands a storage box refuses before anything else.
bool records(const api::Command& c) {
  // These are the commands that start, steer or draw on a recording. A new command of that sort
  // has to be added by hand; otherwise dispatch lets it through on a storage box.
  return c.is<cmd::StartSession>() || c.is<cmd::StopSession>() || c.is<cmd::PauseBuffer>() ||
         c.is<cmd::ResumeBuffer>() || c.is<cmd::Bookmark>() || c.is<cmd::SaveReplay>() || c.is<cmd::QuickCut>();
}

// A coroutine, so a plain function can return a refusal with the same type as a real answer. The
// error is taken by value and thus lives in the coroutine until it is returned.
Answer refuse(CommandError e) { co_return std::unexpected(std::move(e)); }

Answer cloud_link_answers() { return refuse(CommandError::internal("cloud commands are answered by the cloud link")); }
Answer corvane_link_answers() {
  return refuse(CommandError::internal("Corvane commands are answered by the Corvane link"));
}
Answer installed_games_answered_elsewhere() {
  return refuse(CommandError::internal("installed games are answered off the recorder state"));
}
Answer audio_levels_local_only() {
  // Unavailable and not internal, unlike its neighbours: the message names the transport the
  // client has to use, whereas the others name the component that answers the command.
  return refuse(CommandError::unavailable("audio levels are only sent over the local WebSocket"));
}
Answer audio_desk_answers() { return refuse(CommandError::internal("audio tests are answered by the audio desk")); }

// A family whose answers this build does not have yet.
template <class C>
Answer answer(Orchestrator&, C) {
  // The fallback for command types without an overload of their own. A non-template overload for
  // the exact type wins over this template, so adding one is enough to put a command into service;
  // forgetting one gives this refusal and not a compile error.
  return refuse(errors::not_in_this_build(C::kTag));
}

// The overloads from here on pick the refusal by type alone; the contents of the command are not
// read.
Answer answer(Orchestrator&, cmd::ServePlayback) { return cloud_link_answers(); }
Answer answer(Orchestrator&, cmd::PlaybackSignal) { return cloud_link_answers(); }
Answer answer(Orchestrator&, cmd::RelayPlayback) { return cloud_link_answers(); }
Answer answer(Orchestrator&, cmd::StopPlayback) { return cloud_link_answers(); }
Answer answer(Orchestrator&, cmd::UploadDiagnostics) { return cloud_link_answers(); }
Answer answer(Orchestrator&, cmd::LinkCloud) { return cloud_link_answers(); }
Answer answer(Orchestrator&, cmd::UnlinkCloud) { return cloud_link_answers(); }
Answer answer(Orchestrator&, cmd::GetCloudLink) { return cloud_link_answers(); }
Answer answer(Orchestrator&, cmd::SyncCatalog) { return cloud_link_answers(); }
Answer answer(Orchestrator&, cmd::GetCorvaneLink) { return corvane_link_answers(); }
Answer answer(Orchestrator&, cmd::LinkCorvane) { return corvane_link_answers(); }
Answer answer(Orchestrator&, cmd::UnlinkCorvane) { return corvane_link_answers(); }
Answer answer(Orchestrator&, cmd::ListInstalledGames) { return installed_games_answered_elsewhere(); }
Answer answer(Orchestrator&, cmd::AddGame) { return installed_games_answered_elsewhere(); }
Answer answer(Orchestrator&, cmd::RemoveAddedGame) { return installed_games_answered_elsewhere(); }
Answer answer(Orchestrator&, cmd::SubscribeAudioLevels) { return audio_levels_local_only(); }
Answer answer(Orchestrator&, cmd::UnsubscribeAudioLevels) { return audio_levels_local_only(); }
Answer answer(Orchestrator&, cmd::StartAudioTest) { return audio_desk_answers(); }
Answer answer(Orchestrator&, cmd::StopAudioTest) { return audio_desk_answers(); }
Answer answer(Orchestrator&, cmd::ListAudioPrograms) {
  return refuse(CommandError::internal("audio programs are answered off the recorder state"));
}

// These commands are passed on without their contents: the capture functions get only the
// orchestrator.
Answer answer(Orchestrator& o, cmd::StartSession) { return capture::commands::start_session(o); }
Answer answer(Orchestrator& o, cmd::StopSession) { return capture::commands::stop_session(o); }
Answer answer(Orchestrator& o, cmd::PauseBuffer) { return capture::commands::pause_buffer(o); }
Answer answer(Orchestrator& o, cmd::ResumeBuffer) { return capture::commands::resume_buffer(o); }
Answer answer(Orchestrator& o, cmd::Bookmark) { return capture::commands::bookmark(o); }

// Job commands.
Answer answer(Orchestrator& o, cmd::CreateJob c) {
  // The spec and placement are moved out of the command, which this coroutine owns. An error from
  // create_job is returned unchanged; otherwise the answer carries the job.
  auto job = co_await clips::create_job(o, std::move(c.spec), std::move(c.placement));
  if (!job) co_return std::unexpected(std::move(job.error()));
  co_return api::ResponseBody{api::bodies::Job{std::move(*job)}};
}
Answer answer(Orchestrator& o, cmd::CancelJob c) {
  // Answers with the job that cancel_job gives back, in the same body as CreateJob, so a client
  // reads both replies alike.
  auto job = co_await clips::cancel_job(o, c.job_id);
  if (!job) co_return std::unexpected(std::move(job.error()));
  co_return api::ResponseBody{api::bodies::Job{std::move(*job)}};
}

}  // namespace

// Gives the same error as the fallback template, but takes the tag from the command at run time,
// for callers that do not know its type.
CommandError not_built_yet(const api::Command& command) { return errors::not_in_this_build(command.tag()); }

// The command is taken by value, so it lives as long as this coroutine. The orchestrator is a
// reference and must outlive the awaited answer.
ovist_runtime::Task<DispatchReply> dispatch(Orchestrator& o, api::Command command) {
  // Tested before routing, so on a storage box a recording command never reaches the capture code.
  if (o.receiving && records(command)) co_return std::unexpected(errors::storage_box_does_not_record());
  // std::visit needs the same return type for each alternative, hence the explicit Answer. The
  // command's contents are moved into the chosen overload, so command must not be read after this
  // line.
  auto routed = std::visit([&o](auto& c) -> Answer { return answer(o, std::move(c)); }, command.value);
  co_return co_await std::move(routed);
}

}  // namespace ovist_recorder::orchestrator::commands
