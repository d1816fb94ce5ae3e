// What the recorder tells its clients without being asked: one tagged record for each change.
#pragma once

#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

#include "protocol/games/game_event.h"
#include "protocol/games/installed_game.h"
#include "protocol/hotkeys/hotkey_binding.h"
#include "protocol/id.h"
#include "protocol/jobs/derivative_kind.h"
#include "protocol/jobs/derivative_owner.h"
#include "protocol/jobs/job.h"
#include "protocol/json.h"
#include "protocol/library/clip.h"
#include "protocol/library/mute_range.h"
#include "protocol/library/segment.h"
#include "protocol/library/session.h"
#include "protocol/library/transfer.h"
#include "protocol/library/volume_status.h"
#include "protocol/quantities.h"
#include "protocol/settings/account_settings.h"
#include "protocol/settings/pc_settings.h"
#include "protocol/settings/settings.h"
#include "protocol/status/audio_test.h"
#include "protocol/status/cloud_link.h"
#include "protocol/status/corvane_link.h"
#include "protocol/status/recorder_status.h"
#include "protocol/status/track_level.h"
#include "protocol/status/upload_status.h"

namespace ovist_protocol::status {

namespace json = ovist_protocol::json;

// A kind whose one member is a whole record or list.
#define OVIST_EVENT_KIND(NAME, TAG, TYPE, MEMBER, JSON)                                   \
  struct NAME {                                                                           \
    TYPE MEMBER{};                                                                        \
    static constexpr std::string_view kTag = TAG;                                         \
    static constexpr auto fields() { return json::fields(json::field(JSON, &NAME::MEMBER)); } \
    bool operator==(const NAME&) const = default;                                         \
  };

// Nests one struct for each kind of event, and DaemonEvent below inherits from it, so the kinds
// can also be named as DaemonEvent::Status and so on. A kind pairs its tag, kTag, with a fields()
// table that links JSON names to member pointers. The macro writes the kinds with one member; the
// kinds with two or three are spelled out by hand in the same shape. DaemonEvent then hands the
// kinds to json::Tagged one by one, so a struct added here is no part of the event until it is
// listed there too. The codec for the whole is only declared at the end.
struct DaemonEventKinds {
  // Expands to a struct Status with the member `RecorderStatus status{}`, the tag "status" and one
  // table entry under the key "status". The member name and the JSON key are separate arguments,
  // so that `clip_ids` can go out as "clipIds"; renaming one leaves the other as it was.
  OVIST_EVENT_KIND(Status, "status", RecorderStatus, status, "status")
  OVIST_EVENT_KIND(SessionUpdated, "sessionUpdated", library::Session, session, "session")
  OVIST_EVENT_KIND(SegmentSealed, "segmentSealed", library::SegmentInfo, segment, "segment")
  OVIST_EVENT_KIND(GameEvent, "gameEvent", games::GameEvent, event, "event")
  OVIST_EVENT_KIND(ClipCreated, "clipCreated", library::Clip, clip, "clip")
  OVIST_EVENT_KIND(ClipUpdated, "clipUpdated", library::Clip, clip, "clip")
  OVIST_EVENT_KIND(ClipsDeleted, "clipsDeleted", std::vector<ClipId>, clip_ids, "clipIds")
  OVIST_EVENT_KIND(SessionsDeleted, "sessionsDeleted", std::vector<SessionId>, session_ids, "sessionIds")
  OVIST_EVENT_KIND(JobUpdated, "jobUpdated", jobs::Job, job, "job")
  OVIST_EVENT_KIND(SettingsChanged, "settingsChanged", settings::Settings, settings, "settings")
  OVIST_EVENT_KIND(OpenClip, "openClip", ClipId, clip_id, "clipId")
  OVIST_EVENT_KIND(HotkeyAction, "hotkeyAction", hotkeys::HotkeyAction, action, "action")
  OVIST_EVENT_KIND(TransferUpdated, "transferUpdated", library::Transfer, transfer, "transfer")
  OVIST_EVENT_KIND(PcSettingsChanged, "pcSettingsChanged", settings::PcSettings, settings, "settings")
  OVIST_EVENT_KIND(AccountSettingsChanged, "accountSettingsChanged", settings::AccountSettings, settings, "settings")
  OVIST_EVENT_KIND(CloudLinkChanged, "cloudLinkChanged", CloudLink, link, "link")
  OVIST_EVENT_KIND(CorvaneLinkChanged, "corvaneLinkChanged", CorvaneLink, link, "link")
  struct MuteRangesChanged {
    library::MuteTarget target;
    std::vector<library::MuteRange> ranges;
    static constexpr std::string_view kTag = "muteRangesChanged";
    // A function rather than a constant: its body is compiled as if the struct were already
    // complete, so it can take pointers to the members and have its return type deduced.
    static constexpr auto fields() {
      return json::fields(json::field("target", &MuteRangesChanged::target),
                          json::field("ranges", &MuteRangesChanged::ranges));
    }
    // Compares the ranges as a vector, so the same ranges in another order make the events
    // unequal.
    bool operator==(const MuteRangesChanged&) const = default;
  };
  // The preprocessor splits arguments at commas that angle brackets don't protect. A vector with
  // one template argument passes whole, but a type with a comma in it would need an alias first.
  OVIST_EVENT_KIND(VolumesChanged, "volumesChanged", std::vector<library::VolumeStatus>, volumes, "volumes")
  struct InstalledGamesChanged {
    std::vector<games::InstalledGame> games;
    bool scanning = false;
    static constexpr std::string_view kTag = "installedGamesChanged";
    static constexpr auto fields() {
      // Only `scanning` is marked defaulted(), and the member's initializer is false; `games` has
      // no such mark.
      return json::fields(json::field("games", &InstalledGamesChanged::games),
                          json::field("scanning", &InstalledGamesChanged::scanning).defaulted());
    }
    bool operator==(const InstalledGamesChanged&) const = default;
  };
  OVIST_EVENT_KIND(AudioLevels, "audioLevels", std::vector<TrackLevel>, tracks, "tracks")
  OVIST_EVENT_KIND(AudioTestUpdated, "audioTestUpdated", AudioTest, test, "test")
  struct DerivativesUpdated {
    jobs::DerivativeOwner owner;
    // A default-constructed event already names filmstrip, so code that announces another kind has
    // to set this itself.
    jobs::DerivativeKind kind = jobs::DerivativeKind::filmstrip;
    std::optional<MediaTime> until;
    static constexpr std::string_view kTag = "derivativesUpdated";
    static constexpr auto fields() {
      // `until` has no omit_if_none() here, unlike the optional members of DiagnosticsReport.
      return json::fields(json::field("owner", &DerivativesUpdated::owner),
                          json::field("kind", &DerivativesUpdated::kind),
                          json::field("until", &DerivativesUpdated::until));
    }
    bool operator==(const DerivativesUpdated&) const = default;
  };
  // Carries a whole UploadStatus rather than a difference. UploadAnnouncer in upload_status.h
  // decides which statuses go out as this event.
  OVIST_EVENT_KIND(UploadsChanged, "uploadsChanged", UploadStatus, uploads, "uploads")
};

#undef OVIST_EVENT_KIND

// The first base only lends the nested names and holds no data; the second holds the event. The
// kinds need their full names in this list, because the scope of DaemonEvent isn't open yet.
struct DaemonEvent
    : DaemonEventKinds,
      json::Tagged<DaemonEventKinds::Status, DaemonEventKinds::SessionUpdated, DaemonEventKinds::SegmentSealed,
                   DaemonEventKinds::GameEvent, DaemonEventKinds::ClipCreated, DaemonEventKinds::ClipUpdated,
                   DaemonEventKinds::ClipsDeleted, DaemonEventKinds::SessionsDeleted, DaemonEventKinds::JobUpdated,
                   DaemonEventKinds::SettingsChanged, DaemonEventKinds::OpenClip, DaemonEventKinds::HotkeyAction,
                   DaemonEventKinds::TransferUpdated, DaemonEventKinds::PcSettingsChanged,
                   DaemonEventKinds::AccountSettingsChanged, DaemonEventKinds::CloudLinkChanged,
                   DaemonEventKinds::CorvaneLinkChanged, DaemonEventKinds::MuteRangesChanged,
                   DaemonEventKinds::VolumesChanged, DaemonEventKinds::InstalledGamesChanged,
                   DaemonEventKinds::AudioLevels, DaemonEventKinds::AudioTestUpdated,
                   DaemonEventKinds::DerivativesUpdated, DaemonEventKinds::UploadsChanged> {
  static constexpr std::string_view kJsonName = "DaemonEvent";
  using Tagged::Tagged;
  // Defined in daemon_event.cc, so that the files that hold or pass one do not each compile them.
  DaemonEvent();
  DaemonEvent(const DaemonEvent&);
  // The condition passes on what Tagged itself promises. Without it this declaration would count
  // as throwing, and a growing std::vector of events would copy its elements instead of moving
  // them. The definition must carry the same condition.
  DaemonEvent(DaemonEvent&&) noexcept(std::is_nothrow_move_constructible_v<Tagged>);
  DaemonEvent& operator=(const DaemonEvent&);
  DaemonEvent& operator=(DaemonEvent&&) noexcept(std::is_nothrow_move_assignable_v<Tagged>);
  // A declared destructor or copy operation keeps the compiler from adding moves of its own, which
  // is why both moves are declared above.
  ~DaemonEvent();
  bool operator==(const DaemonEvent&) const;
};

}  // namespace ovist_protocol::status

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
// Stops the files that include this header from instantiating the codec's members themselves. The
// library must hold the matching explicit instantiation, or programs that use them fail to link.
extern template struct TaggedCodec<status::DaemonEvent>;
}  // namespace ovist_protocol::json
