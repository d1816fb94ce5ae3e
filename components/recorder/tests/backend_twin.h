// A media backend for tests: fixed query answers, listings that can fail or wait on a gate, and
// jobs that the test releases one by one. It records what it was asked and catches a job run
// twice under one id while the first still runs.
#pragma once

#include <gtest/gtest.h>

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

  ovist_runtime::Task<media::RuntimeEncoders> runtime_info() override { co_return encoders; }
  ovist_runtime::Task<std::vector<ovist_protocol::status::GpuInfo>> gpus() override { co_return gpu_list; }
  ovist_runtime::Task<std::optional<ovist_protocol::status::MediaRuntime>> media_runtime() override {
    co_return runtime;
  }
  ovist_runtime::Task<media::MediaResult<ovist_protocol::status::CaptureDevices>> capture_devices() override {
    co_await wait_listing_gate();
    if (listing_error) co_return std::unexpected(*listing_error);
    co_return devices;
  }
  ovist_runtime::Task<media::MediaResult<std::vector<ovist_protocol::status::MonitorInfo>>> monitors() override {
    auto all = co_await capture_devices();
    if (!all) co_return std::unexpected(all.error());
    co_return all->monitors;
  }
  ovist_runtime::Task<media::MediaResult<media::StartedCapture>> start_capture(media::CaptureConfig) override {
    co_return std::unexpected(media::not_available("capture"));
  }
  // Waits until the test completes the job; the request (and what it holds) lives until then.
  ovist_runtime::Task<media::MediaResult<media::JobOutput>> run_job(media::JobRequest request,
                                                                   media::ProgressReporter progress) override {
    auto [tx, rx] = ovist_runtime::oneshot::channel<media::MediaResult<media::JobOutput>>();
    const auto id = request.job_id;
    {
      std::lock_guard lk(m_);
      if (running_ids_.contains(id)) ADD_FAILURE() << "job " << id.to_string() << " run twice at once";
      running_ids_.insert(id);
      jobs_.push_back(RunningJob{std::move(request), std::move(progress), std::move(tx)});
      ++started_;
    }
    auto got = co_await rx.recv();
    {
      std::lock_guard lk(m_);
      running_ids_.erase(id);
      ++ended_;
    }
    if (!got) co_return std::unexpected(MediaError{MediaError::Kind::cancelled, "job dropped"});
    co_return std::move(*got);
  }
  ovist_runtime::Task<media::MediaResult<std::unique_ptr<media::MeterHandle>>> open_meter(
      std::vector<media::MeterTrack>) override {
    co_return std::unexpected(media::not_available("audio metering"));
  }
  ovist_runtime::Task<media::MediaResult<std::filesystem::path>> start_audio_test(media::AudioTestRequest) override {
    co_return std::unexpected(media::not_available("audio tests"));
  }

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
    std::lock_guard lk(m_);
    if (jobs_.empty()) return std::nullopt;
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    return job;
  }

 private:
  ovist_runtime::Task<void> wait_listing_gate() {
    while (gate_closed_.load()) co_await ovist_runtime::time::sleep(std::chrono::milliseconds(1));
  }

  std::atomic<bool> gate_closed_{false};
  std::mutex m_;
  std::deque<RunningJob> jobs_;
  std::set<ovist_protocol::JobId> running_ids_;
  std::size_t started_ = 0;
  std::size_t ended_ = 0;
};

}  // namespace ovist_recorder::testing
