// The one publisher of audio track levels: the audio desk's meter, audio tests and running
// captures publish readings here from the capture threads; the clients that watch levels receive
// the same batches, at most one every 40 ms, from a broadcast of 16 batches.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/status/track_level.h"
#include "runtime/broadcast.h"

namespace ovist_recorder::media::levels {

using ovist_protocol::status::TrackLevel;
using Batch = std::vector<TrackLevel>;

// Batches the broadcast keeps for a slow receiver; one further behind skips the oldest.
inline constexpr std::size_t kBroadcastCapacity = 16;
inline constexpr std::chrono::milliseconds kBatchInterval{40};

// Copyable; every copy feeds the same broadcast. Any thread.
class LevelsPublisher {
 public:
  // Hands one reading over. With no receiver it is dropped at once; otherwise it is merged into
  // the pending batch (largest peak and RMS per track), and a second reading of a pending track
  // at least 40 ms after the last batch sends the pending batch first.
  void publish(std::string_view track_id, float peak_db, float rms_db) const;
  // The same, read at `now` (tests set the clock).
  void publish_at(std::string_view track_id, float peak_db, float rms_db,
                  std::chrono::steady_clock::time_point now) const;

  ovist_runtime::broadcast::Receiver<Batch> subscribe() const;
  std::size_t receiver_count() const;

  // A copy that also holds `lease` until its last copy is gone.
  LevelsPublisher with_lease(std::shared_ptr<void> lease) const;

 private:
  friend LevelsPublisher broadcast();
  struct Pending {
    std::string track_id;
    float peak_db;
    float rms_db;
  };
  struct Shared {
    explicit Shared(ovist_runtime::broadcast::Sender<Batch> sender) : tx(std::move(sender)) {}
    ovist_runtime::broadcast::Sender<Batch> tx;  // thread-safe itself
    std::mutex m;
    std::vector<Pending> pending;                                        // m
    std::optional<std::chrono::steady_clock::time_point> last_flush;    // m
  };
  explicit LevelsPublisher(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<void> lease_;
};

// A new publisher without a lease, nothing pending, and nobody subscribed.
LevelsPublisher broadcast();

}  // namespace ovist_recorder::media::levels
