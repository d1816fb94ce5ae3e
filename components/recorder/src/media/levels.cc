// Level aggregation: readings merge per track under one short lock; the batch is sent after it.
#include "recorder/media/levels.h"

#include <cmath>

namespace ovist_recorder::media::levels {
namespace {

// At or above this peak a track is clipping.
constexpr float kClippingDb = -0.5f;

// A NaN reading never replaces a pending value. A pending NaN, which a track's first reading can
// leave behind, gives way to the next real number because comparing with NaN is false.
float larger(float pending, float reading) { return std::isnan(reading) || reading <= pending ? pending : reading; }

}  // namespace

LevelsPublisher broadcast() {
  // The first receiver is dropped on return, so readings are discarded until someone subscribes.
  auto [tx, rx] = ovist_runtime::broadcast::channel<Batch>(kBroadcastCapacity);
  return LevelsPublisher(std::make_shared<LevelsPublisher::Shared>(std::move(tx)));
}

void LevelsPublisher::publish(std::string_view track_id, float peak_db, float rms_db) const {
  publish_at(track_id, peak_db, rms_db, std::chrono::steady_clock::now());
}

void LevelsPublisher::publish_at(std::string_view track_id, float peak_db, float rms_db,
                                 std::chrono::steady_clock::time_point now) const {
  Shared& s = *shared_;
  if (s.tx.receiver_count() == 0) return;
  std::optional<Batch> batch;
  {
    std::lock_guard lk(s.m);
    Pending* entry = nullptr;
    for (auto& p : s.pending)
      if (p.track_id == track_id) entry = &p;
    // A batch goes out only when a track already in it reports again and the interval has passed.
    // With A, B, A, the second A sends A and B together and then opens the next batch.
    if (entry != nullptr && (!s.last_flush || now - *s.last_flush >= kBatchInterval)) {
      s.last_flush = now;
      batch.emplace();
      batch->reserve(s.pending.size());
      for (auto& p : s.pending) {
        batch->push_back(TrackLevel{.track_id = ovist_protocol::AudioTrackId(std::move(p.track_id)),
                                    .peak_db = p.peak_db,
                                    .rms_db = p.rms_db,
                                    .clipping = p.peak_db >= kClippingDb});
      }
      s.pending.clear();
      // The clear above left this pointer dangling. Null also sends the current reading down the
      // path that starts a new entry.
      entry = nullptr;
    }
    if (entry != nullptr) {
      entry->peak_db = larger(entry->peak_db, peak_db);
      entry->rms_db = larger(entry->rms_db, rms_db);
    } else {
      s.pending.push_back(Pending{std::string(track_id), peak_db, rms_db});
    }
  }
  // The result is ignored because the last receiver may have left since the check at the top.
  if (batch) (void)s.tx.send(std::move(*batch));
}

ovist_runtime::broadcast::Receiver<Batch> LevelsPublisher::subscribe() const { return shared_->tx.subscribe(); }

std::size_t LevelsPublisher::receiver_count() const { return shared_->tx.receiver_count(); }

// The copy publishes into the same shared state and keeps the lease alive for as long as it holds
// it.
LevelsPublisher LevelsPublisher::with_lease(std::shared_ptr<void> lease) const {
  LevelsPublisher copy(shared_);
  copy.lease_ = std::move(lease);
  return copy;
}

}  // namespace ovist_recorder::media::levels
