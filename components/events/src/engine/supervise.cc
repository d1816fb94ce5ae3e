/*
 * Runs one source and reports how it ended. run_source pairs the source's result with its id,
 * supervise turns that pair, or a task that failed, into a SourceEnded output, and forward sends
 * outputs on in order.
 */
#include "events/engine/engine.h"
#include "runtime/log.h"

namespace ovist_events::engine {

namespace {
constexpr std::string_view kTarget = "ovist_events::engine";
}

ovist_runtime::Task<SourceOutcome> run_source(std::unique_ptr<sources::EventSource> source, ObservationSender out,
                                              ovist_runtime::CancellationToken cancel) {
  // Copied because the source is destroyed before the outcome is returned.
  std::string id(source->id());
  sources::SourceResult result = co_await source->run(std::move(out), std::move(cancel));
  source.reset();
  co_return SourceOutcome{std::move(id), std::move(result)};
}

EngineOutput supervise(const ovist_runtime::JoinResult<SourceOutcome>& outcome) {
  if (!outcome) {
    events::Error failed{events::Error::SourceTask{outcome.error().message()}};
    // A failed task delivers no outcome and so no id to name.
    return output::SourceEnded{"unknown", failed.message()};
  }
  const auto& [id, result] = *outcome;
  if (result) {
    OVIST_LOG_INFO(kTarget, "event source stopped", {"source", id});
    return output::SourceEnded{id, std::nullopt};
  }
  std::string error = result.error().message();
  OVIST_LOG_WARN(kTarget, "event source failed", {"source", id}, {"error", error});
  return output::SourceEnded{id, std::move(error)};
}

void forward(const ovist_runtime::mpsc::UnboundedSender<EngineOutput>& out, std::vector<EngineOutput> outputs) {
  // A send that fails because the receiver is gone is ignored, so the engine can still run through
  // its stop sequence.
  for (auto& o : outputs) (void)out.send(std::move(o));
}

}  // namespace ovist_events::engine
