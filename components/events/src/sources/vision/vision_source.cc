#include <cmath>
#include <exception>
#include <optional>
#include <thread>

#include "events/sources/event_source.h"
#include "events/sources/vision/worker.h"
#include "runtime/oneshot.h"

namespace ovist_events::sources {
namespace vision_worker {

std::chrono::nanoseconds frame_interval(float fps) {
  const float seconds = 1.0f / fps;
  // A float times 10^9 is exact in a double; nearbyint rounds ties to even.
  return std::chrono::nanoseconds(static_cast<std::int64_t>(std::nearbyint(static_cast<double>(seconds) * 1e9)));
}

SourceResult work(vision::VisionPipeline& pipeline, FrameProvider& frames, std::chrono::nanoseconds interval,
                  const engine::ObservationSender& out, const ovist_runtime::CancellationToken& cancel) {
  std::optional<engine::Instant> last;
  for (;;) {
    if (cancel.is_cancelled()) return {};
    auto next = frames.next_frame(kFrameWait);
    if (!next) return std::unexpected(events::Error{events::Error::FrameProvider{std::move(next.error())}});
    if (std::holds_alternative<FramesEnded>(*next)) return {};
    auto* frame = std::get_if<vision::Frame>(&*next);
    if (!frame) continue;
    if (last && std::max(frame->captured_at - *last, engine::Instant::duration::zero()) < interval) continue;
    last = frame->captured_at;
    auto outcome = pipeline.run(*frame);
    // Matches of rules before a failing one have fired: they are sent before the source ends.
    for (auto& match : outcome.matches)
      for (auto& kind : match.events)
        if (auto sent = out.send(match.at, std::move(kind), match.confidence); !sent) return std::unexpected(sent.error());
    if (outcome.error) return std::unexpected(events::Error{events::Error::Vision{std::move(*outcome.error)}});
  }
}

}  // namespace vision_worker

ovist_runtime::Task<SourceResult> VisionSource::run(engine::ObservationSender out, ovist_runtime::CancellationToken cancel) {
  if (!pipeline_) co_return std::unexpected(events::Error{events::Error::SourceTask{"the vision source has already run"}});
  auto [done, result] = ovist_runtime::oneshot::channel<SourceResult>();
  std::shared_ptr<vision::VisionPipeline> pipeline = std::move(pipeline_);
  const auto interval = vision_worker::frame_interval(pipeline->settings().fps);
  // The worker owns what it uses, so that it may outlive this task; only the token stops it.
  // Everything it holds is released before its result is handed over.
  std::thread([done = std::move(done), pipeline = std::move(pipeline), frames = frames_, interval, out = std::move(out),
               cancel = std::move(cancel)]() mutable {
    SourceResult r;
    try {
      auto held_pipeline = std::move(pipeline);
      auto held_frames = std::move(frames);
      const auto sender = std::move(out);
      const auto token = std::move(cancel);
      r = vision_worker::work(*held_pipeline, *held_frames, interval, sender, token);
    } catch (const std::exception& e) {
      r = std::unexpected(events::Error{events::Error::SourceTask{e.what()}});
    } catch (...) {
      r = std::unexpected(events::Error{events::Error::SourceTask{"unknown exception"}});
    }
    (void)done.send(std::move(r));
  }).detach();
  auto got = co_await result.recv();
  if (!got) co_return std::unexpected(events::Error{events::Error::SourceTask{"the worker ended without a result"}});
  co_return std::move(*got);
}

}  // namespace ovist_events::sources
