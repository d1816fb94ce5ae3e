// The answers of the parts beside the orchestrator: one overload a command, tagged with the
// answerer its row names, in `door/answers/<answerer>.cc`. The door visits each command and calls
// `answer_as` with its row's answerer, so a row that names an answerer without an answer for its
// command fails the build there. Each answer runs on a task of its own that the door starts.
#pragma once

#include "protocol/api/command.h"
#include "recorder/cloud/answers.h"
#include "recorder/commands/command_errors.h"
#include "recorder/commands/routes.h"
#include "recorder/door/door.h"
#include "recorder/inbox/message.h"
#include "runtime/task.h"

namespace ovist_recorder::door::answers {

namespace cmd = ovist_protocol::api::commands;
using commands::Answerer;
using Answer = ovist_runtime::Task<orchestrator::DispatchReply>;

// Picks the overloads of one answerer.
template <Answerer A>
struct By {};

// The backend's listings (`captureDevices`, `monitors`), or unavailable with the listing error's text.
Answer answer(By<Answerer::capture_listings>, const Answerers& a, Caller, cmd::GetCaptureDevices c);
Answer answer(By<Answerer::capture_listings>, const Answerers& a, Caller, cmd::ListMonitors c);

// Off the installed-games state: `installedGames`, `installedGame` and `empty`, or the state's refusal.
Answer answer(By<Answerer::installed_games>, const Answerers& a, Caller, cmd::ListInstalledGames c);
Answer answer(By<Answerer::installed_games>, const Answerers& a, Caller, cmd::AddGame c);
Answer answer(By<Answerer::installed_games>, const Answerers& a, Caller, cmd::RemoveAddedGame c);

// Through the desk (`audioTest`), or its refusal; unavailable "the recorder is shutting down"
// once the desk is gone.
Answer answer(By<Answerer::audio_desk>, const Answerers& a, Caller, cmd::StartAudioTest c);
Answer answer(By<Answerer::audio_desk>, const Answerers& a, Caller, cmd::StopAudioTest c);

// `audioPrograms`, their icons kept in the registry.
Answer answer(By<Answerer::audio_programs>, const Answerers& a, Caller, cmd::ListAudioPrograms c);

// The `corvaneLink` body with the resulting state, or for an unlink the store refused, internal
// with the store's text. A link or unlink runs to its end whether or not its requester waits.
Answer answer(By<Answerer::corvane>, const Answerers& a, Caller, cmd::GetCorvaneLink c);
Answer answer(By<Answerer::corvane>, const Answerers& a, Caller, cmd::LinkCorvane c);
Answer answer(By<Answerer::corvane>, const Answerers& a, Caller, cmd::UnlinkCorvane c);

// Every command the cloud side answers (`cloud/answers.h`: the link, the catalog sync,
// diagnostics, the copies and removals the cloud carries and the playbacks), by the cloud's own
// answer of its type. From the cloud, `uploadDiagnostics` is carried out before it is answered; a
// local client's only wakes the diagnostics upload.
template <class C>
  requires cloud::answers_command<C>
Answer answer(By<Answerer::cloud_side>, const Answerers& a, Caller, C c) {
  if (!a.cloud) co_return std::unexpected(commands::errors::not_in_this_build(C::kTag));
  co_return co_await cloud::answer(a.cloud, a.backend, std::move(c));
}
Answer answer(By<Answerer::cloud_side>, const Answerers& a, Caller caller, cmd::UploadDiagnostics c);

// Whether answerer `A` has an answer for command `C`.
template <Answerer A, class C>
concept answered_by = requires(const Answerers& a, C c) { answer(By<A>{}, a, Caller::local, std::move(c)); };

// `A`'s answer to `c`. The door calls it with the answerer of `C`'s row: a row naming an answerer
// that has no answer for its command stops the build here.
template <Answerer A, class C>
Answer answer_as(const Answerers& a, Caller caller, C c) {
  if constexpr (answered_by<A, C>) return answer(By<A>{}, a, caller, std::move(c));
  else static_assert(answered_by<A, C>, "a row names an answerer that has no answer for its command");
}

}  // namespace ovist_recorder::door::answers
