// Where cues go: the `sound-cues` thread, which plays queued cues one after another through a
// playback function (the media module's), or the null output of a recorder without audio output.
// Both are CuePlayers: queuing never blocks. Any thread.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "recorder/sounds/cue_player.h"
#include "recorder/sounds/wav.h"

namespace ovist_recorder::sounds {

// One queued cue; the sound's samples are shared with the pack.
struct CueRequest {
  CueSound sound;
  float volume = 1.0f;
  SoundPack pack = SoundPack::subtle;
  SoundCue cue = SoundCue::clip_saved;
  CueClock::time_point queued_at;
};

// Plays one request to its end on the calling thread; the failure's text.
using PlayCue = std::function<std::expected<void, std::string>(const CueRequest&)>;

// A request that waited longer than this is dropped rather than played late.
inline constexpr std::chrono::seconds kMaxCueWait{1};

// The pack's diagnostic form, for log lines: `Subtle`, `Tape`, `Chime`, `None`.
std::string pack_name(SoundPack pack);

// Starts the detached thread `sound-cues` over an unbounded queue. It plays each request with
// `play`, skipping one queued more than 1 s before its turn (DEBUG "sound cue skipped: waited too
// long") and logging a failure as WARN "sound cue failed"; it ends once the returned player and
// all its copies are gone: the last copy's end drops the cues not yet begun and waits (at most
// 5 s) for the one that plays. The error is the system's text when the thread cannot start.
std::expected<std::shared_ptr<CuePlayer>, std::string> start_thread(PlayCue play, CueNow now = {});

// A player without audio output: DEBUG "sound cue (no audio output)" with `pack` and `cue`.
std::shared_ptr<CuePlayer> null_output();

}  // namespace ovist_recorder::sounds
