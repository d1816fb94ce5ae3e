// Track settings → capture tracks.
#include "recorder/media/gst/tracks.h"

namespace ovist_recorder::media::gst {
namespace {

namespace audio = ovist_capture::audio;
namespace settings = ovist_protocol::settings;

// No process identifier gives an empty list, not an error. A game track then matches no process,
// and a game entry among the desktop exclusions adds nothing.
std::vector<audio::ProcessMatch> game_match(std::optional<std::uint32_t> pid) {
  if (!pid) return {};
  return {audio::ProcessMatch{audio::ProcessMatch::Pid{*pid}}};
}

audio::CaptureAudioSource source_of(const settings::AudioTrackSource& source,
                                    const std::vector<std::string>& tracked_apps, std::optional<std::uint32_t> pid) {
  if (source.is<settings::AudioTrackSource::Game>()) return {audio::CaptureAudioSource::Apps{game_match(pid)}};
  if (const auto* apps = source.get<settings::AppSource>()) {
    audio::CaptureAudioSource::Apps out;
    for (const auto& exe : apps->executables) out.matches.push_back({audio::ProcessMatch::Executable{exe}});
    return {std::move(out)};
  }
  if (const auto* mic = source.get<settings::MicrophoneSource>()) {
    return {audio::CaptureAudioSource::Microphone{mic->device}};
  }
  // Dereferenced without a check: this relies on a desktop source being what remains after game,
  // apps and microphone. A new source kind needs a branch above this line.
  const auto& desktop = *source.get<settings::DesktopSource>();
  std::vector<audio::ProcessMatch> excluded;
  for (const auto& match : desktop.exclude) {
    if (match.is<settings::AppMatch::Game>()) {
      for (auto& m : game_match(pid)) excluded.push_back(std::move(m));
    } else if (match.is<settings::AppMatch::TrackedApps>()) {
      // Programs that have a track of their own are left out of the desktop track, so their sound
      // is not captured in both.
      for (const auto& exe : tracked_apps) excluded.push_back({audio::ProcessMatch::Executable{exe}});
    } else {
      excluded.push_back({audio::ProcessMatch::Executable{match.get<settings::ExecutableMatch>()->name}});
    }
  }
  // Tests the resolved list, not the setting. If the only exclusion is the game and no game is
  // running, nothing was resolved and the whole output is captured.
  if (excluded.empty()) return {audio::CaptureAudioSource::Output{}};
  return {audio::CaptureAudioSource::AllExcept{std::move(excluded)}};
}

}  // namespace

std::vector<audio::CaptureAudioTrack> capture_tracks(const std::vector<MeterTrack>& tracks,
                                                    std::optional<std::uint32_t> game_pid) {
  // Gathered in a pass of its own, because a desktop track may stand before the app track whose
  // programs it excludes. Duplicates are kept.
  std::vector<std::string> tracked_apps;
  for (const auto& t : tracks) {
    if (const auto* apps = t.source.get<settings::AppSource>()) {
      tracked_apps.insert(tracked_apps.end(), apps->executables.begin(), apps->executables.end());
    }
  }
  std::vector<audio::CaptureAudioTrack> out;
  out.reserve(tracks.size());
  for (const auto& t : tracks) {
    // One capture track per setting, in the same order, so positions match between input and
    // result. The original source is kept beside the resolved one.
    out.push_back(audio::CaptureAudioTrack{.source = source_of(t.source, tracked_apps, game_pid),
                                           .settings_source = t.source,
                                           .id = t.id,
                                           .name = t.name,
                                           .gain = t.gain});
  }
  return out;
}

// Turns the stored settings into meter tracks and hands them to the other overload, so both
// callers get the same source rules.
std::vector<audio::CaptureAudioTrack> capture_tracks(const std::vector<settings::AudioTrackSettings>& tracks,
                                                    std::optional<std::uint32_t> game_pid) {
  std::vector<MeterTrack> meter;
  meter.reserve(tracks.size());
  for (const auto& t : tracks) {
    meter.push_back(MeterTrack{.id = t.id.value, .gain = t.gain, .name = t.name, .source = t.source});
  }
  return capture_tracks(meter, game_pid);
}

}  // namespace ovist_recorder::media::gst
