// The sound-cue task: follows the daemon events, works out which cues they call for, lets each
// through the sound settings' gate and hands it to the player; and the sound preview. The
// handle is made once by the daemon start; settings changes reach the task through it.
#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <vector>

#include "protocol/api/command_error.h"
#include "protocol/settings/sound_cues.h"
#include "protocol/settings/sound_settings.h"
#include "protocol/status/daemon_event.h"
#include "recorder/events/event_stream.h"
#include "recorder/sounds/cue_player.h"
#include "runtime/task.h"

namespace ovist_recorder::sounds {

// The sound settings the task applies, shared with the orchestrator. Any thread.
class SharedSoundSettings {
 public:
  explicit SharedSoundSettings(ovist_protocol::settings::SoundSettings s) : settings_(std::move(s)) {}
  ovist_protocol::settings::SoundSettings get() const {
    std::lock_guard lk(m_);
    return settings_;
  }
  void set(ovist_protocol::settings::SoundSettings s) {
    std::lock_guard lk(m_);
    settings_ = std::move(s);
  }

 private:
  mutable std::mutex m_;
  ovist_protocol::settings::SoundSettings settings_;
};

// The running sound-cue task. Dropping the handle leaves the task running until the event bus
// closes; stop() ends it at once.
struct SoundCues {
  std::shared_ptr<CuePlayer> player;
  std::shared_ptr<SharedSoundSettings> settings;
  ovist_runtime::JoinHandle<void> task;
  void stop() const { task.abort(); }
};

// The cues one event calls for, in play order; updates the chooser (last status, finished
// exports).
std::vector<SoundCue> cue_for_event(ovist_protocol::settings::CueChooser& chooser,
                                    const ovist_protocol::status::DaemonEvent& event);

// Spawns the task over `subscription` (made before the events it must hear are published). The
// repeat window is measured on `now` (the steady clock when empty).
std::shared_ptr<SoundCues> start(const ovist_runtime::Executor& ex, std::shared_ptr<CuePlayer> player,
                                 events::EventSubscription subscription,
                                 ovist_protocol::settings::SoundSettings settings, CueNow now = {});

// Plays the pack's preview at `volume`, without waiting: badRequest "volume must be within
// 0.0..=1.0" outside 0 to 1 or for a value that is not a number; pack `none` plays nothing.
std::expected<void, ovist_protocol::api::CommandError> play_preview(CuePlayer* player, SoundPack pack, float volume);

}  // namespace ovist_recorder::sounds
