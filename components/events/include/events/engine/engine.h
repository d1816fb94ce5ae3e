// The event engine of one recorded game session: it runs the pack's sources, derives game
// events, match summaries and auto-clip requests from what they observe, and hands them out in
// order. Logs under `ovist_events::engine`.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "events/engine/media_clock.h"
#include "events/engine/output.h"
#include "events/pack/pack.h"
#include "events/sources/event_source.h"
#include "protocol/id.h"
#include "runtime/cancellation.h"
#include "runtime/join_error.h"
#include "runtime/mpsc.h"
#include "runtime/task.h"

namespace ovist_events::engine {

struct EngineConfig {
  ovist_protocol::SessionId session;
  std::shared_ptr<const MediaClock> clock;
  // The game's pack; the recorder hands a copy carrying the calibrated vision kill threshold.
  std::shared_ptr<const pack::Pack> pack;
  std::chrono::milliseconds tick{250};
  std::chrono::milliseconds grace{2000};
};

// Owned by one task at a time. Dropping a handle that was not shut down cancels the engine, which
// then stops as in shutdown with nobody reading its outputs.
class EngineHandle {
 public:
  EngineHandle(ovist_runtime::mpsc::Receiver<EngineOutput> outputs, ovist_runtime::CancellationSource cancel,
               ovist_runtime::JoinHandle<void> task)
      : outputs_(std::move(outputs)), cancel_(std::move(cancel)), task_(std::move(task)) {}
  EngineHandle(EngineHandle&& o) noexcept
      : outputs_(std::move(o.outputs_)), cancel_(o.cancel_), task_(std::move(o.task_)), live_(std::exchange(o.live_, false)) {}
  EngineHandle& operator=(EngineHandle&& o) noexcept {
    if (this != &o) {
      if (live_) cancel_.cancel();
      outputs_ = std::move(o.outputs_);
      cancel_ = o.cancel_;
      task_ = std::move(o.task_);
      live_ = std::exchange(o.live_, false);
    }
    return *this;
  }
  ~EngineHandle() {
    if (live_) cancel_.cancel();
  }

  // The next output; none once the engine has ended and every output was taken.
  ovist_runtime::Task<std::optional<EngineOutput>> next_output();
  // Stops the engine and returns the outputs still to come, in order, ending with the closing
  // match and streak of the derivation. Once only: a later call returns nothing.
  ovist_runtime::Task<std::vector<EngineOutput>> shutdown();

 private:
  ovist_runtime::mpsc::Receiver<EngineOutput> outputs_;
  ovist_runtime::CancellationSource cancel_;
  ovist_runtime::JoinHandle<void> task_;
  bool live_ = true;  // false once moved from or shut down
};

// Starts the engine task on `ex` and returns at once; an empty source list is allowed.
EngineHandle spawn(const ovist_runtime::Executor& ex, EngineConfig config,
                   std::vector<std::unique_ptr<sources::EventSource>> sources);

// The pieces of the engine task.

// A source task's id and how its run ended.
using SourceOutcome = std::pair<std::string, sources::SourceResult>;

// Starts the sources, derives what they observe and ticks until `cancel` fires; then waits up
// to the grace for the sources, aborts the rest, derives what is still queued and finishes the
// derivation. Releasing `out` on return tells the handle the engine is done.
ovist_runtime::Task<void> run(std::vector<std::unique_ptr<sources::EventSource>> sources, EngineConfig config,
                              ovist_runtime::mpsc::UnboundedSender<EngineOutput> out,
                              ovist_runtime::CancellationToken cancel);

// One source's task: runs it to its end, then releases it.
ovist_runtime::Task<SourceOutcome> run_source(std::unique_ptr<sources::EventSource> source,
                                              ObservationSender out, ovist_runtime::CancellationToken cancel);

// The `SourceEnded` of a finished source task, logged as stopped (INFO) or failed (WARN); a task
// that threw or was aborted is "unknown" and not logged.
EngineOutput supervise(const ovist_runtime::JoinResult<SourceOutcome>& outcome);

// Sends each output in order; one the queue refuses is dropped.
void forward(const ovist_runtime::mpsc::UnboundedSender<EngineOutput>& out, std::vector<EngineOutput> outputs);

}  // namespace ovist_events::engine
