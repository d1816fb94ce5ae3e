// What stands in the recorder's way now.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "protocol/games/game_ref.h"
#include "protocol/json.h"
#include "protocol/quantities.h"

namespace ovist_protocol::status {

namespace json = ovist_protocol::json;

// Defines what can go wrong as nested structs, each with a tag and, where there is more to tell,
// the details. Problem joins them into one tagged value. That value turns up in several places: in
// the problem list of RecorderStatus, as the reason for a pause, and as the cause of the blocked
// state in recorder_state.h. A change to a tag or key here therefore shows in all of these.
struct ProblemKinds {
  using NoHardwareEncoder = json::Unit<"noHardwareEncoder">;
  struct DiskFull {
    // Both amounts are Bytes and start at zero through the empty braces, so a report of a full
    // disk has to fill in the two of them.
    Bytes free{};
    Bytes needed{};
    static constexpr std::string_view kTag = "diskFull";
    static constexpr auto fields() {
      return json::fields(json::field("free", &DiskFull::free), json::field("needed", &DiskFull::needed));
    }
    bool operator==(const DiskFull&) const = default;
  };
  struct CaptureLost {
    std::string detail;
    static constexpr std::string_view kTag = "captureLost";
    static constexpr auto fields() { return json::fields(json::field("detail", &CaptureLost::detail)); }
    bool operator==(const CaptureLost&) const = default;
  };
  struct AudioDeviceLost {
    std::string device;
    static constexpr std::string_view kTag = "audioDeviceLost";
    static constexpr auto fields() { return json::fields(json::field("device", &AudioDeviceLost::device)); }
    bool operator==(const AudioDeviceLost&) const = default;
  };
  // Same shape as AudioDeviceLost, with `device` as its one key; a reader must go by the tag to
  // tell dropped samples from a lost device.
  struct AudioSamplesDropped {
    std::string device;
    static constexpr std::string_view kTag = "audioSamplesDropped";
    static constexpr auto fields() { return json::fields(json::field("device", &AudioSamplesDropped::device)); }
    bool operator==(const AudioSamplesDropped&) const = default;
  };
  // upload_backlog() in recorder_status.h returns this for a live session with more than 15
  // segments waiting. With 40 segments, 20 uploaded and 4 failed, 16 wait and the problem appears;
  // with 5 failed, 15 wait and it doesn't. `pending` is the bytes still to upload.
  struct UploadBacklog {
    Bytes pending{};
    static constexpr std::string_view kTag = "uploadBacklog";
    static constexpr auto fields() { return json::fields(json::field("pending", &UploadBacklog::pending)); }
    bool operator==(const UploadBacklog&) const = default;
  };
  struct GameRestartNeeded {
    games::GameRef game;
    static constexpr std::string_view kTag = "gameRestartNeeded";
    static constexpr auto fields() { return json::fields(json::field("game", &GameRestartNeeded::game)); }
    bool operator==(const GameRestartNeeded&) const = default;
  };
  struct EventSourceFailed {
    std::string source;
    std::string detail;
    static constexpr std::string_view kTag = "eventSourceFailed";
    static constexpr auto fields() {
      return json::fields(json::field("source", &EventSourceFailed::source),
                          json::field("detail", &EventSourceFailed::detail));
    }
    bool operator==(const EventSourceFailed&) const = default;
  };
  struct MediaPluginsMissing {
    std::vector<std::string> plugins;
    static constexpr std::string_view kTag = "mediaPluginsMissing";
    static constexpr auto fields() { return json::fields(json::field("plugins", &MediaPluginsMissing::plugins)); }
    bool operator==(const MediaPluginsMissing&) const = default;
  };
};

// Inherits the names from ProblemKinds and the value from json::Tagged. A struct added above but
// not listed here compiles, yet no Problem can hold it.
struct Problem : ProblemKinds,
                 json::Tagged<ProblemKinds::NoHardwareEncoder, ProblemKinds::DiskFull, ProblemKinds::CaptureLost,
                              ProblemKinds::AudioDeviceLost, ProblemKinds::AudioSamplesDropped,
                              ProblemKinds::UploadBacklog, ProblemKinds::GameRestartNeeded,
                              ProblemKinds::EventSourceFailed, ProblemKinds::MediaPluginsMissing> {
  static constexpr std::string_view kJsonName = "Problem";
  using Tagged::Tagged;
};

}  // namespace ovist_protocol::status

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
extern template struct TaggedCodec<status::Problem>;
}  // namespace ovist_protocol::json
