// The engine task: start the sources, then one observation, finished source or tick at a time
// until cancelled, then the stop sequence (grace, abort, drain, finish).
#include <variant>

#include "events/derive/derive.h"
#include "events/engine/engine.h"
#include "runtime/log.h"
#include "runtime/select.h"
#include "runtime/time.h"

namespace ovist_events::engine {

namespace {

namespace rt = ovist_runtime;
constexpr std::string_view kTarget = "ovist_events::engine";

Instant now() { return std::chrono::steady_clock::now(); }

void derive_one(derive::DeriveState& state, const MediaClock& clock, Observation obs,
                const rt::mpsc::UnboundedSender<EngineOutput>& out) {
  // Uses the instant carried by the observation, not the moment it leaves the queue, so waiting in
  // the queue does not shift its events.
  MediaTime at = clock.media_time(obs.at);
  forward(out, derive::derive(state, at, std::move(obs.kind), obs.source, obs.confidence));
}

}  // namespace

rt::Task<void> run(std::vector<std::unique_ptr<sources::EventSource>> sources, EngineConfig config,
                   rt::mpsc::UnboundedSender<EngineOutput> out, rt::CancellationToken cancel) {
  auto ex = co_await rt::asio::this_coro::executor;
  std::optional<derive::DeriveState> state(std::in_place, config.session, config.pack);
  // The clock must be set. `config` lives in the coroutine's frame, which keeps this reference
  // good across the suspensions.
  const MediaClock& clock = *config.clock;

  auto channel = rt::mpsc::unbounded_channel<Observation>();
  rt::mpsc::Receiver<Observation>& obs_rx = channel.second;
  rt::JoinSet<SourceOutcome> tasks(ex);
  for (auto& source : sources) {
    // Taken now because the source is moved into its task below.
    std::string id(source->id());
    ObservationSender sender(channel.first, source->source());
    rt::CancellationToken child = cancel.child_source().token();
    OVIST_LOG_INFO(kTarget, "event source starting", {"game", config.pack->id}, {"source", id});
    tasks.spawn(run_source(std::move(source), std::move(sender), std::move(child)));
  }
  // Once this side's sender is dropped too, only the sources hold senders, so recv reports the end
  // when the last of them is gone.
  sources.clear();
  { auto drop = std::move(channel.first); }

  rt::time::Interval ticks(config.tick);
  bool observing = true;
  for (;;) {
    // An ended channel would be ready with nothing on each pass and keep the loop spinning;
    // never() takes that branch out of the select. An empty task set is handled the same way.
    rt::Task<std::optional<Observation>> next_obs =
        observing ? obs_rx.recv() : rt::never<std::optional<Observation>>();
    rt::Task<std::optional<rt::JoinResult<SourceOutcome>>> next_end =
        tasks.empty() ? rt::never<std::optional<rt::JoinResult<SourceOutcome>>>() : tasks.join_next();
    auto ready = co_await rt::select(cancel.cancelled(), std::move(next_obs), std::move(next_end), ticks.tick());
    // The index follows the argument order of select: 0 cancelled, 1 observation, 2 ended source,
    // 3 tick.
    if (ready.index() == 0) break;
    if (ready.index() == 1) {
      auto& obs = std::get<1>(ready);
      if (!obs) {
        observing = false;
        continue;
      }
      derive_one(*state, clock, std::move(*obs), out);
    } else if (ready.index() == 2) {
      auto& ended = std::get<2>(ready);
      if (ended) forward(out, {supervise(*ended)});
    } else {
      // Ticks close a streak whose window has passed even when no further observation arrives.
      forward(out, derive::tick(*state, clock.media_time(now())));
    }
  }

  // Stopping: the sources saw the cancellation through their child tokens.
  const auto deadline = now() + config.grace;
  // The deadline is fixed before the loop, so the sources share one grace period: with 2 s, a
  // source that ends after 1.5 s leaves 0.5 s for the rest.
  while (!tasks.empty()) {
    auto ready = co_await rt::select(tasks.join_next(), rt::time::sleep_until(deadline));
    if (ready.index() == 1) break;
    auto& ended = std::get<0>(ready);
    if (!ended) break;
    forward(out, {supervise(*ended)});
  }
  // Sources still running after the grace end unreported.
  tasks.abort_all();
  // Closing keeps new observations out; those already queued are still derived by the loop below.
  obs_rx.close();
  for (;;) {
    auto obs = obs_rx.try_recv();
    if (!obs) break;
    derive_one(*state, clock, std::move(*obs), out);
  }
  // Has to follow the drain, so that the last summary counts the drained observations.
  forward(out, derive::finish(*state, clock.media_time(now())));
  // Dropping `out` after this ends the output channel, which is what shutdown's read loop waits
  // for.
  state.reset();
  { auto done = std::move(out); }
}

}  // namespace ovist_events::engine
