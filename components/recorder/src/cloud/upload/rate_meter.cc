/*
 * Keeps byte counts with their times, drops those older than kWindow, and reports the average rate
 * of the rest.
 */
#include "recorder/cloud/upload/rate_meter.h"

namespace ovist_recorder::cloud::upload {

void RateMeter::trim(Clock::time_point now) {
  while (!samples_.empty()) {
    // The clock is read before the lock is taken, so a sample from another thread can be newer
    // than now; its age then counts as zero.
    const auto age = now > samples_.front().at ? now - samples_.front().at : Clock::duration::zero();
    if (age <= kWindow) break;
    samples_.pop_front();
  }
}

void RateMeter::record(std::uint64_t bytes) {
  const auto now = clock_->now();
  std::lock_guard lock(m_);
  samples_.push_back({now, bytes});
  trim(now);
}

std::uint64_t RateMeter::bytes_per_second() {
  const auto now = clock_->now();
  std::lock_guard lock(m_);
  trim(now);
  std::uint64_t sum = 0;
  for (const auto& s : samples_) sum += s.bytes;
  // The divisor is fixed: 10,000,000 bytes in the window give 2,000,000 per second, even if all
  // came within the last second.
  return static_cast<std::uint64_t>(static_cast<double>(sum) / 5.0);
}

}  // namespace ovist_recorder::cloud::upload
