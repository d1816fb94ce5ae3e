// The audio track plan of a capture: the enabled tracks of the audio settings in their order,
// each with what it records resolved to programs, a device, or everything but some programs.
// Used by the recording start and by the gains of the running capture. Pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "protocol/settings/audio_settings.h"

namespace ovist_recorder::orchestrator::capture {

// What one track records.
struct TrackSources {
  // The audio of these processes and programs; none of either is a silent track.
  struct Apps {
    std::vector<std::uint32_t> pids;
    std::vector<std::string> executables;
    bool operator==(const Apps&) const = default;
  };
  // A capture device; none is the default one.
  struct Microphone {
    std::optional<std::string> device;
    bool operator==(const Microphone&) const = default;
  };
  // Everything the PC plays but these processes and programs.
  struct AllExcept {
    std::vector<std::string> executables;
    std::vector<std::uint32_t> pids;
    bool operator==(const AllExcept&) const = default;
  };
};
using TrackSource = std::variant<TrackSources::Apps, TrackSources::Microphone, TrackSources::AllExcept>;

struct CaptureItem {
  ovist_protocol::settings::AudioTrackSettings settings;
  TrackSource source;
  bool operator==(const CaptureItem&) const = default;
};

// `game_pid` counts only with `game_window`; `own_pid` is the recorder's, kept out of the desktop.
std::vector<CaptureItem> collect_items(const std::vector<ovist_protocol::settings::AudioTrackSettings>& tracks,
                                       bool game_window, std::uint32_t game_pid, std::uint32_t own_pid);

}  // namespace ovist_recorder::orchestrator::capture
