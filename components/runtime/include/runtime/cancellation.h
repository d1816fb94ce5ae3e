// Cooperative cancellation: a source decides, tokens observe. Long loops check is_cancelled();
// tasks wait on cancelled() next to their other sources. A child source is cancelled with its
// parent but can be cancelled alone.
#pragma once

#include "runtime/waiter.h"

namespace ovist_runtime {

namespace detail {
struct CancelState {
  std::mutex m;
  bool cancelled = false;                          // m
  std::vector<std::weak_ptr<CancelState>> children;  // m
  WaitQueue q{m};
};
void cancel_state(const std::shared_ptr<CancelState>& s);
std::shared_ptr<CancelState> child_of(const std::shared_ptr<CancelState>& parent);
}  // namespace detail

class CancellationSource;

// Copyable value; any thread.
class CancellationToken {
 public:
  bool is_cancelled() const;
  // Completes once cancelled (at once if already).
  Task<void> cancelled() const;
  // A new source whose tokens are cancelled when this one is.
  CancellationSource child_source() const;

 private:
  friend class CancellationSource;
  explicit CancellationToken(std::shared_ptr<detail::CancelState> st) : st_(std::move(st)) {}
  std::shared_ptr<detail::CancelState> st_;
};

// Copyable handle on one cancellation (copies cancel the same thing); any thread.
class CancellationSource {
 public:
  CancellationSource() : st_(std::make_shared<detail::CancelState>()) {}
  CancellationToken token() const { return CancellationToken(st_); }
  // Cancels this source's tokens and every child's; idempotent.
  void cancel() const { detail::cancel_state(st_); }
  bool is_cancelled() const { return token().is_cancelled(); }
  CancellationSource child_source() const { return CancellationSource(detail::child_of(st_)); }

 private:
  friend class CancellationToken;
  explicit CancellationSource(std::shared_ptr<detail::CancelState> st) : st_(std::move(st)) {}
  std::shared_ptr<detail::CancelState> st_;
};

}  // namespace ovist_runtime
