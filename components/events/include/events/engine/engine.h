// The event engine of one recorded game session: it runs the pack's sources, derives game
// events, match summaries and auto-clip requests from what they observe, and hands them out in
// order. Logs under `ovist_events::engine`.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "events/engine/media_clock.h"
#include "events/engine/output.h"
#include "events/pack/pack.h"
#include "events/sources/event_source.h"
#include "protocol/id.h"
#include "runtime/cancellation.h"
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

// Owned by one task at a time.
class EngineHandle {
 public:
  EngineHandle(ovist_runtime::mpsc::Receiver<EngineOutput> outputs, ovist_runtime::CancellationSource cancel,
               ovist_runtime::JoinHandle<void> task)
      : outputs_(std::move(outputs)), cancel_(std::move(cancel)), task_(std::move(task)) {}

  // The next output; none once the engine has ended and every output was taken.
  ovist_runtime::Task<std::optional<EngineOutput>> next_output();
  // Stops the engine and returns the outputs still to come, in order, ending with the closing
  // match and streak of the derivation.
  ovist_runtime::Task<std::vector<EngineOutput>> shutdown();

 private:
  ovist_runtime::mpsc::Receiver<EngineOutput> outputs_;
  ovist_runtime::CancellationSource cancel_;
  ovist_runtime::JoinHandle<void> task_;
};

// Starts the engine task on `ex` and returns at once; an empty source list is allowed.
EngineHandle spawn(const ovist_runtime::Executor& ex, EngineConfig config,
                   std::vector<std::unique_ptr<sources::EventSource>> sources);

}  // namespace ovist_events::engine
