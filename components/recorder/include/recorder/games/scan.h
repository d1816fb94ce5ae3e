// Running-game detection: one scan lists the processes, probes the foreground window while no
// game runs, and steps the watcher until it reports nothing; the polling task scans every 2 s on
// the blocking pool and sends each change to the orchestrator's games watcher.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "recorder/games/watch.h"
#include "recorder/inbox/inputs.h"
#include "runtime/blocking.h"
#include "runtime/mpsc.h"
#include "runtime/task.h"

namespace ovist_recorder::games {

// Lists the running processes, in no particular order. Blocking; one caller at a time.
class ProcessLister {
 public:
  virtual ~ProcessLister() = default;
  virtual std::vector<ProcessEntry> processes() = 0;
};

inline constexpr std::chrono::seconds kPollPeriod{2};

// What one scan needs, moved into the scan and back.
struct Scanner {
  WatcherState state;
  WatchSources sources;
  std::unique_ptr<ProcessLister> lister;
  std::unique_ptr<fullscreen::ForegroundProbe> probe;  // null: no observation
  // The tracker `sources.fullscreen` points to, when the scanner owns it.
  std::unique_ptr<fullscreen::FullscreenTracker> tracker;
  // The monotonic clock; a test's twin in tests.
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};

// One poll's changes, in order.
std::vector<GameChange> scan(Scanner& scanner);

// The orchestrator's form of a change.
orchestrator::GameChange to_orchestrator(const GameChange& change);

// Remembers a program taken because it ran fullscreen; started without being waited for.
using RememberFullscreen = std::function<void(const RunningGame&)>;

// Scans every `period` (the first at once; ticks missed during a long scan are skipped) until
// the receiver is gone or a scan fails. Each change is sent in order, waiting while the queue is
// full.
ovist_runtime::Task<void> poll_foreground(ovist_runtime::BlockingPool& pool, std::unique_ptr<Scanner> scanner,
                                          std::chrono::steady_clock::duration period,
                                          ovist_runtime::mpsc::Sender<orchestrator::GameChange> queue,
                                          RememberFullscreen remember = {});

}  // namespace ovist_recorder::games
