// Loading GStreamer: initialisation, the plug-in check against the manifest, the encoder probe
// and the GPU list, logged once, giving the GStreamer backend. Runs on the blocking pool after
// the runtime was prepared; the media module's entry table points here.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "recorder/media/backend.h"
#include "recorder/media/gst/module.h"

namespace ovist_recorder::media::gst {

// Blocking. Fails with `capture failed to start: GStreamer is unavailable: {}` when GStreamer
// cannot be initialised; missing plug-ins are logged, never a failure.
MediaResult<std::shared_ptr<MediaBackend>> load_runtime(const LoadRequest& request);

// The manifest's plug-ins that GStreamer's default registry lacks, in manifest order. After
// initialisation only.
std::vector<std::string> missing_plugins();

// GStreamer's version, "major.minor.micro". After initialisation only.
std::string framework_version();

}  // namespace ovist_recorder::media::gst
