// TEMPORARY until the router lands.
#pragma once
#include "capture/audio/track.h"
namespace ovist_capture::audio {
struct AudioRouter {
  std::optional<std::vector<TrackRouterState>> stop() { return std::nullopt; }
};
inline void attach_initial(std::vector<TrackRouterState>&, GstElement*) {}
// Succeeds with an empty optional, so a caller that checks the result before keeping a router
// keeps none and has nothing to stop.
inline CaptureResult<std::optional<AudioRouter>> start_router(std::vector<TrackRouterState>, GstElement*) {
  return std::optional<AudioRouter>{};
}
}  // namespace ovist_capture::audio
