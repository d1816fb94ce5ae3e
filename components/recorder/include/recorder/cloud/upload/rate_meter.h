// The upload rate over the last 5 seconds: the upload bodies record how far they moved, the
// upload worker reads bytes per second for its status. Any thread; one short lock.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "recorder/cloud/clock.h"

namespace ovist_recorder::cloud::upload {

class RateMeter {
 public:
  static constexpr auto kWindow = std::chrono::seconds(5);

  explicit RateMeter(std::shared_ptr<Clock> clock = system_clock()) : clock_(std::move(clock)) {}

  void record(std::uint64_t bytes);
  // The bytes of the samples at most 5 s old, divided by 5 (also while the meter holds less).
  std::uint64_t bytes_per_second();

 private:
  struct Sample {
    Clock::time_point at;
    std::uint64_t bytes;
  };
  void trim(Clock::time_point now);  // m_ held

  std::shared_ptr<Clock> clock_;
  std::mutex m_;
  std::deque<Sample> samples_;  // m_, oldest first
};

}  // namespace ovist_recorder::cloud::upload
