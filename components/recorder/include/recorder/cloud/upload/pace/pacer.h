// The one token bucket of the footage that leaves the recorder: uploads to the cloud's storage,
// relayed pieces and direct playbacks all take from it, so together they keep to the user's
// upload cap. The bucket holds a quarter second of the rate; without a rate nothing waits.
// Any task; the lock is held only for the arithmetic, never across a sleep.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "recorder/cloud/clock.h"
#include "runtime/task.h"

namespace ovist_recorder::cloud::upload::pace {

class Pacer {
 public:
  // Chunks of streamed bodies: an eighth of a second at the rate, within these bounds.
  static constexpr std::uint64_t kMinChunk = 4096;
  static constexpr std::uint64_t kMaxChunk = 262'144;

  explicit Pacer(std::shared_ptr<Clock> clock = system_clock());
  Pacer(const Pacer&) = delete;
  Pacer& operator=(const Pacer&) = delete;

  // Completes when `n` more bytes may go. The debt of a take stays in the bucket, so the next
  // take pays for it; a cancelled sleep leaves the debt in place.
  ovist_runtime::Task<void> take(std::uint64_t n);
  // The size of the next chunk a streamed body reads: 262,144 unpaced, else rate / 8 within
  // 4,096 and 262,144.
  std::uint64_t chunk_size() const;
  // Bytes per second; none: unpaced.
  std::optional<std::uint64_t> rate() const;
  // A cap in kbit/s: max(cap, 1) × 125 bytes per second; none removes the rate. A change of the
  // cap starts the next take from a full bucket; the same cap again changes nothing.
  void set_cap(std::optional<std::uint32_t> kbps);
  // The cap read back in kbit/s (rate / 125).
  std::optional<std::uint32_t> cap_kbps() const;

 private:
  std::shared_ptr<Clock> clock_;
  mutable std::mutex m_;
  std::optional<std::uint32_t> cap_;    // m_, as given
  std::optional<std::uint64_t> rate_;   // m_
  double tokens_ = 0;                   // m_
  std::optional<Clock::time_point> last_;  // m_
};

}  // namespace ovist_recorder::cloud::upload::pace
