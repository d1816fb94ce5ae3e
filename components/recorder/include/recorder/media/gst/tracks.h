// The recorder's audio track settings as the capture component's tracks: what each records,
// with the game's process where a track follows the game.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "capture/audio/track.h"
#include "recorder/media/backend.h"

namespace ovist_recorder::media::gst {

// In order. `game` follows the game's process tree (nothing without a game); an application
// source its executables; a desktop source the default output without its exclusions, where
// `trackedApps` are the executables of every application track of the list; a microphone its
// device.
std::vector<ovist_capture::audio::CaptureAudioTrack> capture_tracks(const std::vector<MeterTrack>& tracks,
                                                                   std::optional<std::uint32_t> game_pid);

// The same for a capture's track settings, as given.
std::vector<ovist_capture::audio::CaptureAudioTrack> capture_tracks(
    const std::vector<ovist_protocol::settings::AudioTrackSettings>& tracks, std::optional<std::uint32_t> game_pid);

}  // namespace ovist_recorder::media::gst
