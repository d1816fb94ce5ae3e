// The token bucket. A take refills by the time since the last one, up to a quarter second of
// the rate, takes its bytes at once and sleeps off a negative balance outside the lock.
#include "recorder/cloud/upload/pace/pacer.h"

#include <algorithm>
#include <limits>

namespace ovist_recorder::cloud::upload::pace {

Pacer::Pacer(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {}

ovist_runtime::Task<void> Pacer::take(std::uint64_t n) {
  Clock::time_point wake;
  {
    std::lock_guard lock(m_);
    if (!rate_) co_return;
    const double rate = static_cast<double>(*rate_);
    const auto now = clock_->now();
    const double capacity = 0.25 * rate;
    if (!last_) {
      tokens_ = capacity;
    } else {
      const double elapsed = std::max(0.0, std::chrono::duration<double>(now - *last_).count());
      tokens_ = std::min(tokens_ + elapsed * rate, capacity);
    }
    last_ = now;
    tokens_ -= static_cast<double>(n);
    if (tokens_ >= 0) co_return;
    const auto wait = std::chrono::duration<double>(-tokens_ / rate);
    wake = now + std::chrono::round<Clock::duration>(wait);
  }
  co_await clock_->sleep_until(wake);
}

std::uint64_t Pacer::chunk_size() const {
  std::lock_guard lock(m_);
  if (!rate_) return kMaxChunk;
  return std::clamp(*rate_ / 8, kMinChunk, kMaxChunk);
}

std::optional<std::uint64_t> Pacer::rate() const {
  std::lock_guard lock(m_);
  return rate_;
}

void Pacer::set_cap(std::optional<std::uint32_t> kbps) {
  std::lock_guard lock(m_);
  if (kbps == cap_) return;
  cap_ = kbps;
  rate_.reset();
  if (kbps) rate_ = std::uint64_t{std::max<std::uint32_t>(*kbps, 1)} * 125;
  tokens_ = 0;
  last_.reset();
}

std::optional<std::uint32_t> Pacer::cap_kbps() const {
  std::lock_guard lock(m_);
  if (!rate_) return std::nullopt;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(*rate_ / 125, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace ovist_recorder::cloud::upload::pace
