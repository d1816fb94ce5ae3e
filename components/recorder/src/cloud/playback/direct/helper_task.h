// A helper coroutine on its owner's strand that lives as long as the owner and is cancelled as
// the owner ends: the direct peer's driver waits on its inputs through such helpers, and a read
// loop ends its receive through one. Only a helper under way is cancelled: Asio 1.81's co_spawn
// throws out of io_context::run when a coroutine is cancelled before it starts.
#pragma once

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include <exception>

#include "runtime/task.h"

namespace ovist_recorder::cloud::playback::direct::peer {

struct Helper {
  boost::asio::cancellation_signal signal;
  bool started = false;
  bool finished = false;

  // The owner's strand only.
  void cancel() {
    if (started && !finished) signal.emit(boost::asio::cancellation_type::terminal);
  }
};

namespace detail {
inline ovist_runtime::Task<void> run_helper(Helper& h, ovist_runtime::Task<void> body) {
  h.started = true;
  try {
    co_await std::move(body);
  } catch (const boost::system::system_error&) {
    // cancelled
  }
  h.finished = true;
  // A cancellation that arrived as it finished must not throw out of the co_spawn entry point.
  co_await boost::asio::this_coro::throw_if_cancelled(false);
}
}  // namespace detail

// Starts `body` on `strand`, which must be the caller's: it runs at once, up to its first wait.
// `keep` (a shared pointer, say) lives until the helper has finished.
template <class Keep>
void start_helper(const ovist_runtime::Executor& strand, Helper& h, ovist_runtime::Task<void> body, Keep keep) {
  boost::asio::co_spawn(strand, detail::run_helper(h, std::move(body)),
                        boost::asio::bind_cancellation_slot(h.signal.slot(), [keep](std::exception_ptr) {}));
}

}  // namespace ovist_recorder::cloud::playback::direct::peer
