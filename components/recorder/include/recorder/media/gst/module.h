// The entry table of the late-loaded media module (ovist-media.so): the one symbol the program
// looks up after opening it. The module shares the program's runtime, logging and protocol code
// (the program exports them), so plain C++ types cross the table.
#pragma once

#include <cstdint>
#include <memory>

#include "recorder/media/backend.h"
#include "recorder/media/runtime.h"
#include "recorder/sounds/cue_player.h"
#include "runtime/blocking.h"

namespace ovist_recorder::media::gst {

struct LoadRequest {
  runtime::MediaRuntimeSource source = runtime::MediaRuntimeSource::bundled;
  // --no-hardware-encoders.
  bool no_hardware = false;
  // Where the backend runs its blocking work; outlives the backend.
  ovist_runtime::BlockingPool* blocking = nullptr;
};

// Bumped whenever the table's layout or a slot's signature changes.
inline constexpr std::uint32_t kModuleAbi = 2;
inline constexpr const char* kModuleEntry = "ovist_media_module";

struct ModuleApi {
  std::uint32_t abi = kModuleAbi;
  // Initialises GStreamer, checks the plug-ins, probes the encoders and builds the backend.
  // Blocking: call it on the blocking pool.
  MediaResult<std::shared_ptr<MediaBackend>> (*load_runtime)(const LoadRequest& request) = nullptr;
  // Starts the `sound-cues` thread playing through pulsesink; after load_runtime.
  std::expected<std::shared_ptr<sounds::CuePlayer>, std::string> (*start_sound_thread)() = nullptr;
};

}  // namespace ovist_recorder::media::gst

extern "C" const ovist_recorder::media::gst::ModuleApi* ovist_media_module();
