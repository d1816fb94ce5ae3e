// The scripted source: plays its script pass after pass against the published media position.
#include "events/sources/scripted.h"

#include <limits>
#include <variant>

#include "runtime/select.h"

namespace ovist_events::scripted {

namespace rt = ovist_runtime;

namespace {

constexpr float kConfidence = 0.97f;

// n × period + at, held at the largest time instead of overflowing.
std::int64_t deadline_of(std::int64_t pass, std::int64_t period, std::int64_t at) {
  std::int64_t start = 0;
  std::int64_t sum = 0;
  if (__builtin_mul_overflow(pass, period, &start) || __builtin_add_overflow(start, at, &sum))
    return std::numeric_limits<std::int64_t>::max();
  return sum;
}

}  // namespace

// Walks the entries in order and holds each until the media position reaches its deadline. If the
// position jumps past several deadlines, those entries are sent one after another without waiting.
rt::Task<sources::SourceResult> ScriptedSource::run(engine::ObservationSender out, rt::CancellationToken cancel) {
  std::shared_ptr<const Script> script = script_;
  const std::int64_t period = period_.value;
  // Waits for the cancel instead of looping: an empty script would spin through passes without
  // ever suspending, and a zero period would make each pass due at once.
  if (script->entries().empty() || period <= 0) {
    co_await cancel.cancelled();
    co_return sources::SourceResult{};
  }
  for (std::int64_t pass = 0;; ++pass) {
    for (const ScriptEntry& entry : script->entries()) {
      const std::int64_t deadline = deadline_of(pass, period, entry.at.value);
      for (;;) {
        if (cancel.is_cancelled()) co_return sources::SourceResult{};
        // The value is marked as seen while it is read, so a position published after this line
        // still wakes changed() below.
        std::int64_t position = clock_.borrow_and_update()->value;
        if (position >= deadline) break;
        auto woke = co_await rt::select(cancel.cancelled(), clock_.changed());
        if (woke.index() == 0) co_return sources::SourceResult{};
        if (!std::get<1>(woke)) {
          // The capture is gone and its position will not move again.
          co_await cancel.cancelled();
          co_return sources::SourceResult{};
        }
      }
      auto sent = out.send(std::chrono::steady_clock::now(), entry.observation, kConfidence);
      // A closed receiver is treated as a normal end, not as an error.
      if (!sent) co_return sources::SourceResult{};
    }
  }
}

// Returns an empty list when there is nothing to play, no positive period, or no media position to
// play against. The period used is the argument, not the one stored in the script.
std::vector<std::unique_ptr<sources::EventSource>> sources_for(std::shared_ptr<const Script> script, MediaTime period,
                                                               const engine::MediaClock& clock) {
  std::vector<std::unique_ptr<sources::EventSource>> found;
  if (!script || script->entries().empty() || period.value <= 0) return found;
  auto position = clock.position();
  if (!position) return found;
  found.push_back(std::make_unique<ScriptedSource>(std::move(script), std::move(*position), period));
  return found;
}

}  // namespace ovist_events::scripted
