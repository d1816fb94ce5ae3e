// What the upload tests share: a linked cloud handle over a real library and the stand-in, a
// hand-moved clock with the wall clock following it, the upload worker running in the test's
// runtime, an orchestrator stand-in that answers the worker (derivatives pending or not) and
// keeps its notices, and makers of clips and sessions with files on disk.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "clip_derivatives_support.h"
#include "cloud_support.h"
#include "recorder/cloud/upload/worker.h"
#include "recorder/library/clips.h"
#include "recorder/library/sessions.h"
#include "recorder/library/uploads.h"
#include "recorder/inbox/handle.h"
#include "runtime/select.h"
#include "runtime/time.h"
#include "support/captured_log.h"
#include "temp_dir.h"

namespace ovist_recorder::testing {

// Answers DerivativesPending with `pending` and keeps every UploadNotice.
class FakeOrchestrator {
 public:
  using Notice = orchestrator::messages::UploadNotice;
  explicit FakeOrchestrator(ovist_runtime::Runtime& rt) {
    auto ch = ovist_runtime::mpsc::channel<orchestrator::OrchestratorMessage>(16);
    handle_.emplace(std::move(ch.first));
    task_ = rt.spawn(serve(std::move(ch.second), state_));
  }
  ~FakeOrchestrator() { task_.abort(); }
  const orchestrator::OrchestratorHandle& handle() const { return *handle_; }
  void set_pending(bool on) { state_->pending.store(on); }
  std::size_t questions() const { return state_->questions.load(); }
  std::vector<Notice> notices() const {
    std::lock_guard lock(state_->m);
    return state_->notices;
  }

 private:
  struct State {
    std::atomic<bool> pending{false};
    std::atomic<std::size_t> questions{0};
    mutable std::mutex m;
    std::vector<Notice> notices;
  };
  static ovist_runtime::Task<void> serve(ovist_runtime::mpsc::Receiver<orchestrator::OrchestratorMessage> rx,
                                         std::shared_ptr<State> state) {
    for (;;) {
      auto message = co_await rx.recv();
      if (!message) co_return;
      if (auto* ask = std::get_if<orchestrator::messages::DerivativesPending>(&message->value)) {
        ++state->questions;
        (void)ask->reply.send(state->pending.load());
      } else if (auto* notice = std::get_if<Notice>(&message->value)) {
        std::lock_guard lock(state->m);
        state->notices.push_back(std::move(*notice));
      }
    }
  }
  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::optional<orchestrator::OrchestratorHandle> handle_;
  ovist_runtime::JoinHandle<void> task_;
};

class UploadTest : public CloudTest {
 protected:
  static constexpr std::int64_t kWallStart = 1'700'000'000'000;

  // A linked handle on the hand-moved clock, short request limits.
  std::shared_ptr<cloud::CloudHandle> linked() {
    return make_handle(true, cloud::client::Timeouts{std::chrono::milliseconds(10'000), std::chrono::seconds(10)}, clock_);
  }
  ovist_protocol::UnixMillis wall() const {
    return ovist_protocol::UnixMillis{
        kWallStart + std::chrono::duration_cast<std::chrono::milliseconds>(clock_->now() - start_).count()};
  }

  // The worker on the test's runtime until stop() or the end of the test.
  void start_worker() {
    auto shutdown = ovist_runtime::watch::channel(false);
    stop_.emplace(std::move(shutdown.first));
    cloud::upload::worker::WorkerOptions options{[this] { return wall(); }};
    worker_ = rt_.spawn(cloud::upload::worker::run(handle_, orchestrator_.handle(), std::move(shutdown.second),
                                                   std::move(options)));
  }
  void stop_worker() {
    if (!stop_) return;
    stop_->send(true);
    EXPECT_TRUE(wait(finished(std::move(*worker_))));
    stop_.reset();
    worker_.reset();
  }
  void TearDown() override { stop_worker(); }

  static ovist_runtime::Task<bool> finished(ovist_runtime::JoinHandle<void> task) {
    auto first = co_await ovist_runtime::select(task.join(), ovist_runtime::time::sleep(std::chrono::seconds(10)));
    co_return first.index() == 0;
  }

  // A library root with its clips folder; files of `size` bytes in a repeating pattern.
  std::filesystem::path root() const { return data_dir() / "Library"; }
  std::string bytes(std::size_t size, char seed = 'a') const {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>(seed + i % 23);
    return out;
  }

  // A ready clip with a file of `size` bytes under the library root, queued.
  pl::Clip queued_clip(std::size_t size, bool queue = true) {
    if (!session_) session_ = add_session();
    auto c = make_clip(*session_);
    c.size = Bytes{size};
    ok(library::clips::insert_clip(lib(), c));
    const auto file = root() / "clips" / (c.id.to_string() + ".mp4");
    std::filesystem::create_directories(file.parent_path());
    put(file, bytes(size));
    ok(library::clips::set_clip_file(lib(), c.id, file));
    if (queue) {
      EXPECT_TRUE(ok(library::uploads::queue_clip(lib(), c.id, UnixMillis{1})));
    }
    return c;
  }
  std::filesystem::path clip_file(const pl::Clip& c) const { return root() / "clips" / (c.id.to_string() + ".mp4"); }

  // The JSON of the uploadsChanged events published so far (all of them are kept).
  std::vector<std::string> upload_events() {
    for (auto& e : published()) {
      if (e.find(R"("type":"uploadsChanged")") != std::string::npos) uploads_seen_.push_back(e);
    }
    return uploads_seen_;
  }
  bool upload_event(const std::string& part, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    return eventually(
        [&] {
          for (const auto& e : upload_events())
            if (e.find(part) != std::string::npos) return true;
          return false;
        },
        timeout);
  }
  std::string q(const std::string& sql) { return one(sql); }

  ovist_runtime::testing::CapturedLog log_{"info"};
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  const cloud::Clock::time_point start_ = clock_->now();
  FakeOrchestrator orchestrator_{rt_};
  std::optional<ovist_runtime::watch::Sender<bool>> stop_;
  std::optional<ovist_runtime::JoinHandle<void>> worker_;
  std::optional<SessionId> session_;
  std::vector<std::string> uploads_seen_;
};

}  // namespace ovist_recorder::testing
