// The command routes: one row per command naming the part of the recorder that answers it,
// checked against the command list when this file compiles. The door (`door/door.h`) hands every
// command, local or the cloud's, to the answerer its row names; the orchestrator reads the rows to
// refuse what is not its own and what a storage box does not do, the local WebSocket session to
// answer its own commands, and `inbox/ask.h` to reach the orchestrator's own when it compiles.
//
// Where each answerer's answers are, by the name its rows give it:
//   orchestrator      `orchestrator/answers/dispatch.cc` names each command's answer: in
//                     `orchestrator/answers/` by family, the capture's in `orchestrator/capture/commands.cc`,
//                     replays in `orchestrator/answers/replay_commands.cc`, diagnostics in `orchestrator/answers/diagnostics.cc`
//   cloud_side        `cloud/answers.cc`, each by its type (the door's side in `door/answers/cloud_side.cc`)
//   installed_games   `door/answers/installed_games.cc`
//   audio_desk        `door/answers/audio_desk.cc`
//   audio_programs    `door/answers/audio_programs.cc`
//   corvane           `door/answers/corvane.cc`
//   capture_listings  `door/answers/capture_listings.cc`
//   local_only        the local WebSocket session, `api/ws_session.cc`
// A row that names an answerer with no answer for its command fails the build where the door or
// the orchestrator visits it.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <utility>
#include <variant>

#include "protocol/api/command.h"
#include "protocol/api/command_error.h"

namespace ovist_recorder::commands {

// Who answers a command.
enum class Answerer {
  orchestrator,      // on the orchestrator's task, one message at a time
  cloud_side,        // the cloud link: the link itself, playbacks, copies the cloud carries
  installed_games,   // the installed-games state
  audio_desk,        // audio tests
  audio_programs,    // the list of programs playing sound
  corvane,           // the Corvane account link
  capture_listings,  // the media backend's devices and monitors
  local_only,        // the local WebSocket session itself; refused from anywhere else
};

// Whether an answer that is not the orchestrator's starts at once, or only once the orchestrator
// has handled every message sent before it (a command that reads what earlier commands change).
enum class Order { at_once, after_earlier };

struct Route {
  std::string_view tag;
  Answerer answerer = Answerer::orchestrator;
  Order order = Order::at_once;
  // A copy or removal the cloud carries goes to the cloud side, whatever `answerer` says.
  bool cloud_may_carry = false;
  // Recording work: a storage box refuses it before anything else (conflict "this PC is a
  // storage box; it doesn't record").
  bool records = false;
};

namespace detail {
namespace cmd = ovist_protocol::api::commands;

template <class C>
constexpr Route row(Answerer answerer, Order order = Order::at_once) {
  return Route{C::kTag, answerer, order, false};
}
template <class C>
constexpr Route row_unless_cloud_carries() {
  return Route{C::kTag, Answerer::orchestrator, Order::after_earlier, true};
}
template <class C>
constexpr Route recording_row() {
  return Route{C::kTag, Answerer::orchestrator, Order::at_once, false, true};
}

using enum Answerer;
}  // namespace detail

// In the order of the command list.
inline constexpr std::array kRoutes{
    detail::row<detail::cmd::GetStatus>(detail::orchestrator),
    detail::row<detail::cmd::GetSettings>(detail::orchestrator),
    detail::row<detail::cmd::UpdateSettings>(detail::orchestrator),
    detail::row<detail::cmd::ListSessions>(detail::orchestrator),
    detail::row<detail::cmd::GetSession>(detail::orchestrator),
    detail::row<detail::cmd::ListSegments>(detail::orchestrator),
    detail::row<detail::cmd::ListEvents>(detail::orchestrator),
    detail::row<detail::cmd::ListClips>(detail::orchestrator),
    detail::recording_row<detail::cmd::StartSession>(),
    detail::recording_row<detail::cmd::StopSession>(),
    detail::recording_row<detail::cmd::PauseBuffer>(),
    detail::recording_row<detail::cmd::ResumeBuffer>(),
    detail::row<detail::cmd::PauseUploads>(detail::orchestrator),
    detail::row<detail::cmd::ResumeUploads>(detail::orchestrator),
    detail::recording_row<detail::cmd::Bookmark>(),
    detail::recording_row<detail::cmd::SaveReplay>(),
    detail::recording_row<detail::cmd::QuickCut>(),
    detail::row<detail::cmd::CutRange>(detail::orchestrator),
    detail::row<detail::cmd::CutClip>(detail::orchestrator),
    detail::row<detail::cmd::UpdateClip>(detail::orchestrator),
    detail::row<detail::cmd::DeleteClips>(detail::orchestrator),
    detail::row<detail::cmd::RestoreClips>(detail::orchestrator),
    detail::row<detail::cmd::DeleteSessions>(detail::orchestrator),
    detail::row<detail::cmd::RestoreSessions>(detail::orchestrator),
    detail::row<detail::cmd::CreateJob>(detail::orchestrator),
    detail::row<detail::cmd::CancelJob>(detail::orchestrator),
    detail::row<detail::cmd::ListJobs>(detail::orchestrator),
    // Listed in turn, so a listing asked during the shutdown drain is refused without running.
    detail::row<detail::cmd::GetCaptureDevices>(detail::capture_listings, Order::after_earlier),
    detail::row<detail::cmd::ListMonitors>(detail::capture_listings, Order::after_earlier),
    detail::row<detail::cmd::SearchLibrary>(detail::orchestrator),
    // The cloud reads the clip's copies from the library: these wait for earlier changes.
    detail::row_unless_cloud_carries<detail::cmd::CopyPlacement>(),
    detail::row_unless_cloud_carries<detail::cmd::MovePlacement>(),
    detail::row_unless_cloud_carries<detail::cmd::RemovePlacement>(),
    detail::row<detail::cmd::ListTransfers>(detail::orchestrator),
    detail::row<detail::cmd::CancelTransfer>(detail::orchestrator),
    detail::row<detail::cmd::PeerTransfer>(detail::orchestrator),
    detail::row<detail::cmd::ServePlayback>(detail::cloud_side),
    detail::row<detail::cmd::PlaybackSignal>(detail::cloud_side),
    detail::row<detail::cmd::RelayPlayback>(detail::cloud_side),
    detail::row<detail::cmd::StopPlayback>(detail::cloud_side),
    detail::row<detail::cmd::GetPcSettings>(detail::orchestrator),
    detail::row<detail::cmd::UpdatePcSettings>(detail::orchestrator),
    detail::row<detail::cmd::GetAccountSettings>(detail::orchestrator),
    detail::row<detail::cmd::UpdateAccountSettings>(detail::orchestrator),
    detail::row<detail::cmd::GetDiagnostics>(detail::orchestrator),
    detail::row<detail::cmd::UploadDiagnostics>(detail::cloud_side),
    detail::row<detail::cmd::SetRole>(detail::orchestrator),
    detail::row<detail::cmd::PauseReceiving>(detail::orchestrator),
    detail::row<detail::cmd::ResumeReceiving>(detail::orchestrator),
    detail::row<detail::cmd::LinkCloud>(detail::cloud_side),
    detail::row<detail::cmd::UnlinkCloud>(detail::cloud_side),
    detail::row<detail::cmd::GetCloudLink>(detail::cloud_side),
    detail::row<detail::cmd::GetCorvaneLink>(detail::corvane),
    detail::row<detail::cmd::LinkCorvane>(detail::corvane),
    detail::row<detail::cmd::UnlinkCorvane>(detail::corvane),
    detail::row<detail::cmd::SyncCatalog>(detail::cloud_side),
    detail::row<detail::cmd::ListMuteRanges>(detail::orchestrator),
    detail::row<detail::cmd::AddMuteRange>(detail::orchestrator),
    detail::row<detail::cmd::UpdateMuteRange>(detail::orchestrator),
    detail::row<detail::cmd::RemoveMuteRange>(detail::orchestrator),
    detail::row<detail::cmd::ListVolumes>(detail::orchestrator),
    detail::row<detail::cmd::ListInstalledGames>(detail::installed_games),
    detail::row<detail::cmd::AddGame>(detail::installed_games),
    detail::row<detail::cmd::RemoveAddedGame>(detail::installed_games),
    detail::row<detail::cmd::SubscribeAudioLevels>(detail::local_only),
    detail::row<detail::cmd::UnsubscribeAudioLevels>(detail::local_only),
    detail::row<detail::cmd::StartAudioTest>(detail::audio_desk),
    detail::row<detail::cmd::StopAudioTest>(detail::audio_desk),
    detail::row<detail::cmd::PreviewSound>(detail::orchestrator),
    detail::row<detail::cmd::ListAudioPrograms>(detail::audio_programs),
};

namespace detail {
template <std::size_t... I>
constexpr bool rows_follow_commands(std::index_sequence<I...>) {
  return ((kRoutes[I].tag == std::variant_alternative_t<I, ovist_protocol::api::Command::Variants>::kTag) && ...);
}
}  // namespace detail

static_assert(kRoutes.size() == ovist_protocol::api::kCommandCount, "every command needs its row");
static_assert(detail::rows_follow_commands(std::make_index_sequence<ovist_protocol::api::kCommandCount>{}),
              "the rows follow the command list, one row for each command");

// A command's row; a type without one is no constant expression and fails the build.
template <class C>
consteval Route route_of() {
  for (const auto& r : kRoutes)
    if (r.tag == C::kTag) return r;
  throw "a command without its row";
}
inline const Route& route_of(const ovist_protocol::api::Command& command) { return kRoutes[command.value.index()]; }

// The part that answers this command, its value considered (a copy between two PCs, or the
// removal of the cloud's copy, is the cloud side's).
Answerer answerer_of(const ovist_protocol::api::Command& command);

// What an answerer other than the row's answers a command: the orchestrator for every row not
// its own, and any door but the local WebSocket for the audio-level subscriptions (unavailable
// "audio levels are only sent over the local WebSocket").
ovist_protocol::api::CommandError misrouted(const ovist_protocol::api::Command& command);

}  // namespace ovist_recorder::commands
