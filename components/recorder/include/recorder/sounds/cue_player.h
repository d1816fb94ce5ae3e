// The sound-cue player: takes a cue or a preview to play and returns at once; the sounds play
// elsewhere (a thread of their own, or only a log line where there is no audio output). Any
// thread.
#pragma once

#include <chrono>
#include <memory>

#include "protocol/settings/sound_cues.h"
#include "protocol/settings/sound_settings.h"

namespace ovist_recorder::sounds {

using ovist_protocol::settings::SoundCue;
using ovist_protocol::settings::SoundPack;

// One sound to play: the pack's sample of `cue` at `volume` (0 to 1), stamped when queued.
struct QueuedCue {
  SoundPack pack = SoundPack::subtle;
  SoundCue cue = SoundCue::clip_saved;
  double volume = 1.0;
  std::chrono::steady_clock::time_point queued_at;
};

class CuePlayer {
 public:
  virtual ~CuePlayer() = default;
  // Queues the sound without blocking; false when it cannot be queued.
  virtual bool play(SoundPack pack, SoundCue cue, double volume) = 0;
  // Queues the pack's preview sound the same way.
  virtual bool preview(SoundPack pack, double volume) = 0;
};

// A player without audio output: writes DEBUG "sound cue (no audio output)" with `pack` and
// `cue` for each sound.
std::shared_ptr<CuePlayer> log_only_player();

}  // namespace ovist_recorder::sounds
