// The vision source's worker: paces frames by their capture times, runs the pipeline and sends
// every match's events. Blocking; runs on a thread of its own.
#pragma once

#include <chrono>
#include <memory>

#include "events/engine/observation.h"
#include "events/sources/event_source.h"
#include "events/sources/vision/frame_provider.h"
#include "events/vision/pipeline.h"
#include "runtime/cancellation.h"

namespace ovist_events::sources::vision_worker {

// 1 ÷ fps in single precision, to the nearest nanosecond (ties to even): fps 20 gives
// 50,000,001 ns.
std::chrono::nanoseconds frame_interval(float fps);

inline constexpr std::chrono::milliseconds kFrameWait{100};

// Until cancelled or the provider ends (success), or a provider, pipeline or engine failure.
SourceResult work(vision::VisionPipeline& pipeline, FrameProvider& frames, std::chrono::nanoseconds interval,
                  const engine::ObservationSender& out, const ovist_runtime::CancellationToken& cancel);

}  // namespace ovist_events::sources::vision_worker
