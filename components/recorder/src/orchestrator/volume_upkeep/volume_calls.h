// Blocking calls on a volume (its probe, its free space, a marker's removal) made from the
// orchestrator's task with a deadline. A disk may hang every call (an NFS hard mount whose server
// went away, a dying drive): the call then goes on by itself on its thread, the caller goes on
// without its answer, and until it ends no second call under the same key starts, so a hung
// volume holds one thread of its own and never the owner task. Owner task only (`start`,
// `finish`); the calls end on their threads.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

#include "runtime/blocking.h"
#include "runtime/oneshot.h"
#include "runtime/select.h"
#include "runtime/task.h"
#include "runtime/time.h"

namespace ovist_recorder::orchestrator::volume_upkeep {

class VolumeCalls {
 public:
  using Clock = std::chrono::steady_clock;

  // A started call, or none started because the key's last one has not ended.
  template <class R>
  struct Call {
    std::optional<ovist_runtime::oneshot::Receiver<R>> answer;
  };

  // Runs `f` on a thread of its own under `key` (on `pool` when no thread can be made), unless
  // the key's last call has not ended yet. Its own thread: a call that hangs holds no thread of
  // the pool that recording and cuts need.
  template <class F>
  Call<std::invoke_result_t<F&>> start(ovist_runtime::BlockingPool& pool, const std::string& key, F f) {
    using R = std::invoke_result_t<F&>;
    Call<R> call;
    if (auto it = running_.find(key); it != running_.end() && !it->second.ended->load()) return call;
    auto [tx, rx] = ovist_runtime::oneshot::channel<R>();
    call.answer.emplace(std::move(rx));
    auto ended = std::make_shared<std::atomic<bool>>(false);
    running_[key] = Running{ended, Clock::now()};
    // A call that throws ends without an answer.
    auto job = [f = std::move(f), tx = std::move(tx), ended]() mutable {
      try {
        (void)tx.send(f());
      } catch (...) {
      }
      ended->store(true);
    };
    auto shared = std::make_shared<decltype(job)>(std::move(job));
    try {
      std::thread([shared] { (*shared)(); }).detach();
    } catch (const std::system_error&) {
      (void)pool.spawn([shared] { (*shared)(); });
    }
    return call;
  }

  // The call's answer, waiting for it until `until`; none when it was not started, has not
  // answered by then, or failed.
  template <class R>
  static ovist_runtime::Task<std::optional<R>> finish(Call<R> call, Clock::time_point until) {
    if (!call.answer) co_return std::nullopt;
    const auto now = Clock::now();
    const auto left = until > now ? until - now : Clock::duration::zero();
    auto got = co_await ovist_runtime::select(call.answer->recv(), ovist_runtime::time::sleep(left));
    if (got.index() != 0 || !std::get<0>(got)) co_return std::nullopt;
    co_return std::move(*std::get<0>(got));
  }

  // How long the key's call has been under way; none when it has ended or none was made.
  std::optional<Clock::duration> under_way(const std::string& key) const {
    auto it = running_.find(key);
    if (it == running_.end() || it->second.ended->load()) return std::nullopt;
    return Clock::now() - it->second.since;
  }

  // A key that does not answer is logged once a hang: `newly_silent` is true the first time it
  // is seen not answering, `answers_again` the first time it answers after that.
  bool newly_silent(const std::string& key) { return silent_.insert(key).second; }
  bool answers_again(const std::string& key) { return silent_.erase(key) > 0; }

 private:
  struct Running {
    std::shared_ptr<std::atomic<bool>> ended;
    Clock::time_point since;
  };
  std::map<std::string, Running> running_;
  std::set<std::string> silent_;
};

}  // namespace ovist_recorder::orchestrator::volume_upkeep
