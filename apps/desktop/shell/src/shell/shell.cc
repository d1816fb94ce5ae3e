// The shell's state owns the tray and the flyout, and ends its plain threads before the rest.
#include "shell/shell.h"

#include "cloud/cloud.h"
#include "cloud/media_listener.h"
#include "framework/main_thread.h"
#include "splash/splash.h"
#include "tray/flyout/flyout.h"
#include "tray/tray_state.h"
#include "updater/updates.h"

namespace ovist_desktop {

ShellThreads::~ShellThreads() {
  stop();
  join();
}

void ShellThreads::start(std::function<void()> fn) {
  std::lock_guard guard(gate_->lock);
  if (gate_->stopped) return;
  gate_->threads.emplace_back(std::move(fn));
}

bool ShellThreads::on_main(std::function<void()> fn) {
  if (framework::on_main_thread()) {
    if (stopped()) return false;
    fn();
    return true;
  }
  struct Job {
    std::function<void()> fn;
    bool done = false;  // gate lock
  };
  auto job = std::make_shared<Job>(Job{std::move(fn)});
  if (stopped()) return false;
  // Runs on the main thread, as stop() does, so it runs wholly before a stop or not at all.
  framework::post([gate = gate_, job] {
    if (std::lock_guard guard(gate->lock); gate->stopped) return;
    job->fn();
    {
      std::lock_guard guard(gate->lock);
      job->done = true;
    }
    gate->changed.notify_all();
  });
  std::unique_lock guard(gate_->lock);
  gate_->changed.wait(guard, [&] { return job->done || gate_->stopped; });
  return job->done;
}

void ShellThreads::post(std::function<void()> fn) {
  framework::post([gate = gate_, fn = std::move(fn)] {
    if (std::lock_guard guard(gate->lock); gate->stopped) return;
    fn();
  });
}

bool ShellThreads::wait_for(std::chrono::milliseconds limit) {
  std::unique_lock guard(gate_->lock);
  return !gate_->changed.wait_for(guard, limit, [&] { return gate_->stopped; });
}

bool ShellThreads::stopped() const {
  std::lock_guard guard(gate_->lock);
  return gate_->stopped;
}

void ShellThreads::stop() {
  {
    std::lock_guard guard(gate_->lock);
    gate_->stopped = true;
  }
  gate_->changed.notify_all();
}

void ShellThreads::join() {
  std::vector<std::thread> threads;
  {
    std::lock_guard guard(gate_->lock);
    threads.swap(gate_->threads);  // none starts once stopped
  }
  for (auto& t : threads) {
    if (t.get_id() == std::this_thread::get_id()) t.detach();  // never: only the main thread joins
    else if (t.joinable()) t.join();
  }
}

Shell::Shell(framework::App& a) : app(a) {}

Shell::~Shell() {
  threads.stop();
  threads.join();
}

}  // namespace ovist_desktop
