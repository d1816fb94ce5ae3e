// The body of a successful reply: one of 28 kinds, tagged by `type`, in a fixed order that the
// unknown-variant fault lists.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "protocol/games/game_event.h"
#include "protocol/games/installed_game.h"
#include "protocol/jobs/job.h"
#include "protocol/json.h"
#include "protocol/library/clip.h"
#include "protocol/library/mute_range.h"
#include "protocol/library/segment.h"
#include "protocol/library/session.h"
#include "protocol/library/transfer.h"
#include "protocol/library/volume_status.h"
#include "protocol/settings/account_settings.h"
#include "protocol/settings/pc_settings.h"
#include "protocol/settings/playback_plan.h"
#include "protocol/settings/settings.h"
#include "protocol/status/audio_program.h"
#include "protocol/status/audio_test.h"
#include "protocol/status/capture_devices.h"
#include "protocol/status/cloud_link.h"
#include "protocol/status/corvane_link.h"
#include "protocol/status/diagnostics_report.h"
#include "protocol/status/recorder_status.h"

namespace ovist_protocol::api {

namespace json = ovist_protocol::json;

namespace bodies {

using Empty = json::Unit<"empty">;

// The namespace has two parts that must stay in step: each payload body here pairs a tag with a
// field list, and ResponseBody below lists the bodies that may be sent. This one goes out as
// {"type":"status","status":{...}}. Both getStatus and setRole answer with it.
struct Status {
  ovist_protocol::status::RecorderStatus status;
  static constexpr std::string_view kTag = "status";
  // The text is the wire name and the pointer is the C++ member. Renaming the member leaves the
  // wire as it was, while changing the text breaks clients that read the old name.
  static constexpr auto fields() { return json::fields(json::field("status", &Status::status)); }
  // Defaulted, so it compares the payload with its own ==. If the payload type lost that operator,
  // this one would be deleted and comparing two bodies would no longer compile.
  bool operator==(const Status&) const = default;
};

// Reading and updating the settings both answer with this form. The plain name Settings means this
// body inside the namespace, so the payload type has to be written with its own namespace; the
// same holds for Session, Clip, Job and the others that share a payload's name.
struct Settings {
  ovist_protocol::settings::Settings settings;
  static constexpr std::string_view kTag = "settings";
  static constexpr auto fields() { return json::fields(json::field("settings", &Settings::settings)); }
  bool operator==(const Settings&) const = default;
};

// A page: `nextCursor` is always written, null on the last page; absent reads as null.
struct Sessions {
  std::vector<library::Session> sessions;
  // Not marked omit_if_none, unlike userAgent in CorvaneClientConfig, which is why an empty cursor
  // is still written.
  std::optional<std::string> next_cursor;
  static constexpr std::string_view kTag = "sessions";
  static constexpr auto fields() {
    return json::fields(json::field("sessions", &Sessions::sessions), json::field("nextCursor", &Sessions::next_cursor));
  }
  bool operator==(const Sessions&) const = default;
};

// A single session without a cursor; its tag differs from the list's by one letter, "session"
// against "sessions", and the member name follows the tag.
struct Session {
  library::Session session;
  static constexpr std::string_view kTag = "session";
  static constexpr auto fields() { return json::fields(json::field("session", &Session::session)); }
  bool operator==(const Session&) const = default;
};

// Holds no cursor, so a reply of this form cannot tell the client that more entries follow.
// Events, Jobs and Transfers are the same in this.
struct Segments {
  std::vector<library::SegmentInfo> segments;
  static constexpr std::string_view kTag = "segments";
  static constexpr auto fields() { return json::fields(json::field("segments", &Segments::segments)); }
  bool operator==(const Segments&) const = default;
};

struct Events {
  std::vector<ovist_protocol::games::GameEvent> events;
  static constexpr std::string_view kTag = "events";
  static constexpr auto fields() { return json::fields(json::field("events", &Events::events)); }
  bool operator==(const Events&) const = default;
};

// The same page form as Sessions. It answers listClips, searchLibrary and restoreClips, so a
// change to its members reaches all three.
struct Clips {
  std::vector<library::Clip> clips;
  std::optional<std::string> next_cursor;
  static constexpr std::string_view kTag = "clips";
  static constexpr auto fields() {
    return json::fields(json::field("clips", &Clips::clips), json::field("nextCursor", &Clips::next_cursor));
  }
  bool operator==(const Clips&) const = default;
};

// The reply of the commands that cut or save a clip, and also of updateClip and removePlacement:
// taking away a placement answers with the clip, not with a transfer.
struct Clip {
  library::Clip clip;
  static constexpr std::string_view kTag = "clip";
  static constexpr auto fields() { return json::fields(json::field("clip", &Clip::clip)); }
  bool operator==(const Clip&) const = default;
};

// Creating a job and cancelling one both answer with the job itself.
struct Job {
  ovist_protocol::jobs::Job job;
  static constexpr std::string_view kTag = "job";
  static constexpr auto fields() { return json::fields(json::field("job", &Job::job)); }
  bool operator==(const Job&) const = default;
};

struct Jobs {
  std::vector<ovist_protocol::jobs::Job> jobs;
  static constexpr std::string_view kTag = "jobs";
  static constexpr auto fields() { return json::fields(json::field("jobs", &Jobs::jobs)); }
  bool operator==(const Jobs&) const = default;
};

// The tag and the member differ here: {"type":"captureDevices","devices":{...}}. The payload is
// one record, not a list, though the member name is a plural.
struct CaptureDevices {
  ovist_protocol::status::CaptureDevices devices;
  static constexpr std::string_view kTag = "captureDevices";
  static constexpr auto fields() { return json::fields(json::field("devices", &CaptureDevices::devices)); }
  bool operator==(const CaptureDevices&) const = default;
};

struct Monitors {
  std::vector<ovist_protocol::status::MonitorInfo> monitors;
  static constexpr std::string_view kTag = "monitors";
  static constexpr auto fields() { return json::fields(json::field("monitors", &Monitors::monitors)); }
  bool operator==(const Monitors&) const = default;
};

// Copying and moving a placement answer with a transfer, as do peerTransfer and cancelTransfer.
struct Transfer {
  library::Transfer transfer;
  static constexpr std::string_view kTag = "transfer";
  static constexpr auto fields() { return json::fields(json::field("transfer", &Transfer::transfer)); }
  bool operator==(const Transfer&) const = default;
};

struct Transfers {
  std::vector<library::Transfer> transfers;
  static constexpr std::string_view kTag = "transfers";
  static constexpr auto fields() { return json::fields(json::field("transfers", &Transfers::transfers)); }
  bool operator==(const Transfers&) const = default;
};

// Its member is named `settings`, as in Settings and AccountSettings. Only the tag tells the three
// apart, so a reader must look at `type` before it reads the member.
struct PcSettings {
  ovist_protocol::settings::PcSettings settings;
  static constexpr std::string_view kTag = "pcSettings";
  static constexpr auto fields() { return json::fields(json::field("settings", &PcSettings::settings)); }
  bool operator==(const PcSettings&) const = default;
};

struct AccountSettings {
  ovist_protocol::settings::AccountSettings settings;
  static constexpr std::string_view kTag = "accountSettings";
  static constexpr auto fields() { return json::fields(json::field("settings", &AccountSettings::settings)); }
  bool operator==(const AccountSettings&) const = default;
};

struct Diagnostics {
  ovist_protocol::status::DiagnosticsReport report;
  static constexpr std::string_view kTag = "diagnostics";
  static constexpr auto fields() { return json::fields(json::field("report", &Diagnostics::report)); }
  bool operator==(const Diagnostics&) const = default;
};

// Linking, unlinking and asking for the link all answer with this, so a client can handle the
// three replies alike. CorvaneLink uses the same member name `link` under its own tag.
struct CloudLink {
  ovist_protocol::status::CloudLink link;
  static constexpr std::string_view kTag = "cloudLink";
  static constexpr auto fields() { return json::fields(json::field("link", &CloudLink::link)); }
  bool operator==(const CloudLink&) const = default;
};

struct CorvaneLink {
  ovist_protocol::status::CorvaneLink link;
  static constexpr std::string_view kTag = "corvaneLink";
  static constexpr auto fields() { return json::fields(json::field("link", &CorvaneLink::link)); }
  bool operator==(const CorvaneLink&) const = default;
};

struct MuteRanges {
  std::vector<library::MuteRange> ranges;
  static constexpr std::string_view kTag = "muteRanges";
  static constexpr auto fields() { return json::fields(json::field("ranges", &MuteRanges::ranges)); }
  bool operator==(const MuteRanges&) const = default;
};

// The member is `mute`, not the tag's name: {"type":"muteRange","mute":{...}}. Adding and updating
// a range answer with it, while removing one answers with Empty.
struct MuteRange {
  library::MuteRange mute;
  static constexpr std::string_view kTag = "muteRange";
  static constexpr auto fields() { return json::fields(json::field("mute", &MuteRange::mute)); }
  bool operator==(const MuteRange&) const = default;
};

struct Volumes {
  std::vector<library::VolumeStatus> volumes;
  static constexpr std::string_view kTag = "volumes";
  static constexpr auto fields() { return json::fields(json::field("volumes", &Volumes::volumes)); }
  bool operator==(const Volumes&) const = default;
};

// `scanning` true: the list is provisional while launcher readers still run. Absent reads false.
struct InstalledGames {
  std::vector<ovist_protocol::games::InstalledGame> games;
  // Since an absent member reads as false, a reply that leaves it out is taken as a finished list.
  bool scanning = false;
  static constexpr std::string_view kTag = "installedGames";
  static constexpr auto fields() {
    return json::fields(json::field("games", &InstalledGames::games),
                        json::field("scanning", &InstalledGames::scanning).defaulted());
  }
  bool operator==(const InstalledGames&) const = default;
};

// The answer to addGame, holding the one game; removeAddedGame answers with Empty.
struct InstalledGame {
  ovist_protocol::games::InstalledGame game;
  static constexpr std::string_view kTag = "installedGame";
  static constexpr auto fields() { return json::fields(json::field("game", &InstalledGame::game)); }
  bool operator==(const InstalledGame&) const = default;
};

// Starting and stopping a test share this body, so the command sent is not to be told from the
// tag.
struct AudioTest {
  ovist_protocol::status::AudioTest test;
  static constexpr std::string_view kTag = "audioTest";
  static constexpr auto fields() { return json::fields(json::field("test", &AudioTest::test)); }
  bool operator==(const AudioTest&) const = default;
};

struct AudioPrograms {
  std::vector<ovist_protocol::status::AudioProgram> programs;
  static constexpr std::string_view kTag = "audioPrograms";
  static constexpr auto fields() { return json::fields(json::field("programs", &AudioPrograms::programs)); }
  bool operator==(const AudioPrograms&) const = default;
};

// Only servePlayback answers with it; the signal, relay and stop commands of playback answer with
// Empty.
struct PlaybackPlan {
  ovist_protocol::settings::PlaybackPlan plan;
  static constexpr std::string_view kTag = "playbackPlan";
  static constexpr auto fields() { return json::fields(json::field("plan", &PlaybackPlan::plan)); }
  bool operator==(const PlaybackPlan&) const = default;
};

}  // namespace bodies

// The order here is separate from the rows of expected_body.h, which find a body by its type and
// not by its place. A new kind needs its struct above, an entry here and a new count in the
// assertion below, and a row there if a command is to answer with it.
struct ResponseBody
    : json::Tagged<bodies::Empty, bodies::Status, bodies::Settings, bodies::Sessions, bodies::Session,
                   bodies::Segments, bodies::Events, bodies::Clips, bodies::Clip, bodies::Job, bodies::Jobs,
                   bodies::CaptureDevices, bodies::Monitors, bodies::Transfer, bodies::Transfers, bodies::PcSettings,
                   bodies::AccountSettings, bodies::Diagnostics, bodies::CloudLink, bodies::CorvaneLink,
                   bodies::MuteRanges, bodies::MuteRange, bodies::Volumes, bodies::InstalledGames,
                   bodies::InstalledGame, bodies::AudioTest, bodies::AudioPrograms, bodies::PlaybackPlan> {
  // No kTagMember stands beside it, unlike in CorvaneIntegration, which puts its tag under
  // "state".
  static constexpr std::string_view kJsonName = "ResponseBody";
  using Tagged::Tagged;
  // Defined in response_body.cc, so that the files that hold or pass one do not each compile them.
  ResponseBody();
  ResponseBody(const ResponseBody&);
  // The declared copy operations and destructor would suppress the implicit moves, so these are
  // declared by hand. The noexcept follows the base: a std::vector that grows moves its elements
  // only when that cannot throw, or when they cannot be copied.
  ResponseBody(ResponseBody&&) noexcept(std::is_nothrow_move_constructible_v<Tagged>);
  ResponseBody& operator=(const ResponseBody&);
  ResponseBody& operator=(ResponseBody&&) noexcept(std::is_nothrow_move_assignable_v<Tagged>);
  ~ResponseBody();
  bool operator==(const ResponseBody&) const;

  // The compact wire form.
  std::string serialize() const;
  // The form the command-line client prints: two spaces a level, no final line break.
  std::string serialize_pretty() const;
  // Reads one body from a whole reply text (client side).
  static json::Result<ResponseBody> deserialize(std::string_view text);
};

// Catches a kind added or dropped without a new count: a 29th entry stops the build. Two entries
// that swap places still pass.
static_assert(std::variant_size_v<ResponseBody::Variants> == 28);

}  // namespace ovist_protocol::api

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
// Files that include this header rely on the library's instantiation, so a program that uses the
// codec must link the library. The declaration has to stand in a namespace that encloses the
// template, hence json is opened again after api has closed.
extern template struct TaggedCodec<api::ResponseBody>;
}  // namespace ovist_protocol::json
