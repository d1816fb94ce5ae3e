/*
 * Lets the engine's owner read outputs and stop the task. shutdown cancels, drains and then joins,
 * and a later call returns an empty list.
 */
#include "events/engine/engine.h"
#include "runtime/log.h"

namespace ovist_events::engine {

namespace {
constexpr std::string_view kTarget = "ovist_events::engine";
}

ovist_runtime::Task<std::optional<EngineOutput>> EngineHandle::next_output() {
  std::optional<EngineOutput> next = co_await outputs_.recv();
  co_return next;
}

ovist_runtime::Task<std::vector<EngineOutput>> EngineHandle::shutdown() {
  if (!live_) co_return std::vector<EngineOutput>{};
  live_ = false;
  cancel_.cancel();
  std::vector<EngineOutput> rest;
  // The stop sequence still produces outputs, so they are read until the channel ends. A failed
  // task is only logged, and what was read is returned.
  for (;;) {
    std::optional<EngineOutput> next = co_await outputs_.recv();
    if (!next) break;
    rest.push_back(std::move(*next));
  }
  ovist_runtime::JoinResult<void> ended = co_await task_.join();
  if (!ended) OVIST_LOG_ERROR(kTarget, "event engine task failed", {"error", ended.error().message()});
  co_return rest;
}

}  // namespace ovist_events::engine
