// The level publisher's batching: nothing without a watcher, the first batch on a track's second
// reading, later ones at least 40 ms apart with each track's largest values, and clipping.
#include "recorder/media/levels.h"

#include <gtest/gtest.h>

#include <cmath>

namespace ovist_recorder::media::levels {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct Level {
  std::string track;
  float peak;
  float rms;
  bool clipping;
  bool operator==(const Level&) const = default;
};

std::vector<Level> plain(const Batch& batch) {
  std::vector<Level> out;
  for (const auto& l : batch) out.push_back({l.track_id.value, l.peak_db, l.rms_db, l.clipping});
  return out;
}

std::optional<std::vector<Level>> next_batch(ovist_runtime::broadcast::Receiver<Batch>& rx) {
  auto got = rx.try_recv();
  if (!got) return std::nullopt;
  return plain(*got);
}

TEST(Levels, WithoutAWatcherReadingsAreDropped) {
  const LevelsPublisher publisher = broadcast();
  const auto t0 = Clock::now();
  publisher.publish_at("a", -10, -20, t0);
  publisher.publish_at("a", -10, -20, t0 + milliseconds(50));
  auto rx = publisher.subscribe();
  // Nothing was kept: the first reading after subscribing is a new entry again.
  publisher.publish_at("a", -1, -2, t0 + milliseconds(100));
  EXPECT_FALSE(next_batch(rx));
  publisher.publish_at("a", -1, -2, t0 + milliseconds(101));
  EXPECT_EQ(next_batch(rx), (std::vector<Level>{{"a", -1, -2, false}}));
}

TEST(Levels, BatchesHoldEachTracksLargestReadingsAtMostEvery40Ms) {
  const LevelsPublisher publisher = broadcast();
  auto rx = publisher.subscribe();
  const auto t0 = Clock::now();
  const auto at = [&](int ms) { return t0 + milliseconds(ms); };

  // Two tracks every 10 ms: the first batch goes out on the second reading of a.
  publisher.publish_at("a", -10, -30, at(0));
  publisher.publish_at("b", -0.6f, -40, at(5));
  EXPECT_FALSE(next_batch(rx));
  publisher.publish_at("a", -12, -31, at(10));
  EXPECT_EQ(next_batch(rx), (std::vector<Level>{{"a", -10, -30, false}, {"b", -0.6f, -40, false}}));

  // Within 40 ms of that batch readings merge: the larger peak and RMS, a NaN changes nothing.
  publisher.publish_at("b", -0.5f, -45, at(15));
  publisher.publish_at("a", -11, NAN, at(20));
  publisher.publish_at("a", -20, -29, at(49));
  EXPECT_FALSE(next_batch(rx));
  publisher.publish_at("a", -50, -50, at(50));
  EXPECT_EQ(next_batch(rx), (std::vector<Level>{{"a", -11, -29, false}, {"b", -0.5f, -45, true}}));

  // A reading of a track that is not pending never sends a batch.
  publisher.publish_at("c", 0, 0, at(200));
  EXPECT_FALSE(next_batch(rx));
  publisher.publish_at("c", -1, -1, at(201));
  EXPECT_EQ(next_batch(rx), (std::vector<Level>{{"a", -50, -50, false}, {"c", 0, 0, true}}));
}

TEST(Levels, TwoTracksEvery10MsGiveBatchesAtLeast40MsApart) {
  const LevelsPublisher publisher = broadcast();
  auto rx = publisher.subscribe();
  const auto t0 = Clock::now();
  std::vector<int> sent_at;
  std::vector<std::vector<Level>> batches;
  // A at 0, 20, 40, ... and B at 10, 30, 50, ...; each reading one dB louder than the last.
  for (int ms = 0; ms <= 300; ms += 10) {
    const bool a = ms % 20 == 0;
    const float v = -100.0f + static_cast<float>(ms) / 10.0f;
    publisher.publish_at(a ? "a" : "b", v, v - 10, t0 + milliseconds(ms));
    if (auto b = next_batch(rx)) {
      sent_at.push_back(ms);
      batches.push_back(*b);
    }
  }
  ASSERT_GE(sent_at.size(), 5u);
  // The first on the second reading of A, holding A and B.
  EXPECT_EQ(sent_at[0], 20);
  EXPECT_EQ(batches[0], (std::vector<Level>{{"a", -100, -110, false}, {"b", -99, -109, false}}));
  for (std::size_t i = 1; i < sent_at.size(); ++i) {
    EXPECT_GE(sent_at[i] - sent_at[i - 1], 40) << i;
    // Each track's loudest reading since the batch before: the latest, as they only rise.
    ASSERT_EQ(batches[i].size(), 2u);
    EXPECT_EQ(batches[i][0].peak, -100.0f + static_cast<float>(sent_at[i] - 20) / 10.0f) << i;
  }
}

}  // namespace
}  // namespace ovist_recorder::media::levels
