// The cue player of a recorder without audio output: each cue becomes a log line.
#include <fmt/format.h>

#include "recorder/sounds/cue_player.h"
#include "runtime/log.h"

namespace ovist_recorder::sounds {
namespace {

// Takes the place of real sound output: both calls write a debug line and report success, so a
// caller needs no special case for a recorder without audio. It keeps no state, queue or thread.
constexpr std::string_view kTarget = "ovist_recorder::sounds";

std::string_view pack_name(SoundPack pack) {
  switch (pack) {
    case SoundPack::subtle: return "subtle";
    case SoundPack::tape: return "tape";
    case SoundPack::chime: return "chime";
    case SoundPack::none: return "none";
  }
  // Reached only by a value outside the enum. The switch has no default, so compilers can warn
  // when a new pack is not handled.
  return "none";
}

class LogOnlyPlayer final : public CuePlayer {
 public:
  bool play(SoundPack pack, SoundCue cue, double volume) override {
    OVIST_LOG_DEBUG(kTarget, "sound cue (no audio output)", {"pack", pack_name(pack)},
                    {"cue", ovist_protocol::settings::cue_name(cue)}, {"volume", volume});
    return true;
  }
  bool preview(SoundPack pack, double volume) override {
    OVIST_LOG_DEBUG(kTarget, "sound preview (no audio output)", {"pack", pack_name(pack)}, {"volume", volume});
    return true;
  }
};

}  // namespace

std::shared_ptr<CuePlayer> log_only_player() { return std::make_shared<LogOnlyPlayer>(); }

}  // namespace ovist_recorder::sounds
