// The outcome of a task that did not return: it threw ("panicked") or was cancelled. The texts
// are fixed by the system; callers of join handles and blocking tasks match on them.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace ovist_runtime {

using TaskId = std::uint64_t;

// A value type; any thread.
class JoinError {
 public:
  static JoinError cancelled(TaskId id) { return JoinError(id, false, {}); }
  static JoinError panic(TaskId id, std::string what) { return JoinError(id, true, std::move(what)); }

  bool is_cancelled() const { return !panic_; }
  bool is_panic() const { return panic_; }
  TaskId id() const { return id_; }
  // The panic's own text (what() of the exception); empty for a cancellation.
  const std::string& panic_message() const { return what_; }
  // `task {id} panicked with message "{what}"` or `task {id} was cancelled`.
  std::string message() const;

  friend bool operator==(const JoinError&, const JoinError&) = default;

 private:
  JoinError(TaskId id, bool panic, std::string what) : id_(id), panic_(panic), what_(std::move(what)) {}
  TaskId id_;
  bool panic_;
  std::string what_;
};

template <class T>
using JoinResult = std::expected<T, JoinError>;

// A fresh process-wide task id (1, 2, ...); any thread.
TaskId next_task_id();

}  // namespace ovist_runtime
