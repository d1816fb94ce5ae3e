// The media module's one exported symbol: its entry table.
#include "recorder/media/gst/load_runtime.h"
#include "recorder/media/gst/module.h"
#include "recorder/sounds/gst/player.h"

// C linkage keeps the symbol's name unmangled so a loader can find it by name; default visibility
// exports it even when the build hides symbols.
extern "C" __attribute__((visibility("default"))) const ovist_recorder::media::gst::ModuleApi* ovist_media_module() {
  static const ovist_recorder::media::gst::ModuleApi api{
      .abi = ovist_recorder::media::gst::kModuleAbi,
      .load_runtime = &ovist_recorder::media::gst::load_runtime,
      .start_sound_thread = &ovist_recorder::sounds::gst::start_thread,
  };
  return &api;
}
