// A media backend for tests: fixed query answers, listings that can fail or wait on a gate, and
// jobs that the test releases one by one. It counts what it was asked.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "recorder/media/backend.h"
#include "runtime/oneshot.h"
#include "runtime/time.h"

namespace ovist_recorder::testing {

class BackendTwin final : public media::MediaBackend {
 public:
  using MediaError = media::MediaError;

  // Answers of the query slots.
  media::RuntimeEncoders encoders;
  std::vector<ovist_protocol::status::GpuInfo> gpu_list;
  std::optional<ovist_protocol::status::MediaRuntime> runtime;
  ovist_protocol::status::CaptureDevices devices;
  // When set, the listings fail with it.
  std::optional<MediaError> listing_error;

  // A job the test decides: complete() ends its run with the outcome given.
  struct RunningJob {
    media::JobRequest request;
    media::ProgressReporter progress;
    ovist_runtime::oneshot::Sender<media::MediaResult<media::JobOutput>> finish;
  };

  ovist_runtime::Task<media::RuntimeEncoders> runtime_info() override {
    while (start_held_.load()) co_await ovist_runtime::time::sleep(std::chrono::milliseconds(1));
    co_return encoders;
  }
  ovist_runtime::Task<std::vector<ovist_protocol::status::GpuInfo>> gpus() override { co_return gpu_list; }
  ovist_runtime::Task<std::optional<ovist_protocol::status::MediaRuntime>> media_runtime() override {
    co_return runtime;
  }
  ovist_runtime::Task<media::MediaResult<ovist_protocol::status::CaptureDevices>> capture_devices() override {
    ++listings_;
    co_await wait_listing_gate();
    if (listing_error) co_return std::unexpected(*listing_error);
    co_return devices;
  }
  ovist_runtime::Task<media::MediaResult<std::vector<ovist_protocol::status::MonitorInfo>>> monitors() override {
    auto all = co_await capture_devices();
    if (!all) co_return std::unexpected(all.error());
    co_return all->monitors;
  }
  // Keeps what a capture start asked for live pictures, then refuses the start (once the test
  // releases it, while held).
  ovist_runtime::Task<media::MediaResult<media::StartedCapture>> start_capture(media::CaptureConfig config) override {
    ++capture_starts;
    frame_request = config.frame_request;
    while (capture_start_held.load()) co_await ovist_runtime::time::sleep(std::chrono::milliseconds(1));
    co_return std::unexpected(capture_refusal);
  }
  // Why a capture start fails.
  MediaError capture_refusal = media::not_available("capture");
  std::atomic<int> capture_starts = 0;
  // Holds capture starts as a screen cast dialog does until it is answered.
  std::atomic<bool> capture_start_held = false;
  std::optional<media::FrameRequest> frame_request;
  // When set, every job started from now on fails at once, as on a PC without the media
  // runtime, and is never held for a test to take: the work a start begins by itself (a taken
  // back clip's thumbnail) ends, so that a shutdown has nothing to wait for.
  std::atomic<bool> refuse_jobs = false;
  // Waits until the test completes the job. The request (and what it holds) stays with the
  // twin until the test takes the job, as a backend's blocking work keeps it after an abort.
  ovist_runtime::Task<media::MediaResult<media::JobOutput>> run_job(media::JobRequest request,
                                                                   media::ProgressReporter progress) override {
    if (refuse_jobs.load()) co_return std::unexpected(media::not_available("media jobs"));
    auto slot = ovist_runtime::oneshot::channel<media::MediaResult<media::JobOutput>>();
  auto tx = std::move(slot.first);
  auto rx = std::move(slot.second);
    {
      std::lock_guard lk(m_);
      jobs_.push_back(RunningJob{std::move(request), std::move(progress), std::move(tx)});
      ++started_;
    }
    // Counts a run whose awaiting task was stopped before the job ended.
    struct Leave {
      BackendTwin* twin;
      bool normal = false;
      ~Leave() {
        if (!normal) ++twin->abandoned_;
      }
    } leave{this};
    auto got = co_await rx.recv();
    leave.normal = true;
    {
      std::lock_guard lk(m_);
      ++ended_;
    }
    if (!got) co_return std::unexpected(MediaError{MediaError::Kind::cancelled, "job dropped"});
    co_return std::move(*got);
  }
  ovist_runtime::Task<media::MediaResult<std::unique_ptr<media::MeterHandle>>> open_meter(
      std::vector<media::MeterTrack>, media::levels::LevelsPublisher) override {
    co_return std::unexpected(media::not_available("audio metering"));
  }
  ovist_runtime::Task<media::MediaResult<media::AudioTestOutput>> start_audio_test(media::AudioTestRequest) override {
    co_return std::unexpected(media::not_available("audio tests"));
  }

  // Holds the first backend query (so the orchestrator's start) until release_start().
  void hold_start() { start_held_ = true; }
  void release_start() { start_held_ = false; }
  // Job runs whose awaiting task was aborted.
  std::size_t jobs_abandoned() const { return abandoned_.load(); }
  // Listings asked for so far.
  std::size_t listings() const { return listings_.load(); }

  // Holds the listings until release_listings().
  void hold_listings() { gate_closed_ = true; }
  void release_listings() { gate_closed_ = false; }

  // Jobs started and not yet taken by take_job, oldest first.
  std::size_t jobs_waiting() {
    std::lock_guard lk(m_);
    return jobs_.size();
  }
  std::size_t jobs_started() {
    std::lock_guard lk(m_);
    return started_;
  }
  std::size_t jobs_ended() {
    std::lock_guard lk(m_);
    return ended_;
  }
  std::optional<RunningJob> take_job() {
    return take_job_if([](const media::JobRequest&) { return true; });
  }
  // The oldest started job whose request `match` accepts; the others keep their places.
  template <class F>
  std::optional<RunningJob> take_job_if(F&& match) {
    std::lock_guard lk(m_);
    const auto it = std::find_if(jobs_.begin(), jobs_.end(), [&](const RunningJob& j) { return match(j.request); });
    if (it == jobs_.end()) return std::nullopt;
    auto job = std::move(*it);
    jobs_.erase(it);
    return job;
  }

 private:
  ovist_runtime::Task<void> wait_listing_gate() {
    while (gate_closed_.load()) co_await ovist_runtime::time::sleep(std::chrono::milliseconds(1));
  }

  std::atomic<bool> gate_closed_{false};
  std::atomic<bool> start_held_{false};
  std::atomic<std::size_t> listings_{0};
  std::atomic<std::size_t> abandoned_{0};
  std::mutex m_;
  std::deque<RunningJob> jobs_;
  std::size_t started_ = 0;
  std::size_t ended_ = 0;
};

}  // namespace ovist_recorder::testing
