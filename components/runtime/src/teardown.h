// The thread that tears a runtime down, once its workers have stopped: a waiter completed there
// (a task destroyed on one shard drops a sender that another shard's task waits on) is dropped
// rather than posted, since no shard will run again, and a handler left queued on a shard torn
// down after it would outlive that shard. Used by the runtime and the waiters only.
#pragma once

namespace ovist_runtime::detail {

class TeardownScope {
 public:
  TeardownScope();
  ~TeardownScope();
  TeardownScope(const TeardownScope&) = delete;
  TeardownScope& operator=(const TeardownScope&) = delete;
  // True on a thread inside a TeardownScope.
  static bool active();
};

}  // namespace ovist_runtime::detail
