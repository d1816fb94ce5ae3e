// The sound-cue player: takes a cue or a preview to play and returns at once; the sounds play
// elsewhere (a thread of their own, or only a log line where there is no audio output). Any
// thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "protocol/settings/sound_cues.h"
#include "protocol/settings/sound_settings.h"

namespace ovist_recorder::sounds {

using ovist_protocol::settings::SoundCue;
using ovist_protocol::settings::SoundPack;

using CueClock = std::chrono::steady_clock;
// The instant cues are stamped and judged with; tests move it by hand.
using CueNow = std::function<CueClock::time_point()>;

class CuePlayer {
 public:
  virtual ~CuePlayer() = default;
  // Queues the sound without blocking; false when it cannot be queued.
  virtual bool play(SoundPack pack, SoundCue cue, double volume) = 0;
  // Queues the pack's preview sound the same way.
  virtual bool preview(SoundPack pack, double volume) = 0;
};

// The null output (sounds/output.h): DEBUG "sound cue (no audio output)" with `pack` and `cue`
// for each sound.
std::shared_ptr<CuePlayer> log_only_player();

}  // namespace ovist_recorder::sounds
