// What a client asks the recorder: one of seventy commands, tagged by `type`. The order of the
// variants is part of the protocol: unknown tags list them in this order, and the array form
// gives the members in declaration order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "protocol/id.h"
#include "protocol/jobs/cut_precision.h"
#include "protocol/jobs/job_spec.h"
#include "protocol/jobs/placement.h"
#include "protocol/json.h"
#include "protocol/library/clip_origin.h"
#include "protocol/library/clip_query.h"
#include "protocol/library/media_range.h"
#include "protocol/library/mute_range.h"
#include "protocol/library/peer_leg.h"
#include "protocol/library/placement.h"
#include "protocol/quantities.h"
#include "protocol/settings/account_settings.h"
#include "protocol/settings/device_role.h"
#include "protocol/settings/pc_settings.h"
#include "protocol/settings/playback_source.h"
#include "protocol/settings/settings.h"
#include "protocol/settings/sound_settings.h"
#include "protocol/status/audio_test.h"
#include "protocol/status/corvane_link.h"

namespace ovist_protocol::api {

namespace json = ovist_protocol::json;

namespace commands {

using GetStatus = json::Unit<"getStatus">;
using GetSettings = json::Unit<"getSettings">;

struct UpdateSettings {
  ovist_protocol::settings::Settings settings;
  static constexpr std::string_view kTag = "updateSettings";
  static constexpr auto fields() { return json::fields(json::field("settings", &UpdateSettings::settings)); }
  bool operator==(const UpdateSettings&) const = default;
};

struct ListSessions {
  std::optional<std::string> cursor;
  std::optional<std::uint32_t> limit;
  static constexpr std::string_view kTag = "listSessions";
  static constexpr auto fields() {
    return json::fields(json::field("cursor", &ListSessions::cursor), json::field("limit", &ListSessions::limit));
  }
  bool operator==(const ListSessions&) const = default;
};

struct GetSession {
  SessionId session_id;
  static constexpr std::string_view kTag = "getSession";
  static constexpr auto fields() { return json::fields(json::field("sessionId", &GetSession::session_id)); }
  bool operator==(const GetSession&) const = default;
};

struct ListSegments {
  SessionId session_id;
  static constexpr std::string_view kTag = "listSegments";
  static constexpr auto fields() { return json::fields(json::field("sessionId", &ListSegments::session_id)); }
  bool operator==(const ListSegments&) const = default;
};

struct ListEvents {
  SessionId session_id;
  static constexpr std::string_view kTag = "listEvents";
  static constexpr auto fields() { return json::fields(json::field("sessionId", &ListEvents::session_id)); }
  bool operator==(const ListEvents&) const = default;
};

struct ListClips {
  library::ClipFilter filter;
  static constexpr std::string_view kTag = "listClips";
  static constexpr auto fields() { return json::fields(json::field("filter", &ListClips::filter)); }
  bool operator==(const ListClips&) const = default;
};

using StartSession = json::Unit<"startSession">;
using StopSession = json::Unit<"stopSession">;
using PauseBuffer = json::Unit<"pauseBuffer">;
using ResumeBuffer = json::Unit<"resumeBuffer">;
using PauseUploads = json::Unit<"pauseUploads">;
using ResumeUploads = json::Unit<"resumeUploads">;
using Bookmark = json::Unit<"bookmark">;

struct SaveReplay {
  std::uint32_t seconds = 0;
  static constexpr std::string_view kTag = "saveReplay";
  static constexpr auto fields() { return json::fields(json::field("seconds", &SaveReplay::seconds)); }
  bool operator==(const SaveReplay&) const = default;
};

struct QuickCut {
  library::QuickCut kind;
  static constexpr std::string_view kTag = "quickCut";
  static constexpr auto fields() { return json::fields(json::field("kind", &QuickCut::kind)); }
  bool operator==(const QuickCut&) const = default;
};

struct CutRange {
  SessionId session_id;
  library::MediaRange range;
  ovist_protocol::jobs::CutPrecision precision = jobs::CutPrecision::keyframe;
  std::optional<std::string> title;
  static constexpr std::string_view kTag = "cutRange";
  static constexpr auto fields() {
    using S = CutRange;
    return json::fields(json::field("sessionId", &S::session_id), json::field("range", &S::range),
                        json::field("precision", &S::precision), json::field("title", &S::title));
  }
  bool operator==(const CutRange&) const = default;
};

struct CutClip {
  ClipId clip_id;
  library::MediaRange range;
  std::optional<std::string> title;
  static constexpr std::string_view kTag = "cutClip";
  static constexpr auto fields() {
    using S = CutClip;
    return json::fields(json::field("clipId", &S::clip_id), json::field("range", &S::range),
                        json::field("title", &S::title));
  }
  bool operator==(const CutClip&) const = default;
};

struct UpdateClip {
  ClipId clip_id;
  library::ClipPatch patch;
  static constexpr std::string_view kTag = "updateClip";
  static constexpr auto fields() {
    return json::fields(json::field("clipId", &UpdateClip::clip_id), json::field("patch", &UpdateClip::patch));
  }
  bool operator==(const UpdateClip&) const = default;
};

struct DeleteClips {
  std::vector<ClipId> clip_ids;
  static constexpr std::string_view kTag = "deleteClips";
  static constexpr auto fields() { return json::fields(json::field("clipIds", &DeleteClips::clip_ids)); }
  bool operator==(const DeleteClips&) const = default;
};

struct RestoreClips {
  std::vector<ClipId> clip_ids;
  static constexpr std::string_view kTag = "restoreClips";
  static constexpr auto fields() { return json::fields(json::field("clipIds", &RestoreClips::clip_ids)); }
  bool operator==(const RestoreClips&) const = default;
};

struct DeleteSessions {
  std::vector<SessionId> session_ids;
  static constexpr std::string_view kTag = "deleteSessions";
  static constexpr auto fields() { return json::fields(json::field("sessionIds", &DeleteSessions::session_ids)); }
  bool operator==(const DeleteSessions&) const = default;
};

struct RestoreSessions {
  std::vector<SessionId> session_ids;
  static constexpr std::string_view kTag = "restoreSessions";
  static constexpr auto fields() { return json::fields(json::field("sessionIds", &RestoreSessions::session_ids)); }
  bool operator==(const RestoreSessions&) const = default;
};

struct CreateJob {
  ovist_protocol::jobs::JobSpec spec;
  ovist_protocol::jobs::Placement placement;
  static constexpr std::string_view kTag = "createJob";
  static constexpr auto fields() {
    return json::fields(json::field("spec", &CreateJob::spec), json::field("placement", &CreateJob::placement));
  }
  bool operator==(const CreateJob&) const = default;
};

struct CancelJob {
  JobId job_id;
  static constexpr std::string_view kTag = "cancelJob";
  static constexpr auto fields() { return json::fields(json::field("jobId", &CancelJob::job_id)); }
  bool operator==(const CancelJob&) const = default;
};

using ListJobs = json::Unit<"listJobs">;
using GetCaptureDevices = json::Unit<"getCaptureDevices">;
using ListMonitors = json::Unit<"listMonitors">;

struct SearchLibrary {
  library::LibraryQuery query;
  static constexpr std::string_view kTag = "searchLibrary";
  static constexpr auto fields() { return json::fields(json::field("query", &SearchLibrary::query)); }
  bool operator==(const SearchLibrary&) const = default;
};

// The members of copyPlacement and movePlacement; `transferId` is left out when absent.
struct PlacementChange {
  ClipId clip_id;
  library::PlacementLocation from;
  library::PlacementLocation to;
  std::optional<TransferId> transfer_id;
  static constexpr auto fields() {
    using S = PlacementChange;
    return json::fields(json::field("clipId", &S::clip_id), json::field("from", &S::from),
                        json::field("to", &S::to), json::field("transferId", &S::transfer_id).omit_if_none());
  }
  bool operator==(const PlacementChange&) const = default;
};

struct CopyPlacement : PlacementChange {
  static constexpr std::string_view kTag = "copyPlacement";
  bool operator==(const CopyPlacement&) const = default;
};

struct MovePlacement : PlacementChange {
  static constexpr std::string_view kTag = "movePlacement";
  bool operator==(const MovePlacement&) const = default;
};

struct RemovePlacement {
  ClipId clip_id;
  library::PlacementLocation location;
  static constexpr std::string_view kTag = "removePlacement";
  static constexpr auto fields() {
    return json::fields(json::field("clipId", &RemovePlacement::clip_id),
                        json::field("location", &RemovePlacement::location));
  }
  bool operator==(const RemovePlacement&) const = default;
};

using ListTransfers = json::Unit<"listTransfers">;

struct CancelTransfer {
  TransferId transfer_id;
  static constexpr std::string_view kTag = "cancelTransfer";
  static constexpr auto fields() { return json::fields(json::field("transferId", &CancelTransfer::transfer_id)); }
  bool operator==(const CancelTransfer&) const = default;
};

struct PeerTransfer {
  library::PeerLeg leg;
  static constexpr std::string_view kTag = "peerTransfer";
  static constexpr auto fields() { return json::fields(json::field("leg", &PeerTransfer::leg)); }
  bool operator==(const PeerTransfer&) const = default;
};

// `offer` is left out when absent, `stunUrls` when empty; an absent `stunUrls` reads as empty.
struct ServePlayback {
  PlaybackId playback_id;
  ovist_protocol::settings::PlaybackSource source;
  std::optional<std::string> offer;
  std::vector<std::string> stun_urls;
  static constexpr std::string_view kTag = "servePlayback";
  static constexpr auto fields() {
    using S = ServePlayback;
    return json::fields(json::field("playbackId", &S::playback_id), json::field("source", &S::source),
                        json::field("offer", &S::offer).omit_if_none(),
                        json::field("stunUrls", &S::stun_urls).defaulted().omit_if_empty());
  }
  bool operator==(const ServePlayback&) const = default;
};

struct PlaybackSignal {
  PlaybackId playback_id;
  std::string candidate;
  static constexpr std::string_view kTag = "playbackSignal";
  static constexpr auto fields() {
    return json::fields(json::field("playbackId", &PlaybackSignal::playback_id),
                        json::field("candidate", &PlaybackSignal::candidate));
  }
  bool operator==(const PlaybackSignal&) const = default;
};

struct RelayPlayback {
  PlaybackId playback_id;
  std::uint32_t from = 0;
  static constexpr std::string_view kTag = "relayPlayback";
  static constexpr auto fields() {
    return json::fields(json::field("playbackId", &RelayPlayback::playback_id),
                        json::field("from", &RelayPlayback::from));
  }
  bool operator==(const RelayPlayback&) const = default;
};

struct StopPlayback {
  PlaybackId playback_id;
  static constexpr std::string_view kTag = "stopPlayback";
  static constexpr auto fields() { return json::fields(json::field("playbackId", &StopPlayback::playback_id)); }
  bool operator==(const StopPlayback&) const = default;
};

using GetPcSettings = json::Unit<"getPcSettings">;

struct UpdatePcSettings {
  ovist_protocol::settings::PcSettings settings;
  static constexpr std::string_view kTag = "updatePcSettings";
  static constexpr auto fields() { return json::fields(json::field("settings", &UpdatePcSettings::settings)); }
  bool operator==(const UpdatePcSettings&) const = default;
};

using GetAccountSettings = json::Unit<"getAccountSettings">;

struct UpdateAccountSettings {
  ovist_protocol::settings::AccountSettings settings;
  static constexpr std::string_view kTag = "updateAccountSettings";
  static constexpr auto fields() { return json::fields(json::field("settings", &UpdateAccountSettings::settings)); }
  bool operator==(const UpdateAccountSettings&) const = default;
};

using GetDiagnostics = json::Unit<"getDiagnostics">;
using UploadDiagnostics = json::Unit<"uploadDiagnostics">;

struct SetRole {
  ovist_protocol::settings::DeviceRole role = settings::DeviceRole::recorder;
  static constexpr std::string_view kTag = "setRole";
  static constexpr auto fields() { return json::fields(json::field("role", &SetRole::role)); }
  bool operator==(const SetRole&) const = default;
};

using PauseReceiving = json::Unit<"pauseReceiving">;
using ResumeReceiving = json::Unit<"resumeReceiving">;

struct LinkCloud {
  std::string url;
  std::string code;
  std::string name;
  static constexpr std::string_view kTag = "linkCloud";
  static constexpr auto fields() {
    using S = LinkCloud;
    return json::fields(json::field("url", &S::url), json::field("code", &S::code), json::field("name", &S::name));
  }
  bool operator==(const LinkCloud&) const = default;
};

using UnlinkCloud = json::Unit<"unlinkCloud">;
using GetCloudLink = json::Unit<"getCloudLink">;
using GetCorvaneLink = json::Unit<"getCorvaneLink">;

struct LinkCorvane {
  ovist_protocol::status::LinkPlatform platform = status::LinkPlatform::steam;
  static constexpr std::string_view kTag = "linkCorvane";
  static constexpr auto fields() { return json::fields(json::field("platform", &LinkCorvane::platform)); }
  bool operator==(const LinkCorvane&) const = default;
};

using UnlinkCorvane = json::Unit<"unlinkCorvane">;
using SyncCatalog = json::Unit<"syncCatalog">;

struct ListMuteRanges {
  library::MuteTarget target;
  static constexpr std::string_view kTag = "listMuteRanges";
  static constexpr auto fields() { return json::fields(json::field("target", &ListMuteRanges::target)); }
  bool operator==(const ListMuteRanges&) const = default;
};

struct AddMuteRange {
  library::MuteTarget target;
  AudioTrackId track_id;
  library::MediaRange range;
  static constexpr std::string_view kTag = "addMuteRange";
  static constexpr auto fields() {
    using S = AddMuteRange;
    return json::fields(json::field("target", &S::target), json::field("trackId", &S::track_id),
                        json::field("range", &S::range));
  }
  bool operator==(const AddMuteRange&) const = default;
};

struct UpdateMuteRange {
  MuteRangeId mute_range_id;
  library::MediaRange range;
  static constexpr std::string_view kTag = "updateMuteRange";
  static constexpr auto fields() {
    return json::fields(json::field("muteRangeId", &UpdateMuteRange::mute_range_id),
                        json::field("range", &UpdateMuteRange::range));
  }
  bool operator==(const UpdateMuteRange&) const = default;
};

struct RemoveMuteRange {
  MuteRangeId mute_range_id;
  static constexpr std::string_view kTag = "removeMuteRange";
  static constexpr auto fields() { return json::fields(json::field("muteRangeId", &RemoveMuteRange::mute_range_id)); }
  bool operator==(const RemoveMuteRange&) const = default;
};

using ListVolumes = json::Unit<"listVolumes">;

struct ListInstalledGames {
  bool refresh = false;
  static constexpr std::string_view kTag = "listInstalledGames";
  static constexpr auto fields() { return json::fields(json::field("refresh", &ListInstalledGames::refresh)); }
  bool operator==(const ListInstalledGames&) const = default;
};

// `name` is left out when absent.
struct AddGame {
  std::string exe_path;
  std::optional<std::string> name;
  static constexpr std::string_view kTag = "addGame";
  static constexpr auto fields() {
    return json::fields(json::field("exePath", &AddGame::exe_path), json::field("name", &AddGame::name).omit_if_none());
  }
  bool operator==(const AddGame&) const = default;
};

struct RemoveAddedGame {
  GameId game_id;
  static constexpr std::string_view kTag = "removeAddedGame";
  static constexpr auto fields() { return json::fields(json::field("gameId", &RemoveAddedGame::game_id)); }
  bool operator==(const RemoveAddedGame&) const = default;
};

using SubscribeAudioLevels = json::Unit<"subscribeAudioLevels">;
using UnsubscribeAudioLevels = json::Unit<"unsubscribeAudioLevels">;

struct StartAudioTest {
  ovist_protocol::status::AudioTestTarget target;
  static constexpr std::string_view kTag = "startAudioTest";
  static constexpr auto fields() { return json::fields(json::field("target", &StartAudioTest::target)); }
  bool operator==(const StartAudioTest&) const = default;
};

struct StopAudioTest {
  AudioTestId test_id;
  static constexpr std::string_view kTag = "stopAudioTest";
  static constexpr auto fields() { return json::fields(json::field("testId", &StopAudioTest::test_id)); }
  bool operator==(const StopAudioTest&) const = default;
};

// A volume that is not finite is written as null, which does not read back.
struct PreviewSound {
  ovist_protocol::settings::SoundPack pack = settings::SoundPack::subtle;
  float volume = 0;
  static constexpr std::string_view kTag = "previewSound";
  static constexpr auto fields() {
    return json::fields(json::field("pack", &PreviewSound::pack), json::field("volume", &PreviewSound::volume));
  }
  bool operator==(const PreviewSound&) const = default;
};

using ListAudioPrograms = json::Unit<"listAudioPrograms">;

}  // namespace commands

struct Command
    : json::Tagged<
          commands::GetStatus, commands::GetSettings, commands::UpdateSettings, commands::ListSessions,
          commands::GetSession, commands::ListSegments, commands::ListEvents, commands::ListClips,
          commands::StartSession, commands::StopSession, commands::PauseBuffer, commands::ResumeBuffer,
          commands::PauseUploads, commands::ResumeUploads, commands::Bookmark, commands::SaveReplay,
          commands::QuickCut, commands::CutRange, commands::CutClip, commands::UpdateClip, commands::DeleteClips,
          commands::RestoreClips, commands::DeleteSessions, commands::RestoreSessions, commands::CreateJob,
          commands::CancelJob, commands::ListJobs, commands::GetCaptureDevices, commands::ListMonitors,
          commands::SearchLibrary, commands::CopyPlacement, commands::MovePlacement, commands::RemovePlacement,
          commands::ListTransfers, commands::CancelTransfer, commands::PeerTransfer, commands::ServePlayback,
          commands::PlaybackSignal, commands::RelayPlayback, commands::StopPlayback, commands::GetPcSettings,
          commands::UpdatePcSettings, commands::GetAccountSettings, commands::UpdateAccountSettings,
          commands::GetDiagnostics, commands::UploadDiagnostics, commands::SetRole, commands::PauseReceiving,
          commands::ResumeReceiving, commands::LinkCloud, commands::UnlinkCloud, commands::GetCloudLink,
          commands::GetCorvaneLink, commands::LinkCorvane, commands::UnlinkCorvane, commands::SyncCatalog,
          commands::ListMuteRanges, commands::AddMuteRange, commands::UpdateMuteRange, commands::RemoveMuteRange,
          commands::ListVolumes, commands::ListInstalledGames, commands::AddGame, commands::RemoveAddedGame,
          commands::SubscribeAudioLevels, commands::UnsubscribeAudioLevels, commands::StartAudioTest,
          commands::StopAudioTest, commands::PreviewSound, commands::ListAudioPrograms> {
  static constexpr std::string_view kJsonName = "Command";
  using Tagged::Tagged;
  // Defined in command.cc, so that the files that hold or pass one do not each compile them.
  Command();
  Command(const Command&);
  Command(Command&&) noexcept(std::is_nothrow_move_constructible_v<Tagged>);
  Command& operator=(const Command&);
  Command& operator=(Command&&) noexcept(std::is_nothrow_move_assignable_v<Tagged>);
  ~Command();
  bool operator==(const Command&) const;
};

inline constexpr std::size_t kCommandCount = std::variant_size_v<Command::Variants>;
static_assert(kCommandCount == 70);

}  // namespace ovist_protocol::api

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
extern template struct TaggedCodec<api::Command>;
}  // namespace ovist_protocol::json
