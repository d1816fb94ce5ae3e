/*
 * Supplies recording settings when none are set and fills them into a settings object. A desktop
 * buffer runs between games only if it is enabled and the video source is not a game window.
 */
#include "protocol/settings/capture_settings.h"

namespace ovist_protocol::settings {

RecordingSettings CaptureSettings::effective_recording() const {
  if (recording) return *recording;
  RecordingSettings out;
  out.mode = RecordingMode::replay_buffer;
  if (desktop_buffer.enabled && !video_source.is<VideoSourceSetting::GameWindow>())
    out.between_games = BetweenGames{DesktopReplayBuffer{desktop_buffer.quality}};
  else
    out.between_games = BetweenGames{BetweenGames::Nothing{}};
  return out;
}

void upgrade_field(CaptureSettings& capture, const CaptureSettings* previous) {
  // This must come before the video source is replaced below: effective_recording looks for
  // GameWindow, and would otherwise choose the desktop buffer for such a setup.
  if (!capture.recording) {
    if (previous && previous->recording)
      capture.recording = previous->recording;
    else
      capture.recording = capture.effective_recording();
  }
  if (capture.video_source.is<VideoSourceSetting::GameWindow>())
    capture.video_source = VideoSourceSetting{VideoSourceSetting::Auto{}};
}

}  // namespace ovist_protocol::settings
