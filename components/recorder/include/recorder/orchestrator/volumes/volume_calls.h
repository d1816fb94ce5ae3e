// Blocking calls on a volume (its probe, its free space, a marker's removal) made from the
// orchestrator's task with a deadline. A disk may hang every call (an NFS hard mount whose server
// went away, a dying drive): the call then goes on by itself on its pool thread, the caller goes
// on without its answer, and until it ends no second call under the same key starts, so a hung
// volume holds one pool thread and never the owner task. Owner task only (`start`, `finish`);
// the calls end on pool threads.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>

#include "runtime/blocking.h"
#include "runtime/select.h"
#include "runtime/task.h"
#include "runtime/time.h"

namespace ovist_recorder::orchestrator::volume_upkeep {

class VolumeCalls {
 public:
  using Clock = std::chrono::steady_clock;

  // One call's answer, filled on the pool thread when it ends.
  template <class R>
  struct Answer {
    std::mutex m;
    std::optional<R> value;  // m
  };
  // A started call, or none started because the key's last one has not ended.
  template <class R>
  struct Call {
    std::shared_ptr<Answer<R>> answer;
    std::shared_ptr<std::atomic<bool>> ended;
    std::optional<ovist_runtime::JoinHandle<void>> job;
  };

  // Runs `f` on `pool` under `key`, unless the key's last call has not ended yet.
  template <class F>
  Call<std::invoke_result_t<F&>> start(ovist_runtime::BlockingPool& pool, const std::string& key, F f) {
    using R = std::invoke_result_t<F&>;
    Call<R> call;
    if (auto it = running_.find(key); it != running_.end() && !it->second.ended->load()) return call;
    call.answer = std::make_shared<Answer<R>>();
    call.ended = std::make_shared<std::atomic<bool>>(false);
    running_[key] = Running{call.ended, Clock::now()};
    call.job.emplace(pool.spawn([f = std::move(f), answer = call.answer, ended = call.ended]() mutable {
      // A call that throws ends without an answer.
      try {
        auto value = f();
        std::lock_guard lk(answer->m);
        answer->value.emplace(std::move(value));
      } catch (...) {
      }
      ended->store(true);
    }));
    return call;
  }

  // The call's answer once it has ended, waiting for it until `until`; none when it was not
  // started or has not ended by then.
  template <class R>
  static ovist_runtime::Task<std::optional<R>> finish(Call<R> call, Clock::time_point until) {
    if (!call.job) co_return std::nullopt;
    const auto now = Clock::now();
    if (!call.ended->load() && until > now)
      (void)co_await ovist_runtime::select(call.job->join(), ovist_runtime::time::sleep(until - now));
    if (!call.ended->load()) co_return std::nullopt;
    std::lock_guard lk(call.answer->m);
    co_return std::move(call.answer->value);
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
