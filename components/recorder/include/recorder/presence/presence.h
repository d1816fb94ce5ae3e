// Presence: whether the user is at the PC and which program owns the foreground window. The
// presence task samples the desktop once a period on the blocking pool and sends the orchestrator
// a value only when it differs from the last one sent; the first sample is always sent.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "runtime/blocking.h"
#include "runtime/mpsc.h"
#include "runtime/task.h"

namespace ovist_recorder::presence {

// The session is locked or the screen saver runs.
struct Away {
  friend bool operator==(const Away&, const Away&) = default;
};

// The user is present; `program` is the file name of the foreground window's executable, none
// when there is no foreground window or its program cannot be named. Compared byte for byte.
struct Active {
  std::optional<std::string> program;
  friend bool operator==(const Active&, const Active&) = default;
};

using Presence = std::variant<Away, Active>;

// Room in the orchestrator's presence queue.
inline constexpr std::size_t kQueueCapacity = 16;

// Looks at the desktop once. Never fails: a query that fails only changes the answer. Used by
// one thread at a time; it blocks, so it runs on the blocking pool.
class DesktopPresenceProbe {
 public:
  virtual ~DesktopPresenceProbe() = default;
  virtual Presence sample() = 0;
};

// The presence task: samples every `interval` (first at once; a late tick delays the next by a
// whole period) and sends changes to `orchestrator`, waiting while its queue is full. Ends when
// the orchestrator's receiving end is gone or a sample's blocking job fails; logs nothing.
ovist_runtime::Task<void> run(std::chrono::nanoseconds interval, std::unique_ptr<DesktopPresenceProbe> probe,
                              ovist_runtime::mpsc::Sender<Presence> orchestrator, ovist_runtime::BlockingPool& pool);

}  // namespace ovist_recorder::presence
