// Which reply body each command answers with: one row a command, in the order of the command
// list, checked against it when this file compiles. The recorder's typed internal call reads its
// answer's body from it; the web interface pairs the same kinds with the commands.
#pragma once

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "protocol/api/command.h"
#include "protocol/api/response_body.h"

namespace ovist_protocol::api {

// A command and the body of its successful reply.
template <class C, class B>
struct Answers {
  using Command = C;
  using Body = B;
};

namespace detail {
namespace c = commands;
namespace b = bodies;

// In the order of the command list.
using Bodies = std::tuple<
    Answers<c::GetStatus, b::Status>,
    Answers<c::GetSettings, b::Settings>,
    Answers<c::UpdateSettings, b::Settings>,
    Answers<c::ListSessions, b::Sessions>,
    Answers<c::GetSession, b::Session>,
    Answers<c::ListSegments, b::Segments>,
    Answers<c::ListEvents, b::Events>,
    Answers<c::ListClips, b::Clips>,
    Answers<c::StartSession, b::Empty>,
    Answers<c::StopSession, b::Empty>,
    Answers<c::PauseBuffer, b::Empty>,
    Answers<c::ResumeBuffer, b::Empty>,
    Answers<c::PauseUploads, b::Empty>,
    Answers<c::ResumeUploads, b::Empty>,
    Answers<c::Bookmark, b::Empty>,
    Answers<c::SaveReplay, b::Clip>,
    Answers<c::QuickCut, b::Clip>,
    Answers<c::CutRange, b::Clip>,
    Answers<c::CutClip, b::Clip>,
    Answers<c::UpdateClip, b::Clip>,
    Answers<c::DeleteClips, b::Empty>,
    Answers<c::RestoreClips, b::Clips>,
    Answers<c::DeleteSessions, b::Empty>,
    Answers<c::RestoreSessions, b::Sessions>,
    Answers<c::CreateJob, b::Job>,
    Answers<c::CancelJob, b::Job>,
    Answers<c::ListJobs, b::Jobs>,
    Answers<c::GetCaptureDevices, b::CaptureDevices>,
    Answers<c::ListMonitors, b::Monitors>,
    Answers<c::SearchLibrary, b::Clips>,
    Answers<c::CopyPlacement, b::Transfer>,
    Answers<c::MovePlacement, b::Transfer>,
    Answers<c::RemovePlacement, b::Clip>,
    Answers<c::ListTransfers, b::Transfers>,
    Answers<c::CancelTransfer, b::Transfer>,
    Answers<c::PeerTransfer, b::Transfer>,
    Answers<c::ServePlayback, b::PlaybackPlan>,
    Answers<c::PlaybackSignal, b::Empty>,
    Answers<c::RelayPlayback, b::Empty>,
    Answers<c::StopPlayback, b::Empty>,
    Answers<c::GetPcSettings, b::PcSettings>,
    Answers<c::UpdatePcSettings, b::PcSettings>,
    Answers<c::GetAccountSettings, b::AccountSettings>,
    Answers<c::UpdateAccountSettings, b::AccountSettings>,
    Answers<c::GetDiagnostics, b::Diagnostics>,
    Answers<c::UploadDiagnostics, b::Empty>,
    Answers<c::SetRole, b::Status>,
    Answers<c::PauseReceiving, b::Empty>,
    Answers<c::ResumeReceiving, b::Empty>,
    Answers<c::LinkCloud, b::CloudLink>,
    Answers<c::UnlinkCloud, b::CloudLink>,
    Answers<c::GetCloudLink, b::CloudLink>,
    Answers<c::GetCorvaneLink, b::CorvaneLink>,
    Answers<c::LinkCorvane, b::CorvaneLink>,
    Answers<c::UnlinkCorvane, b::CorvaneLink>,
    Answers<c::SyncCatalog, b::Empty>,
    Answers<c::ListMuteRanges, b::MuteRanges>,
    Answers<c::AddMuteRange, b::MuteRange>,
    Answers<c::UpdateMuteRange, b::MuteRange>,
    Answers<c::RemoveMuteRange, b::Empty>,
    Answers<c::ListVolumes, b::Volumes>,
    Answers<c::ListInstalledGames, b::InstalledGames>,
    Answers<c::AddGame, b::InstalledGame>,
    Answers<c::RemoveAddedGame, b::Empty>,
    Answers<c::SubscribeAudioLevels, b::Empty>,
    Answers<c::UnsubscribeAudioLevels, b::Empty>,
    Answers<c::StartAudioTest, b::AudioTest>,
    Answers<c::StopAudioTest, b::AudioTest>,
    Answers<c::PreviewSound, b::Empty>,
    Answers<c::ListAudioPrograms, b::AudioPrograms>>;

template <std::size_t... I>
constexpr bool bodies_follow_commands(std::index_sequence<I...>) {
  return (std::is_same_v<typename std::tuple_element_t<I, Bodies>::Command,
                         std::variant_alternative_t<I, Command::Variants>> &&
          ...);
}

// The place of command `C` in the command list; the list's length for a type that is none.
template <class C, class Variants>
struct CommandPlace;
template <class C, class... Vs>
struct CommandPlace<C, std::variant<Vs...>> {
  static constexpr std::size_t value = [] {
    std::size_t i = 0;
    (void)((std::is_same_v<C, Vs> || (++i, false)) || ...);
    return i;
  }();
};
}  // namespace detail

using ExpectedBodies = detail::Bodies;

static_assert(std::tuple_size_v<ExpectedBodies> == kCommandCount, "every command needs its body");
static_assert(detail::bodies_follow_commands(std::make_index_sequence<kCommandCount>{}),
              "the bodies follow the command list, one for each command");

// One of the commands.
template <class C>
concept known_command = detail::CommandPlace<C, Command::Variants>::value < kCommandCount;

// The body command `C` answers with.
template <known_command C>
using ExpectedBody =
    typename std::tuple_element_t<detail::CommandPlace<C, Command::Variants>::value, ExpectedBodies>::Body;

}  // namespace ovist_protocol::api
